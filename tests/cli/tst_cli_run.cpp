// vandrel-check against real proxies on loopback: the results it writes,
// where it takes its defaults, standard input and output, JSON lines, --only,
// --shard, progress, and files that cannot be read or written.

#include "checkprogram.h"
#include "core/list/listfile.h"
#include "core/list/proxytable.h"
#include "proxyscene.h"
#include "testenvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using vandrel::ProxyTable;

namespace {

// The five cells of every line of a list file's text.
QList<QList<QByteArray>> listRows(const QByteArray &text)
{
    QList<QList<QByteArray>> rows;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        QList<QByteArray> cells = line.split('\t');
        if (cells.size() == ProxyTable::ColumnCount + 1 && cells.constLast().isEmpty())
            cells.removeLast(); // every cell is followed by a TAB
        rows.append(cells);
    }
    return rows;
}

QByteArray hostAndPort(const QList<QByteArray> &row)
{
    return row.value(0) + '\t' + row.value(1);
}

} // namespace

class TestCheckRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void resultsInTheListFile();
    void defaultsFromTheSettings();
    void noSettings();
    void standardInputAndOutput();
    void jsonLines();
    void maxPageSize_data();
    void maxPageSize();
    void only_data();
    void only();
    void shardsHoldTheListOnce();
    void listCannotBeRead_data();
    void listCannotBeRead();
    void outputCannotBeWritten_data();
    void outputCannotBeWritten();
    void progressLines();
    void progressOnATerminal();
    void modes_data();
    void modes();
    void certificates_data();
    void certificates();
    void saveNone();
    void quiet();
    void noDisplayNoGui();
    void parallelLoweredToTheOpenFileLimit();
    void saveFailsDuringTheRun();

private:
    // A list of the scene's servers: a working proxy, one that shows the
    // caller, a refusing port, a silent server, a 404 page, a page without
    // the key phrase.
    QByteArray sceneList() const;
    // The scene's judge, with `ownAddress` as the user's (none unless told:
    // on loopback the page shows none of the user's besides its own host's).
    QStringList judgeArguments(const QString &ownAddress = QString()) const;

    std::unique_ptr<ProxyScene> scene_;
};

void TestCheckRun::initTestCase()
{
    scene_ = std::make_unique<ProxyScene>();
    QVERIFY2(scene_->start(), qPrintable(scene_->errorString()));
}

void TestCheckRun::cleanup()
{
    QFile::remove(CheckProgram::settingsPath());
}

QByteArray TestCheckRun::sceneList() const
{
    const ProxyScene &s = *scene_;
    return "127.0.0.1\t" + s.proxyPort() + "\r\n"                    // anonymous
        + "127.0.0.1\t" + QByteArray::number(s.refusedPort) + "\r\n" // refused
        + "127.0.0.1\t" + ProxyScene::portOf(s.silent) + "\r\n"      // times out
        + "127.0.0.1\t" + ProxyScene::portOf(s.notFound) + "\r\n"    // 404
        + "127.0.0.1\t" + ProxyScene::portOf(s.otherPage) + "\r\n";  // no key phrase
}

QStringList TestCheckRun::judgeArguments(const QString &ownAddress) const
{
    return CheckProgram::judgeArguments(scene_->judge.url(), ProxyScene::KeyPhrase, ownAddress)
        << QStringLiteral("--timeout") << QStringLiteral("0.5");
}

void TestCheckRun::resultsInTheListFile()
{
    const QString list = writeTestFile(QStringLiteral("results.txt"), sceneList());
    const CheckOutcome outcome =
        CheckProgram::run(judgeArguments() << QStringLiteral("-j") << QStringLiteral("3") << list);
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    QCOMPARE(outcome.out, QByteArray());

    // The window's own reader takes it back as the same list ...
    const ProxyTable table = vandrel::readProxyList(list);
    QCOMPARE(table.rowCount(), 5);
    // ... with the probe's results: the IP whenever the proxy answered, a
    // verdict for the test page only, and the time in ticks.
    const QList<QList<QByteArray>> rows = listRows(readTestFile(list));
    QCOMPARE(rows.size(), 5);
    const QList<QList<QByteArray>> expected = {
        {"127.0.0.1", scene_->proxyPort(), "127.0.0.1", "anonymous"},
        {"127.0.0.1", QByteArray::number(scene_->refusedPort), "", ""},
        {"127.0.0.1", ProxyScene::portOf(scene_->silent), "", ""},
        {"127.0.0.1", ProxyScene::portOf(scene_->notFound), "127.0.0.1", ""},
        {"127.0.0.1", ProxyScene::portOf(scene_->otherPage), "127.0.0.1", ""},
    };
    static const QRegularExpression ticks(QStringLiteral("^[0-9]+$"));
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(rows[i].size(), ProxyTable::ColumnCount);
        QCOMPARE(rows[i].mid(0, 4), expected[i]);
        QVERIFY2(ticks.match(QString::fromLatin1(rows[i][ProxyTable::Time])).hasMatch(), rows[i][4]);
    }
    // The silent one was given up after half a second: about 5 ticks.
    QVERIFY2(rows[2][ProxyTable::Time].toInt() >= 4 && rows[2][ProxyTable::Time].toInt() < 50, rows[2][4]);
    QVERIFY2(
        outcome.errorLines().constLast().startsWith("checked 5 of 5: 1 anonymous, 0 non-anonymous, 4 no verdict, in "),
        outcome.err);
}

