// What a save does with the name it is given: a file is replaced in one
// step with the permissions it had (or owner-only ones for a new list with
// credentials); a device or a pipe is written in place; a folder or a socket
// is refused; another writer's temporary is left alone, a dead one's removed.

#include "core/list/listfile.h"
#include "core/system/filereplace.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#if defined(Q_OS_UNIX)
#  include <cerrno>
#  include <fcntl.h>
#  include <sys/file.h>
#  include <sys/socket.h>
#  include <sys/stat.h>
#  include <sys/sysmacros.h>
#  include <sys/un.h>
#  include <unistd.h>
#endif

#include <cstring>

using namespace vandrel;

namespace {

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

const QByteArray SmallList = "b.example\t2\t\t\t\t\r\n";

} // namespace

class TestFileReplace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void devicesAreWrittenInPlace_data();
    void devicesAreWrittenInPlace();
    void pipeIsWrittenInPlace();
    void refusedTargets_data();
    void refusedTargets();
    void newFilePermissions_data();
    void newFilePermissions();
    void oldPermissionsKept();
    void livingWritersTemporaryStays();
};

void TestFileReplace::initTestCase()
{
#if !defined(Q_OS_UNIX)
    QSKIP("devices, pipes, sockets and file modes are a POSIX matter");
#else
    ::umask(022);
#endif
}

void TestFileReplace::devicesAreWrittenInPlace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("minor"); // of the memory devices: 3 null, 7 full
    QTest::addColumn<QString>("reason");
    QTest::newRow("null takes it") << QStringLiteral("null") << 3 << QString();
#if defined(Q_OS_UNIX)
    QTest::newRow("full is full") << QStringLiteral("full") << 7 << qt_error_string(ENOSPC);
#endif
}

void TestFileReplace::devicesAreWrittenInPlace()
{
#if defined(Q_OS_UNIX)
    // Replaced, a device would become a regular file (root may do that in
    // /dev; a user gets "Permission denied" for the temporary there). As
    // root the test makes a device of its own, so that a fault cannot take
    // the machine's /dev/null.
    QFETCH(QString, name);
    QFETCH(int, minor);
    QFETCH(QString, reason);
    QString device = QStringLiteral("/dev/") + name;
    if (::geteuid() == 0) {
        device = TestEnvironment::instance().path(name + QStringLiteral(".device"));
        QFile::remove(device);
        const int made = ::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, unsigned(minor)));
        const int fd = made == 0 ? ::open(QFile::encodeName(device).constData(), O_WRONLY | O_CLOEXEC) : -1;
        if (fd < 0)
            QSKIP("no device of the test's own here, and /dev's are not to be risked as root");
        ::close(fd);
    }
    if (!QFileInfo::exists(device))
        QSKIP("no such device here");
    QVERIFY(isWrittenInPlace(device));
    QCOMPARE(replaceFile(device, SmallList), reason);
    QVERIFY(isWrittenInPlace(device));
    // Through a link as well, as the shell's /dev/stdout is one.
    const QString link = TestEnvironment::instance().path(name + QStringLiteral("-link"));
    QFile::remove(link);
    QVERIFY(QFile::link(device, link));
    QCOMPARE(replaceFile(link, SmallList), reason);
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(isWrittenInPlace(device));
#endif
}

