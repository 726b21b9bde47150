/*
 * Prepares and runs a throwaway PostgreSQL server for tests. prepare() calls initialise(), which
 * makes the data folder once, and then returns the arguments for the program the constructor
 * chose. answers() decides readiness by opening a session, and createDatabase() and url() are for
 * use after that. Root is handled throughout by starting the programs with runuser, so the program
 * and its arguments must be chosen by the same test, runsAsRoot().
 */
#include "postgresprocess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpSocket>

#include <pwd.h>
#include <unistd.h>

namespace {

// The newest server installed: /usr/lib/postgresql/VERSION/bin.
QString binFolder()
{
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, so that 16 comes before 9, which an order by text would reverse. A name
    // that is no whole number counts as 0 and goes last.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &name : names) {
        const QString bin = versions.filePath(name + QStringLiteral("/bin"));
        // Both programs must be there, as a folder may hold only the client tools.
        if (QFile::exists(bin + QStringLiteral("/postgres")) && QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    return {};
}

bool runsAsRoot()
{
    return geteuid() == 0;
}

} // namespace

// With no server installed the path becomes just "/postgres"; initialise() reports that case
// through unavailableReason().
PostgresProcess::PostgresProcess()
    : ServerProcess(runsAsRoot() ? QStringLiteral("runuser") : binFolder() + QStringLiteral("/postgres"),
                    QHostAddress(QHostAddress::LocalHost))
{
}

QString PostgresProcess::unavailableReason()
{
    if (binFolder().isEmpty())
        return QStringLiteral("the postgresql package is not installed (scripts/install-deps installs it)");
    if (runsAsRoot() && getpwnam("postgres") == nullptr)
        return QStringLiteral("there is no postgres user to run the server as");
    // answers() and createDatabase() open their sessions with this driver, so the server alone is
    // not enough.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return QStringLiteral("Qt's PostgreSQL driver is not installed (libqt6sql6-psql)");
    return {};
}

// As root the result is for runuser: its own options, "--" to end them, then the program and its
// arguments. Otherwise `program` is left out, since the caller starts it directly.
QStringList PostgresProcess::asServerUser(const QString &program, const QStringList &arguments) const
{
    if (!runsAsRoot())
        return arguments;
    return QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + arguments;
}

bool PostgresProcess::initialise()
{
    if (initialised_)
        return true;
    const QString reason = unavailableReason();
    if (!reason.isEmpty()) {
        fail(reason);
        return false;
    }
    // Made before the ownership change below, so that it is handed over too.
    QDir(folder()).mkpath(QStringLiteral("sockets"));
    if (runsAsRoot()) {
        const passwd *user = getpwnam("postgres");
        for (const QString &path : {folder(), filePath(QStringLiteral("sockets"))}) {
            // initdb runs as postgres and has to create "data" inside the folder, which it can't
            // do in one that root owns and others may not write to.
            if (chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) != 0) {
                fail(QStringLiteral("cannot give %1 to the postgres user").arg(path));
                return false;
            }
        }
    }
    const QString initdb = binFolder() + QStringLiteral("/initdb");
    // "trust" lets the superuser in without a password, and --no-sync skips flushing to disk,
    // which data this short-lived does not need.
    const QStringList arguments{QStringLiteral("-D"),        filePath(QStringLiteral("data")),
                                QStringLiteral("-U"),        QStringLiteral("vandrel"),
                                QStringLiteral("-A"),        QStringLiteral("trust"),
                                QStringLiteral("-E"),        QStringLiteral("UTF8"),
                                QStringLiteral("--no-sync"), QStringLiteral("--no-instructions")};
    QProcess process;
    process.setWorkingDirectory(folder());
    process.setProcessChannelMode(QProcess::MergedChannels);
    // runuser is looked for in the sbin folders by name, as they may not be in the PATH of the
    // test.
    process.start(runsAsRoot() ? QStandardPaths::findExecutable(
                      QStringLiteral("runuser"),
                      {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")})
                               : initdb,
                  asServerUser(initdb, arguments));
    // A process that timed out, crashed or ended with a code other than 0 counts as failed. With
    // the channels merged, the message carries both its output and its errors.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        fail(QStringLiteral("initdb failed: ") + QString::fromLocal8Bit(process.readAll()) + process.errorString());
        return false;
    }
    // Set only on success: a failed attempt is made again at the next start, while a restart keeps
    // the data folder and its databases.
    initialised_ = true;
    return true;
}

// An empty list means failure, with the reason already given to fail(). The socket goes into the
// folder made by initialise(), so the server needs no right to write to the system's socket
// folder.
QStringList PostgresProcess::prepare(quint16 port)
{
    if (!initialise())
        return {};
    return asServerUser(binFolder() + QStringLiteral("/postgres"),
                        {QStringLiteral("-D"), filePath(QStringLiteral("data")), QStringLiteral("-p"),
                         QString::number(port), QStringLiteral("-k"), filePath(QStringLiteral("sockets")),
                         QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"),
                         QStringLiteral("fsync=off"), QStringLiteral("-c"), QStringLiteral("max_connections=50")});
}

// The socket only tells where the server is; the session is opened on a connection of its own.
bool PostgresProcess::answers(QTcpSocket &socket)
{
    bool open = false;
    {
        // The inner block ends the life of `db` before removeDatabase(), which warns about a
        // connection still in use if a handle to it is left.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("postgres-ready"));
        db.setHostName(socket.peerAddress().toString());
        db.setPort(socket.peerPort());
        db.setUserName(QStringLiteral("vandrel"));
        db.setDatabaseName(QStringLiteral("postgres"));
        open = db.open();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("postgres-ready"));
    return open;
}

bool PostgresProcess::createDatabase(const QString &name)
{
    bool ok = false;
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("postgres-fixture"));
        db.setHostName(address().toString());
        db.setPort(port());
        db.setUserName(QStringLiteral("vandrel"));
        db.setDatabaseName(QStringLiteral("postgres"));
        if (db.open()) {
            QSqlQuery query(db);
            // CREATE DATABASE takes no bound values, so the name is put into the text. The double
            // quotes keep its capitals and allow dashes.
            ok = query.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
            // Copied out as text, because the query and the connection are gone when fail() is
            // called.
            error = query.lastError().text();
        } else {
            error = db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("postgres-fixture"));
    if (!ok)
        fail(QStringLiteral("cannot create the database %1: %2").arg(name, error));
    return ok;
}

QString PostgresProcess::url(const QString &database) const
{
    return QStringLiteral("postgresql://vandrel@%1:%2/%3").arg(address().toString()).arg(port()).arg(database);
}

// None of the options in prepare() sends the log to a file, so there is no file to read back.
QString PostgresProcess::logText() const
{
    return {};
}