void TestCheckRun::defaultsFromTheSettings()
{
    const QString list =
        writeTestFile(QStringLiteral("settings-list.txt"), sceneList().left(sceneList().indexOf('\n') + 1));
    // As the window writes it, with "End of all" and the address tinyproxy
    // connects from as the user's own: the page shows it, as the address the
    // request came from, which is the proxy's exit and no header of the
    // user's, so graded against the direct fetch the proxy is anonymous.
    writeTestFile(QStringLiteral("config/vandrel.ini"),
                  "; kept by hand\r\n[Data]\r\nURL=" + scene_->judge.url().toUtf8() + "\r\nKey="
                      + ProxyScene::KeyPhrase.toByteArray() + "\r\nIP=" + TinyProxyProcess::outgoingAddress().toUtf8()
                      + "\r\nHostName=\r\nFile=" + list.toUtf8()
                      + "\r\nTest=0\r\nEachTest=0\r\nEndAll=1\r\nEachTime=0\r\n");
    const QByteArray settingsBefore = readTestFile(CheckProgram::settingsPath());

    const CheckOutcome outcome = CheckProgram::run({});
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    QCOMPARE(savedCell(list, 0, ProxyTable::Verdict), QByteArray("anonymous"));
    QCOMPARE(readTestFile(CheckProgram::settingsPath()), settingsBefore);

    // Without the direct fetch the page's every address counts: the
    // settings' is found ...
    const CheckOutcome ungraded = CheckProgram::run({QStringLiteral("--no-preflight")});
    QVERIFY2(ungraded.exitCode == 0, ungraded.describe());
    QCOMPARE(savedCell(list, 0, ProxyTable::Verdict), QByteArray("non-anonymous"));

    // ... and an option wins over its setting.
    const CheckOutcome overridden =
        CheckProgram::run({QStringLiteral("--no-preflight"), QStringLiteral("--ip"), QStringLiteral("192.0.2.7")});
    QVERIFY2(overridden.exitCode == 0, overridden.describe());
    QCOMPARE(savedCell(list, 0, ProxyTable::Verdict), QByteArray("anonymous"));
    QCOMPARE(readTestFile(CheckProgram::settingsPath()), settingsBefore);
}

void TestCheckRun::noSettings()
{
    const QString list =
        writeTestFile(QStringLiteral("no-settings.txt"), sceneList().left(sceneList().indexOf('\n') + 1));
    writeTestFile(QStringLiteral("config/vandrel.ini"),
                  "[Data]\nURL=" + scene_->judge.url().toUtf8() + "\nKey=" + ProxyScene::KeyPhrase.toByteArray()
                      + "\nFile=" + list.toUtf8() + "\n");
    // Without the settings there is no URL and no list ...
    const CheckOutcome refused = CheckProgram::run({QStringLiteral("--no-settings"), list});
    QCOMPARE(refused.exitCode, 2);
    QCOMPARE(refused.errorLines().value(0), QByteArray("vandrel-check: no test URL: give one with --url"));
    // ... and no key phrase, so no proxy could get a verdict: the direct
    // fetch says so, and nothing is checked ...
    const QStringList withUrl = {QStringLiteral("--no-settings"), QStringLiteral("--url"), scene_->judge.url()};
    const CheckOutcome refusedKey = CheckProgram::run(withUrl + QStringList{list});
    QCOMPARE(refusedKey.exitCode, 1);
    QCOMPARE(refusedKey.errorLines().value(0),
             "vandrel-check: no key phrase to look for in the test page " + scene_->judge.url().toUtf8()
                 + " (give one with --key): no proxy could get a verdict");
    QCOMPARE(savedCell(list, 0, ProxyTable::IP), QByteArray());
    // ... unless skipped: the page comes back, but gets no verdict.
    const CheckOutcome run = CheckProgram::run(withUrl + QStringList{QStringLiteral("--no-preflight"), list});
    QVERIFY2(run.exitCode == 0, run.describe());
    QCOMPARE(savedCell(list, 0, ProxyTable::IP), QByteArray("127.0.0.1"));
    QCOMPARE(savedCell(list, 0, ProxyTable::Verdict), QByteArray());
}