void TestFileReplace::pipeIsWrittenInPlace()
{
#if defined(Q_OS_UNIX)
    // A FIFO such as `-o >(gzip > f)` gives: its reader gets the list, and
    // the FIFO is still there.
    const QString fifo = TestEnvironment::instance().path(QStringLiteral("results.fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    writeProxyList(fifo, parseProxyList(SmallList));
    QByteArray got(256, '\0');
    const ssize_t size = ::read(reader, got.data(), size_t(got.size()));
    ::close(reader);
    QCOMPARE(got.left(qsizetype(size)), SmallList);
    struct stat info
    {
    };
    QVERIFY(::stat(QFile::encodeName(fifo).constData(), &info) == 0);
    QVERIFY(S_ISFIFO(info.st_mode));
    QCOMPARE(filesIn(QFileInfo(fifo).path()).filter(QStringLiteral("vandrel-tmp")), QStringList());
#endif
}

void TestFileReplace::refusedTargets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("Is a directory");
    QTest::newRow("socket") << QStringLiteral("socket") << QStringLiteral("Is a socket, not a file");
}

void TestFileReplace::refusedTargets()
{
#if defined(Q_OS_UNIX)
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString dir = TestEnvironment::instance().path(QStringLiteral("refused-") + kind);
    QVERIFY(QDir().mkpath(dir));
    const QString target = dir + QStringLiteral("/out");
    int listener = -1;
    if (kind == QStringLiteral("folder")) {
        QVERIFY(QDir().mkpath(target));
    } else {
        // A listening socket: replaced, it would be gone for its server.
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(target);
        QVERIFY(size_t(path.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    }
    QCOMPARE(replaceTargetProblem(target), reason);
    try {
        writeProxyList(target, parseProxyList(SmallList));
        QFAIL("the save reported success");
    } catch (const ListFileError &e) {
        QCOMPARE(e.message(), QStringLiteral("Can not save \"%1\": %2").arg(target, reason));
    }
    struct stat info
    {
    };
    QVERIFY(::stat(QFile::encodeName(target).constData(), &info) == 0);
    QVERIFY(kind == QStringLiteral("folder") ? S_ISDIR(info.st_mode) : S_ISSOCK(info.st_mode));
    QCOMPARE(filesIn(dir), QStringList{QStringLiteral("out")});
    if (listener >= 0)
        ::close(listener);
#endif
}

void TestFileReplace::newFilePermissions_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<int>("mode");
    QTest::newRow("no credentials: as the umask says") << QByteArray("a.example\t1\r\n") << 0644;
    QTest::newRow("a password: the owner's alone") << QByteArray("a.example\t1\r\nu:secret@b.example\t2\r\n") << 0600;
    QTest::newRow("a SOCKS user id: the owner's alone") << QByteArray("socks4://bob@c.example\t3\r\n") << 0600;
    QTest::newRow("a password after many plain rows: the owner's alone")
        << QByteArray("a.example\t1\r\n").repeated(1000) + "http://u:p@d.example\t4\r\n"
        << 0600;
    QTest::newRow("an @ in a later field only: as the umask says")
        << QByteArray("a.example\t1\t\t\t\tmail me@home\r\n") << 0644;
}

void TestFileReplace::newFilePermissions()
{
#if defined(Q_OS_UNIX)
    QFETCH(QByteArray, list);
    QFETCH(int, mode);
    const QString path = TestEnvironment::instance().path(
        QStringLiteral("new-%1.txt").arg(QString::fromLatin1(QTest::currentDataTag())));
    QFile::remove(path);
    writeProxyList(path, parseProxyList(list));
    struct stat info
    {
    };
    QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0);
    QCOMPARE(int(info.st_mode & 07777), mode);
#endif
}

void TestFileReplace::oldPermissionsKept()
{
#if defined(Q_OS_UNIX)
    // A file that exists keeps its mode, credentials or not, and so does
    // the temporary from its first byte: a save killed midway leaves no
    // copy more readable than the file.
    const QString path = writeTestFile(QStringLiteral("kept-mode.txt"), "a\t1\r\n");
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    writeProxyList(path, parseProxyList("u:secret@a.example\t1\r\n"));
    struct stat info
    {
    };
    QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0);
    QCOMPARE(int(info.st_mode & 07777), 0640);
#endif
}

void TestFileReplace::livingWritersTemporaryStays()
{
#if defined(Q_OS_UNIX)
    // Another writer's temporary is locked while it writes: a save leaves it
    // alone. Once nobody holds it, the next save takes it for a leftover.
    const QString dir = TestEnvironment::instance().path(QStringLiteral("living"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = writeTestFile(QStringLiteral("living/list.txt"), "a\t1\r\n");
    const QString living = writeTestFile(QStringLiteral("living/.list.txt.0000000000000001.vandrel-tmp"), "half");
    writeTestFile(QStringLiteral("living/.list.txt.0000000000000002.vandrel-tmp"), "dead");
    writeTestFile(QStringLiteral("living/.other.txt.0000000000000003.vandrel-tmp"), "another file's");
    const int held = ::open(QFile::encodeName(living).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    QVERIFY(::flock(held, LOCK_EX) == 0);

    writeProxyList(path, parseProxyList(SmallList));
    QCOMPARE(readTestFile(path), SmallList);
    QCOMPARE(filesIn(dir),
             (QStringList{QStringLiteral(".list.txt.0000000000000001.vandrel-tmp"),
                          QStringLiteral(".other.txt.0000000000000003.vandrel-tmp"), QStringLiteral("list.txt")}));
    ::close(held);
    QCOMPARE(removeLeftoverReplacements(path), 1);
    QCOMPARE(filesIn(dir),
             (QStringList{QStringLiteral(".other.txt.0000000000000003.vandrel-tmp"), QStringLiteral("list.txt")}));
#endif
}

QTEST_APPLESS_MAIN(TestFileReplace)
#include "tst_filereplace.moc"
