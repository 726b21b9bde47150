// vandrel-check against what a hostile or broken surrounding gives it: an
// output that is a device, a pipe, a folder or a socket; standard input that
// never ends or is no list; standard output that is full or closed; a limit
// on the size of its files.

#include "checkprogram.h"
#include "core/list/listfile.h"
#include "proxyscene.h"
#include "testenvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#if defined(Q_OS_UNIX)
#  include <csignal>
#  include <cstring>
#  include <fcntl.h>
#  include <sys/resource.h>
#  include <sys/socket.h>
#  include <sys/stat.h>
#  include <sys/sysmacros.h>
#  include <sys/un.h>
#  include <unistd.h>
#endif

namespace {

// The kind of what a name points at, from its own stat: 'f' a file, 'd' a
// folder, 'p' a FIFO, 'c' a character device, 's' a socket, '-' nothing.
char kindOf(const QString &path)
{
#if defined(Q_OS_UNIX)
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return '-';
    if (S_ISREG(info.st_mode))
        return 'f';
    if (S_ISDIR(info.st_mode))
        return 'd';
    if (S_ISFIFO(info.st_mode))
        return 'p';
    if (S_ISCHR(info.st_mode))
        return 'c';
    if (S_ISSOCK(info.st_mode))
        return 's';
#else
    Q_UNUSED(path);
#endif
    return '?';
}

QStringList temporariesBeside(const QString &path)
{
    return QFileInfo(path).dir().entryList({QStringLiteral("*vandrel-tmp*")}, QDir::Files | QDir::Hidden);
}

} // namespace

class TestCheckHardening : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void outputWrittenInPlace_data();
    void outputWrittenInPlace();
    void outputRefused_data();
    void outputRefused();
    void standardInputStopsAtTheFirstBadLine_data();
    void standardInputStopsAtTheFirstBadLine();
    void standardOutputFails_data();
    void standardOutputFails();
    void fileSizeLimit();
    void timeLeftCountsProbesInFlight();

private:
    QByteArray list() const;
    QStringList arguments() const;

    std::unique_ptr<ProxyScene> scene_;
};

void TestCheckHardening::initTestCase()
{
#if !defined(Q_OS_UNIX)
    QSKIP("devices, FIFOs, sockets and signals are a POSIX matter");
#endif
    scene_ = std::make_unique<ProxyScene>();
    QVERIFY2(scene_->start(), qPrintable(scene_->errorString()));
}

QByteArray TestCheckHardening::list() const
{
    return "127.0.0.1\t" + scene_->proxyPort() + "\r\n"                    // anonymous
        + "127.0.0.1\t" + QByteArray::number(scene_->refusedPort) + "\r\n" // refused
        + "u:secret@127.0.0.1\t" + QByteArray::number(scene_->refusedPort) + "\r\n";
}

QStringList TestCheckHardening::arguments() const
{
    return CheckProgram::judgeArguments(scene_->judge.url(), ProxyScene::KeyPhrase)
        << QStringLiteral("--timeout") << QStringLiteral("5");
}

void TestCheckHardening::outputWrittenInPlace_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO, as -o >(gzip > f) gives") << QStringLiteral("fifo");
    QTest::newRow("character device, as /dev/null") << QStringLiteral("device");
}

void TestCheckHardening::outputWrittenInPlace()
{
#if defined(Q_OS_UNIX)
    // Replaced, a device or a FIFO became a regular file (root may rename
    // over /dev/null; a user was refused a temporary in /dev). Written in
    // place it stays what it is and takes the list once, even with a save
    // after every probe.
    QFETCH(QString, kind);
    const QString output = TestEnvironment::instance().path(QStringLiteral("in-place-") + kind);
    QFile::remove(output);
    int reader = -1;
    if (kind == QStringLiteral("fifo")) {
        QVERIFY(::mkfifo(QFile::encodeName(output).constData(), 0600) == 0);
        reader = ::open(QFile::encodeName(output).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
    } else if (::geteuid() != 0 || ::mknod(QFile::encodeName(output).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0
               || ::access(QFile::encodeName(output).constData(), W_OK) != 0) {
        // Not root: a user cannot replace /dev/null, but the save failed
        // ("Permission denied" for the temporary in /dev).
        if (::geteuid() == 0)
            QSKIP("no device of the test's own here, and the machine's /dev/null is not to be risked as root");
        QFile::remove(output);
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), output));
    }
    const CheckOutcome outcome =
        CheckProgram::run(arguments() << QStringLiteral("--save") << QStringLiteral("each") << QStringLiteral("-o")
                                      << output << writeTestFile(QStringLiteral("in-place-list-") + kind, list()));
    QVERIFY2(outcome.finished && outcome.exitStatus == QProcess::NormalExit && outcome.exitCode == 0,
             outcome.describe());
    QCOMPARE(kindOf(output), kind == QStringLiteral("fifo") ? 'p' : 'c');
    QCOMPARE(temporariesBeside(output), QStringList());
    if (reader >= 0) {
        QByteArray got(1 << 16, '\0');
        const ssize_t size = ::read(reader, got.data(), size_t(got.size()));
        ::close(reader);
        QVERIFY(size > 0);
        const vandrel::ProxyTable table = vandrel::parseProxyList(got.left(qsizetype(size)));
        QCOMPARE(table.rowCount(), 3); // once
        QVERIFY2(got.startsWith("127.0.0.1\t" + scene_->proxyPort() + "\t127.0.0.1\tanonymous\t"), got.constData());
    }