void TestCheckRun::standardInputAndOutput()
{
    const CheckOutcome outcome = CheckProgram::run(judgeArguments() << QStringLiteral("-"), sceneList());
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    const QList<QList<QByteArray>> rows = listRows(outcome.out);
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows[0].value(ProxyTable::Verdict), QByteArray("anonymous"));
    QCOMPARE(rows[3].value(ProxyTable::IP), QByteArray("127.0.0.1"));
    // Written once, in the list file's form.
    QVERIFY(outcome.out.endsWith("\t\r\n"));
    QCOMPARE(vandrel::parseProxyList(outcome.out).rowCount(), 5);

    // With nothing saved, standard output has the JSON lines alone.
    const CheckOutcome json = CheckProgram::run(judgeArguments() << QStringLiteral("--json") << QStringLiteral("--save")
                                                                 << QStringLiteral("none") << QStringLiteral("-"),
                                                sceneList());
    QVERIFY2(json.finished && json.exitCode == 0, json.describe());
    const QList<QByteArray> lines = json.out.split('\n');
    QCOMPARE(lines.size(), 6); // five lines, each ended
    for (const QByteArray &line : lines.first(5))
        QVERIFY2(QJsonDocument::fromJson(line).isObject(), line.constData());

    // A list file's results may go to standard output as well; the file
    // stays as it was.
    const QString list = writeTestFile(QStringLiteral("to-stdout.txt"), sceneList());
    const CheckOutcome toStdout = CheckProgram::run(judgeArguments() << QStringLiteral("-o-") << list);
    QVERIFY2(toStdout.exitCode == 0, toStdout.describe());
    QCOMPARE(listRows(toStdout.out).size(), 5);
    QCOMPARE(readTestFile(list), sceneList());
}

// A page larger than --max-page-size fails the probe as too large; one
// that fits is graded as ever.
void TestCheckRun::maxPageSize_data()
{
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QJsonValue>("verdict");
    QTest::addColumn<QJsonValue>("failure");
    const QJsonValue null(QJsonValue::Null);
    QTest::newRow("64 bytes: too large") << QStringLiteral("64") << null << QJsonValue(QStringLiteral("too-large"));
    QTest::newRow("1K: fits") << QStringLiteral("1K") << QJsonValue(QStringLiteral("anonymous")) << null;
    QTest::newRow("1M: fits") << QStringLiteral("1M") << QJsonValue(QStringLiteral("anonymous")) << null;
}

void TestCheckRun::maxPageSize()
{
    QFETCH(QString, limit);
    QFETCH(QJsonValue, verdict);
    QFETCH(QJsonValue, failure);
    const QString list = writeTestFile(QStringLiteral("pagesize.txt"), "127.0.0.1\t" + scene_->proxyPort() + "\r\n");
    const CheckOutcome outcome =
        CheckProgram::run(judgeArguments() << QStringLiteral("--json") << QStringLiteral("--max-page-size") << limit
                                           << QStringLiteral("-o") << list + QStringLiteral(".out") << list);
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());
    const QJsonObject object = QJsonDocument::fromJson(outcome.out.split('\n').constFirst()).object();
    QCOMPARE(object.value(QStringLiteral("verdict")), verdict);
    QCOMPARE(object.value(QStringLiteral("failure")), failure);
}

void TestCheckRun::jsonLines()
{
    const QString list = writeTestFile(QStringLiteral("json.txt"), sceneList());
    const QString output = TestEnvironment::instance().path(QStringLiteral("json-out.txt"));
    const CheckOutcome outcome =
        CheckProgram::run(judgeArguments() << QStringLiteral("--json") << QStringLiteral("-o") << output << list);
    QVERIFY2(outcome.finished && outcome.exitCode == 0, outcome.describe());

    QHash<qint64, QJsonObject> byPort;
    const QList<QByteArray> lines = outcome.out.split('\n');
    QCOMPARE(lines.size(), 6); // five lines, each ended
    QCOMPARE(lines.constLast(), QByteArray());
    for (const QByteArray &line : lines.first(5)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), line);
        const QJsonObject object = document.object();
        QCOMPARE(object.keys().size(), 16);
        QCOMPARE(object.value(QStringLiteral("kind")), QJsonValue(QStringLiteral("http")));
        QVERIFY2(line.startsWith("{\"host\":\"127.0.0.1\",\"port\":"), line);
        QVERIFY(object.value(QStringLiteral("ticks")).isDouble());
        QVERIFY(object.value(QStringLiteral("ms")).isDouble());
        byPort.insert(object.value(QStringLiteral("port")).toInteger(), object);
    }
    QCOMPARE(byPort.size(), 5);

    auto check = [&](quint16 port, const QJsonValue &ip, const QJsonValue &verdict, const QJsonValue &status,
                     const QJsonValue &failure) {
        const QJsonObject object = byPort.value(port);
        QCOMPARE(object.value(QStringLiteral("ip")), ip);
        QCOMPARE(object.value(QStringLiteral("verdict")), verdict);
        // tinyproxy's Via makes the anonymous one no more than anonymous.
        QCOMPARE(object.value(QStringLiteral("level")), verdict);
        QCOMPARE(object.value(QStringLiteral("status")), status);
        QCOMPARE(object.value(QStringLiteral("failure")), failure);
    };
    const QJsonValue null(QJsonValue::Null);
    const QJsonValue loopback(QStringLiteral("127.0.0.1"));
    check(scene_->tinyproxy.port(), loopback, QStringLiteral("anonymous"), 200, null);
    check(scene_->refusedPort, null, null, null, QStringLiteral("refused"));
    check(scene_->silent.port(), null, null, null, QStringLiteral("timeout"));
    check(scene_->notFound.port(), loopback, null, 404, null);
    check(scene_->otherPage.port(), loopback, null, 200, null);
    const QJsonObject silent = byPort.value(scene_->silent.port());
    QVERIFY2(silent.value(QStringLiteral("ms")).toInteger() >= 450,
             qPrintable(QString::number(silent.value(QStringLiteral("ms")).toInteger())));
    // The JSON lines say what the file says.
    QCOMPARE(listRows(readTestFile(output)).size(), 5);
}

void TestCheckRun::only_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("ownAddress");
    QTest::addColumn<QByteArray>("kept"); // the verdict of the one row kept, or empty for none

    // With tinyproxy's outgoing address as the user's own, the page it
    // fetched shows the user: non-anonymous, as long as there is no direct
    // fetch to grade the page against (then REMOTE_ADDR is the proxy's exit
    // address, no header of the user's).
    const QString shown = TinyProxyProcess::outgoingAddress();
    QTest::newRow("working, anonymous") << QStringLiteral("working") << QString() << QByteArray("anonymous");
    QTest::newRow("working, non-anonymous") << QStringLiteral("working") << shown << QByteArray("non-anonymous");
    QTest::newRow("anonymous, anonymous") << QStringLiteral("anonymous") << QString() << QByteArray("anonymous");
    QTest::newRow("anonymous, non-anonymous") << QStringLiteral("anonymous") << shown << QByteArray();
}

void TestCheckRun::only()
{
    QFETCH(QString, which);
    QFETCH(QString, ownAddress);
    QFETCH(QByteArray, kept);
    const QString path = writeTestFile(QStringLiteral("only.txt"), sceneList());
    const QString output = TestEnvironment::instance().path(QStringLiteral("only-out.txt"));
    QStringList arguments = judgeArguments(ownAddress);
    if (!ownAddress.isEmpty())
        arguments << QStringLiteral("--no-preflight");
    const CheckOutcome outcome =
        CheckProgram::run(arguments << QStringLiteral("--only") << which << QStringLiteral("-o") << output << path);
    QVERIFY2(outcome.exitCode == 0, outcome.describe());
    const QList<QList<QByteArray>> rows = listRows(readTestFile(output));
    QCOMPARE(rows.size(), kept.isEmpty() ? 0 : 1);
    if (!kept.isEmpty()) {
        QCOMPARE(hostAndPort(rows[0]), "127.0.0.1\t" + scene_->proxyPort());
        QCOMPARE(rows[0].value(ProxyTable::Verdict), kept);
    }
    QCOMPARE(readTestFile(path), sceneList());
}