#endif
}

void TestCheckHardening::outputRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("folder") << QStringLiteral("folder") << QByteArray("Is a directory");
    QTest::newRow("socket") << QStringLiteral("socket") << QByteArray("Is a socket, not a file");
}

void TestCheckHardening::outputRefused()
{
#if defined(Q_OS_UNIX)
    // Told before the run, as a wrong command line: nothing is checked, and
    // the socket is still there for its server.
    QFETCH(QString, kind);
    QFETCH(QByteArray, reason);
    const QString output = TestEnvironment::instance().path(QStringLiteral("refused-") + kind);
    int listener = -1;
    if (kind == QStringLiteral("folder")) {
        QVERIFY(QDir().mkpath(output));
    } else {
        QFile::remove(output);
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(output);
        QVERIFY(size_t(path.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    }
    const CheckOutcome outcome = CheckProgram::run(
        arguments() << QStringLiteral("-o") << output << writeTestFile(QStringLiteral("refused-list"), list()));
    QVERIFY2(outcome.finished && outcome.exitCode == 2, outcome.describe());
    QCOMPARE(outcome.errorLines().value(0),
             "vandrel-check: the results cannot go to \"" + QFile::encodeName(output) + "\": " + reason);
    QVERIFY2(!outcome.err.contains("checked"), outcome.err);
    QCOMPARE(kindOf(output), kind == QStringLiteral("folder") ? 'd' : 's');
    if (listener >= 0)
        ::close(listener);
#endif
}

void TestCheckHardening::standardInputStopsAtTheFirstBadLine_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("stream"); // repeated after the head, up to Offered bytes
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("NUL bytes, as /dev/zero")
        << QByteArray() << QByteArray(4096, '\0')
        << QByteArray("standard input: Line 1: a NUL byte: this is not a text file");
    QTest::newRow("a bad line, then a good list")
        << QByteArray("127.0.0.1:8080\nno proxy here\n") << QByteArray("127.0.0.1:3128\n").repeated(256)
        << QByteArray("standard input: Line 2: \"no proxy here\" is not a "
                      "proxy: no port after the host");
    QTest::newRow("one endless line") << QByteArray("127.0.0.1:8080\n") << QByteArray(4096, 'y')
                                      << QByteArray("standard input: Line 2: the line is too long or not a proxy");
}

void TestCheckHardening::standardInputStopsAtTheFirstBadLine()
{
    // Standard input read whole grew without bound on a stream that never
    // ends (23.8 GB for /dev/zero). Read in chunks and checked as it comes,
    // it is refused at the first bad line, long before its end: the stream
    // here offers far more than the program reads.
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, message);
    constexpr qint64 Offered = qint64(256) << 20;
    QProcess process;
    process.setProcessEnvironment(CheckProgram::environment());
    QSignalSpy finished(&process, &QProcess::finished);
    qint64 fed = 0;
    QByteArray chunk = stream.repeated(qsizetype((1 << 20) / stream.size()));
    const auto feed = [&] {
        if (process.bytesToWrite() > 0)
            return;
        if (fed >= Offered) {
            process.closeWriteChannel();
            return;
        }
        fed += process.write(chunk);
    };
    connect(&process, &QProcess::bytesWritten, this, feed);
    process.start(CheckProgram::path(), arguments() << QStringLiteral("-"));
    QVERIFY(process.waitForStarted());
    fed += process.write(head);
    feed();
    QVERIFY(finished.wait(60'000));
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(err, "vandrel-check: " + message + '\n');
    QVERIFY2(fed < Offered, QByteArray::number(fed));
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

void TestCheckHardening::standardOutputFails_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("message");
    // A filter whose reader has gone ends as a filter ends by SIGPIPE, 141,
    // without a word: `vandrel-check --json ... | head` is no error.
    QTest::newRow("JSON lines into a closed pipe") << QStringLiteral("json closed") << 141 << QByteArray();
    QTest::newRow("JSON lines onto a full disk")
        << QStringLiteral("json full") << 1
        << QByteArray("vandrel-check: Can not write to standard output: No space left on device");
    QTest::newRow("the list onto a full disk")
        << QStringLiteral("list full") << 1
        << QByteArray("vandrel-check: Can not write the list: No space left on device");
}

void TestCheckHardening::standardOutputFails()
{
    // Lines lost on standard output ended with exit 0; now the run ends with
    // the reason, and saves what can still be saved.
    QFETCH(QString, what);
    QFETCH(int, status);
    QFETCH(QByteArray, message);
    const bool json = what.startsWith(QStringLiteral("json"));
    const QString output = TestEnvironment::instance().path(QStringLiteral("saved-%1.txt").arg(what.section(u' ', 1)));
    QFile::remove(output);
    QProcess process;
    process.setProcessEnvironment(CheckProgram::environment());
    if (what.endsWith(QStringLiteral("full")))
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
    // A pipe whose reader is gone before the program writes.
    int pipeEnds[2] = {-1, -1};
    if (what.endsWith(QStringLiteral("closed"))) {
        QVERIFY(::pipe(pipeEnds) == 0);
        ::close(pipeEnds[0]);
        process.setChildProcessModifier([writeEnd = pipeEnds[1]] { ::dup2(writeEnd, STDOUT_FILENO); });
    }
    QSignalSpy finished(&process, &QProcess::finished);
    QStringList command = arguments();
    if (json)
        command << QStringLiteral("--json") << QStringLiteral("-o") << output
                << writeTestFile(QStringLiteral("stdout-list.txt"), list());
    else
        command << QStringLiteral("-");
    process.start(CheckProgram::path(), command);
    QVERIFY(process.waitForStarted());
    if (pipeEnds[1] >= 0)
        ::close(pipeEnds[1]);
    if (!json)
        process.write(list());
    process.closeWriteChannel();
    QVERIFY(finished.wait(60'000));
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit, err);
    QCOMPARE(process.exitCode(), status);
    if (message.isEmpty())
        QVERIFY2(!err.contains("vandrel-check:"), err);
    else
        QVERIFY2(err.contains(message + '\n'), err);
    if (json) {
        // The results file holds every entry all the same.
        QCOMPARE(vandrel::readProxyList(output).rowCount(), 3);
    }
}

void TestCheckHardening::fileSizeLimit()
{
#if defined(Q_OS_UNIX)
    // Past a file-size limit the kernel sent SIGXFSZ, which ended the run
    // without a word (status 153) and left a temporary with the list,
    // password included. Ignored, the write fails with its reason and the
    // usual save failure follows: exit 1, the old file whole, nothing beside.
    QByteArray entries = list();
    while (entries.size() < 8192)
        entries += "127.0.0.1\t" + QByteArray::number(scene_->refusedPort) + "\r\n";
    const QString input = writeTestFile(QStringLiteral("limited-list.txt"), entries);
    const QByteArray old = "old.test\t1\t\t\t\t\r\n";
    QVERIFY(QDir().mkpath(TestEnvironment::instance().path(QStringLiteral("limited"))));
    const QString output = writeTestFile(QStringLiteral("limited/kept.txt"), old);
    QProcess process;
    process.setProcessEnvironment(CheckProgram::environment());
    process.setChildProcessModifier([size = entries.size()] {
        // As a shell's `ulimit -f` leaves it: the limit, and SIGXFSZ at its
        // default.
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = rlim_t(size);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_DFL);
    });
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(CheckProgram::path(), arguments() << QStringLiteral("-o") << output << input);
    QVERIFY(finished.wait(60'000));
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit, err);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains("vandrel-check: Can not save \"" + QFile::encodeName(output) + "\": File too large"), err);
    QCOMPARE(readTestFile(output), old);
    QCOMPARE(temporariesBeside(output), QStringList());
#endif
}

void TestCheckHardening::timeLeftCountsProbesInFlight()
{
    // Five quick refusals and one proxy that never answers: once the five
    // are done, the pace says nothing is left ("0:00"), but the silent one
    // has seconds to go before its time-out. The time left counts them.
    QByteArray entries;
    for (int i = 0; i < 5; ++i)
        entries += "127.0.0.1\t" + QByteArray::number(scene_->refusedPort) + "\r\n";
    entries += "127.0.0.1\t" + ProxyScene::portOf(scene_->silent) + "\r\n";
    QProcessEnvironment environment = CheckProgram::environment();
    environment.insert(QStringLiteral("VANDREL_PROGRESS_INTERVAL_MS"), QStringLiteral("100"));
    const CheckOutcome outcome =
        CheckProgram::run(CheckProgram::judgeArguments(scene_->judge.url(), ProxyScene::KeyPhrase)
                              << QStringLiteral("--timeout") << QStringLiteral("6") << QStringLiteral("--progress")
                              << QStringLiteral("--save") << QStringLiteral("none")
                              << writeTestFile(QStringLiteral("in-flight.txt"), entries),
                          {}, environment);
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    static const QRegularExpression waiting(
        QStringLiteral("^checked 5 of 6 \\(83%\\), working 0, [0-9.]+ probes/s, ([0-9]+):([0-9]+) left$"));
    QList<int> lefts;
    for (const QByteArray &line : outcome.errorLines()) {
        const QRegularExpressionMatch match = waiting.match(QString::fromUtf8(line));
        if (match.hasMatch())
            lefts.append(match.captured(1).toInt() * 60 + match.captured(2).toInt());
    }
    QVERIFY2(!lefts.isEmpty(), outcome.err.constData());
    // The first line after the five: the silent one's deadline, some four
    // seconds and more away.
    QVERIFY2(lefts.first() >= 4 && lefts.first() <= 6, outcome.err.constData());
}

QTEST_GUILESS_MAIN(TestCheckHardening)
#include "tst_cli_hardening.moc"