void TestCheckRun::shardsHoldTheListOnce()
{
    // Refusing entries end at once: 11 of them over 3 shards.
    QByteArray list;
    for (int i = 0; i < 11; ++i)
        list += "127.0.0." + QByteArray::number(i + 1) + '\t' + QByteArray::number(scene_->refusedPort) + "\r\n";
    const QString path = writeTestFile(QStringLiteral("shard.txt"), list);
    QList<QByteArray> seen;
    for (int k = 0; k < 3; ++k) {
        const QString part = TestEnvironment::instance().path(QStringLiteral("shard-%1.txt").arg(k));
        const CheckOutcome outcome =
            CheckProgram::run(judgeArguments() << QStringLiteral("--shard") << QStringLiteral("%1/3").arg(k)
                                               << QStringLiteral("-o") << part << path);
        QVERIFY2(outcome.exitCode == 0, outcome.describe());
        const QList<QList<QByteArray>> rows = listRows(readTestFile(part));
        QCOMPARE(rows.size(), k < 2 ? 4 : 3);
        for (const QList<QByteArray> &row : rows)
            seen.append(hostAndPort(row));
    }
    QList<QByteArray> all;
    for (const QList<QByteArray> &row : listRows(list))
        all.append(hostAndPort(row));
    std::sort(seen.begin(), seen.end());
    std::sort(all.begin(), all.end());
    QCOMPARE(seen, all);
    QCOMPARE(readTestFile(path), list);

    // More shards than entries: the last ones are empty, and that is fine.
    const QString part = TestEnvironment::instance().path(QStringLiteral("shard-empty.txt"));
    const CheckOutcome empty =
        CheckProgram::run(judgeArguments() << QStringLiteral("--shard") << QStringLiteral("20/21")
                                           << QStringLiteral("-o") << part << path);
    QVERIFY2(empty.exitCode == 0, empty.describe());
    QCOMPARE(readTestFile(part), QByteArray());
}

void TestCheckRun::listCannotBeRead_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("message");

    const QString dir = TestEnvironment::instance().path();
    const QString bad = writeTestFile(QStringLiteral("bad-port.txt"), "127.0.0.1\t80\r\n127.0.0.1\teighty\r\n");
    QTest::newRow("missing") << dir + QStringLiteral("/missing.txt") << QByteArray()
                             << "vandrel-check: \"" + dir.toUtf8() + "/missing.txt\" does not exist";
    QTest::newRow("folder") << dir << QByteArray() << "vandrel-check: \"" + dir.toUtf8() + "\" is not a file";
    QTest::newRow("bad port") << bad << QByteArray() << QByteArray("Line 2: the port \"eighty\" is not an integer");
    QTest::newRow("bad port on standard input")
        << QStringLiteral("-") << QByteArray("127.0.0.1\tx\n")
        << QByteArray("vandrel-check: standard input: Line 1: the port \"x\" is not an integer");
}

void TestCheckRun::listCannotBeRead()
{
    QFETCH(QString, list);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, message);
    const CheckOutcome outcome = CheckProgram::run(judgeArguments() << list, input);
    QVERIFY2(outcome.finished && outcome.exitStatus == QProcess::NormalExit, outcome.describe());
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(outcome.errorLines().size(), 1);
    QVERIFY2(outcome.err.contains(message), outcome.err);
    QCOMPARE(outcome.out, QByteArray());
}

void TestCheckRun::outputCannotBeWritten_data()
{
    QTest::addColumn<QString>("output");

    const QString readOnlyDir = TestEnvironment::instance().path(QStringLiteral("read-only"));
    QDir().mkpath(readOnlyDir);
    writeTestFile(QStringLiteral("read-only/old.txt"), "old\tresults\r\n");
    QFile::setPermissions(readOnlyDir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QTest::newRow("folder not writable") << readOnlyDir + QStringLiteral("/old.txt");
    QTest::newRow("folder missing") << TestEnvironment::instance().path(QStringLiteral("gone/out.txt"));
    const QString readOnlyFile = writeTestFile(QStringLiteral("read-only-file.txt"), "old\tresults\r\n");
    QFile::setPermissions(readOnlyFile, QFileDevice::ReadOwner);
    QTest::newRow("file not writable") << readOnlyFile;
    QTest::newRow("folder is a file") << readOnlyFile + QStringLiteral("/out.txt");
}

void TestCheckRun::outputCannotBeWritten()
{
    QFETCH(QString, output);
    const QByteArray before = readTestFile(output);
    if (QFile probe(output); probe.open(QIODevice::Append))
        QSKIP("file permissions do not hold for this user");
    const QString list = writeTestFile(QStringLiteral("for-output.txt"), sceneList());
    const CheckOutcome outcome = CheckProgram::run(judgeArguments() << QStringLiteral("-o") << output << list);
    QVERIFY2(outcome.finished && outcome.exitStatus == QProcess::NormalExit, outcome.describe());
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.startsWith("vandrel-check: Can not save \"" + output.toUtf8() + "\": "), outcome.err);
    QCOMPARE(readTestFile(output), before);
    QCOMPARE(readTestFile(list), sceneList());
    // Nothing is left beside it either.
    QCOMPARE(QDir(QFileInfo(output).path()).entryList({QStringLiteral("*.txt.*")}, QDir::Files), QStringList());
}

void TestCheckRun::progressLines()
{
    const QString list =
        writeTestFile(QStringLiteral("progress.txt"), "127.0.0.1\t" + ProxyScene::portOf(scene_->silent) + "\r\n");
    QStringList arguments = judgeArguments();
    arguments.replaceInStrings(QStringLiteral("0.5"), QStringLiteral("1"));
    QProcessEnvironment env = CheckProgram::environment();
    env.insert(QStringLiteral("VANDREL_PROGRESS_INTERVAL_MS"), QStringLiteral("100"));

    // Not on a terminal: nothing but the summary, unless --progress asks.
    const CheckOutcome silent = CheckProgram::run(arguments << list, {}, env);
    QVERIFY2(silent.exitCode == 0, silent.describe());
    QCOMPARE(silent.errorLines().size(), 1);
    QVERIFY(silent.err.startsWith("checked 1 of 1: 0 anonymous, 0 non-anonymous, 1 no verdict, in "));

    const CheckOutcome shown = CheckProgram::run(QStringList{QStringLiteral("--progress")} + arguments, {}, env);
    QVERIFY2(shown.exitCode == 0, shown.describe());
    const QList<QByteArray> lines = shown.errorLines();
    QVERIFY2(lines.size() >= 3, shown.err);
    QVERIFY2(lines[0].startsWith("checked 0 of 1 (0%), working 0, 0 probes/s, --:-- left"), lines[0]);
    QVERIFY2(lines.constLast().startsWith("checked 1 of 1: "), shown.err);
}

void TestCheckRun::progressOnATerminal()
{
    // script(1) gives the program a terminal of its own and copies what it
    // shows to its standard output.
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty())
        QSKIP("script(1) is not at hand");
    const QString list =
        writeTestFile(QStringLiteral("terminal.txt"), "127.0.0.1\t" + ProxyScene::portOf(scene_->silent) + "\r\n");
    QStringList command = {CheckProgram::path()};
    command << judgeArguments() << list;
    for (QString &word : command)
        word = QLatin1Char('\'') + word + QLatin1Char('\'');
    QProcess process;
    process.setProcessEnvironment(CheckProgram::environment());
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(script, {QStringLiteral("-qfec"), command.join(QLatin1Char(' ')), QStringLiteral("/dev/null")});
    QVERIFY(finished.wait(30'000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray shown = process.readAllStandardOutput();
    // One line, redrawn in place, then taken away for the summary.
    QVERIFY2(shown.contains("\r[....................] 0/1   0% working 0 0/s --:-- left"), shown);
    QVERIFY2(!shown.contains("\n["), shown);
    QVERIFY2(shown.contains("\rchecked 1 of 1: 0 anonymous, 0 non-anonymous, 1 no verdict, in "), shown);
}

void TestCheckRun::modes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("target"); // what the gateway is asked for

    const QString url = scene_->judge.url();
    QTest::newRow("proxy") << QStringLiteral("proxy") << url;
    QTest::newRow("delegate") << QStringLiteral("delegate") << QStringLiteral("/-_-") + url;
    QTest::newRow("chained") << QStringLiteral("chained") << QLatin1Char('/') + url;
}

void TestCheckRun::modes()
{
    QFETCH(QString, mode);
    QFETCH(QString, target);
    const QString list =
        writeTestFile(QStringLiteral("modes.txt"), "127.0.0.1\t" + ProxyScene::portOf(scene_->gateway) + "\r\n");
    const qsizetype before = scene_->gateway.requests().size();
    const CheckOutcome outcome = CheckProgram::run(judgeArguments() << QStringLiteral("-m") << mode << list);
    QVERIFY2(outcome.exitCode == 0, outcome.describe());
    QCOMPARE(scene_->gateway.requests().size(), before + 1);
    QCOMPARE(scene_->gateway.requests().constLast().target, target.toUtf8());
    QCOMPARE(savedCell(list, 0, ProxyTable::Verdict), QByteArray("anonymous"));
}

void TestCheckRun::certificates_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("preflight");
    QTest::newRow("the judge's own certificate") << true << true;
    // The direct fetch checks the certificate as the probes would ...
    QTest::newRow("the system's certificates") << false << true;
    // ... and without it each probe fails on it.
    QTest::newRow("the system's certificates, no direct fetch") << false << false;
}

void TestCheckRun::certificates()
{
    QFETCH(bool, trusted);
    QFETCH(bool, preflight);
    const TestCertificate certificate = TestCertificate::make(TestEnvironment::instance().path());
    QVERIFY2(certificate.error.isEmpty(), qPrintable(certificate.error));
    LoopbackHttpServer judge(LoopbackHttpServer::echoPage(ProxyScene::KeyPhrase.toByteArray()));
    QVERIFY(judge.listenTls(certificate));

    // Through tinyproxy, by CONNECT.
    const QString list = writeTestFile(QStringLiteral("https.txt"), "127.0.0.1\t" + scene_->proxyPort() + "\r\n");
    QStringList arguments = CheckProgram::judgeArguments(judge.url(), ProxyScene::KeyPhrase)
        << QStringLiteral("--json");
    if (trusted)
        arguments << QStringLiteral("--cacert") << certificate.certificateFile;
    if (!preflight)
        arguments << QStringLiteral("--no-preflight");
    const CheckOutcome outcome = CheckProgram::run(arguments << list);
    if (!trusted && preflight) {
        QCOMPARE(outcome.exitCode, 1);
        const QByteArray message = outcome.errorLines().value(0);
        QVERIFY2(message.startsWith("vandrel-check: the test page " + judge.url().toUtf8() + " could not be fetched: ")
                     && message.contains("certificate"),
                 message);
        QCOMPARE(outcome.out, QByteArray());
        QCOMPARE(savedCell(list, 0, ProxyTable::Time), QByteArray());
        return;
    }
    QVERIFY2(outcome.exitCode == 0, outcome.describe());
    const QJsonObject result = QJsonDocument::fromJson(outcome.out).object();
    if (trusted) {
        QCOMPARE(savedCell(list, 0, ProxyTable::Verdict), QByteArray("anonymous"));
        QCOMPARE(result.value(QStringLiteral("failure")), QJsonValue(QJsonValue::Null));
    } else {
        QCOMPARE(savedCell(list, 0, ProxyTable::IP), QByteArray());
        QCOMPARE(savedCell(list, 0, ProxyTable::Verdict), QByteArray());
        QCOMPARE(result.value(QStringLiteral("failure")), QJsonValue(QStringLiteral("transfer")));
    }
}

void TestCheckRun::saveNone()
{
    const QString list = writeTestFile(QStringLiteral("save-none.txt"), sceneList());
    const CheckOutcome outcome = CheckProgram::run(
        judgeArguments() << QStringLiteral("--save") << QStringLiteral("none") << QStringLiteral("--json") << list);
    QVERIFY2(outcome.exitCode == 0, outcome.describe());
    QCOMPARE(outcome.out.count('\n'), 5);
    QCOMPARE(readTestFile(list), sceneList());
}

void TestCheckRun::quiet()
{
    const QString list = writeTestFile(QStringLiteral("quiet.txt"), sceneList());
    const CheckOutcome outcome =
        CheckProgram::run(judgeArguments() << QStringLiteral("-q") << QStringLiteral("--progress") << list);
    QVERIFY2(outcome.exitCode == 0, outcome.describe());
    QCOMPARE(outcome.err, QByteArray());
    QCOMPARE(savedCell(list, 0, ProxyTable::Verdict), QByteArray("anonymous"));
}

void TestCheckRun::noDisplayNoGui()
{
    // Every run here has no display; this one has not even a settings folder
    // or a home of its own making, as under cron.
    QProcessEnvironment env = CheckProgram::environment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const CheckOutcome outcome =
        CheckProgram::run(judgeArguments() << QStringLiteral("-o-") << QStringLiteral("-"), sceneList(), env);
    QVERIFY2(outcome.exitCode == 0, outcome.describe());
    QCOMPARE(listRows(outcome.out).size(), 5);
    QVERIFY2(!outcome.err.contains("QStandardPaths"), outcome.err);

#ifdef Q_OS_LINUX
    // And the program does not load the GUI libraries at all.
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), CheckProgram::path()});
    if (!readelf.waitForFinished() || readelf.exitCode() != 0)
        QSKIP("readelf is not at hand");
    const QByteArray needed = readelf.readAllStandardOutput();
    QVERIFY2(needed.contains("libQt6Core"), needed);
    QVERIFY2(!needed.contains("libQt6Gui") && !needed.contains("libQt6Widgets"), needed);
#endif
}

void TestCheckRun::parallelLoweredToTheOpenFileLimit()
{
    // A hard limit of 128 open files leaves room for far fewer than the 1000
    // probes asked for: the run takes what fits, says so once, and checks
    // every entry all the same.
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        QSKIP("prlimit(1) is not at hand");
    QByteArray entries;
    for (int i = 0; i < 300; ++i)
        entries += "127.0.0.1\t" + QByteArray::number(scene_->refusedPort) + "\r\n";
    const QString list = writeTestFile(QStringLiteral("lowered.txt"), entries);
    QProcess process;
    process.setProcessEnvironment(CheckProgram::environment());
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(prlimit,
                  QStringList{QStringLiteral("--nofile=128:128"), QStringLiteral("--"), CheckProgram::path()}
                      + judgeArguments() + QStringList{QStringLiteral("-j"), QStringLiteral("1000"), list});
    QVERIFY(finished.wait(60'000));
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitCode(), 0);
    static const QRegularExpression lowered(QStringLiteral("^vandrel-check: Only ([0-9]+) of 1000 probes can run at "
                                                           "once: the limit of open files allows no more$"),
                                            QRegularExpression::MultilineOption);
    QRegularExpressionMatchIterator said = lowered.globalMatch(QString::fromLocal8Bit(err));
    QVERIFY2(said.hasNext(), err);
    const int allowed = said.next().captured(1).toInt();
    QVERIFY2(allowed > 0 && allowed < 128, err);
    QVERIFY2(!said.hasNext(), err); // once
    QVERIFY2(err.contains("checked 300 of 300: 0 anonymous, 0 non-anonymous, 300 no verdict, in "), err);
    QCOMPARE(listRows(readTestFile(list)).size(), 300);
}

void TestCheckRun::saveFailsDuringTheRun()
{
    // A limit on the size of the files the program may write lets the
    // output be made before the run but not take the list with its results:
    // the first save during the run fails. The run ends there with the
    // file's name and the system's reason, exit 1, and the old output whole.
    // (SIGXFSZ, which would end the program first, is ignored across exec.)
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        QSKIP("prlimit(1) is not at hand");
    QByteArray entries;
    for (int i = 0; i < 50; ++i)
        entries += "127.0.0.1\t" + QByteArray::number(scene_->refusedPort) + "\r\n";
    const QString list = writeTestFile(QStringLiteral("growing.txt"), entries);
    const QByteArray old = "old.test\t1\t\t\t\t\r\n";
    const QString output = writeTestFile(QStringLiteral("kept.txt"), old);
    QStringList command = {prlimit, QStringLiteral("--fsize=%1").arg(entries.size()), QStringLiteral("--"),
                           CheckProgram::path()};
    command << judgeArguments()
            << QStringList{QStringLiteral("--save"),
                           QStringLiteral("each"),
                           QStringLiteral("-j"),
                           QStringLiteral("1"),
                           QStringLiteral("-o"),
                           output,
                           list};
    for (QString &word : command)
        word = QLatin1Char('\'') + word + QLatin1Char('\'');
    QProcess process;
    process.setProcessEnvironment(CheckProgram::environment());
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("trap '' XFSZ; exec ") + command.join(QLatin1Char(' '))});
    QVERIFY(finished.wait(60'000));
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains("vandrel-check: Can not save \"" + QFile::encodeName(output) + "\": File too large"), err);
    QCOMPARE(readTestFile(output), old);
    // Nothing of the failed save is left beside it.
    QCOMPARE(QFileInfo(output).dir().entryList({QStringLiteral("*vandrel-tmp*")}, QDir::Files | QDir::Hidden),
             QStringList());
}

QTEST_GUILESS_MAIN(TestCheckRun)
#include "tst_cli_run.moc"
