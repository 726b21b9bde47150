// The command line of vandrel-check: every bad one ends with status 2, the
// reason and a hint to --help, and touches nothing; --help and --version.

#include "checkprogram.h"
#include "testenvironment.h"

#include <QTest>

class TestCheckOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void badCommandLine_data();
    void badCommandLine();
    void noUrlInTheSettings();
    void helpListsEveryOptionWithItsDefault();
    void version();

private:
    QString list_;
};

namespace {

const QByteArray ListText = "127.0.0.1\t1\r\n127.0.0.1\t2\r\n";
const QByteArray HelpHint = "Try 'vandrel-check --help' for more information.";

} // namespace

void TestCheckOptions::initTestCase()
{
    list_ = writeTestFile(QStringLiteral("list.txt"), ListText);
}

void TestCheckOptions::cleanup()
{
    QFile::remove(CheckProgram::settingsPath());
}

void TestCheckOptions::badCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("reason");

    // Every line names a test URL and a list unless it is about them.
    const QStringList run = {QStringLiteral("--no-settings"), QStringLiteral("-u"),
                             QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("@LIST@")};
    auto with = [&](QStringList extra) { return extra + run; };

    QTest::newRow("unknown option") << with({QStringLiteral("--frobnicate")})
                                    << QByteArray("Unknown option 'frobnicate'.");
    QTest::newRow("unknown short option") << with({QStringLiteral("-z")}) << QByteArray("Unknown option 'z'.");
    QTest::newRow("missing value") << QStringList{QStringLiteral("@LIST@"), QStringLiteral("--url")}
                                   << QByteArray("Missing value after '--url'.");
    QTest::newRow("value to a switch") << with({QStringLiteral("--json=yes")})
                                       << QByteArray("Unexpected value after '--json'.");
    QTest::newRow("two lists") << with({QStringLiteral("other.txt")})
                               << QByteArray("one LIST only, not 2: other.txt, @LIST@");
    QTest::newRow("option twice") << with(
        {QStringLiteral("-j"), QStringLiteral("5"), QStringLiteral("-j"), QStringLiteral("6")})
                                  << QByteArray("--parallel given more than once");

    QTest::newRow("parallel 0") << with({QStringLiteral("-j"), QStringLiteral("0")})
                                << QByteArray("--parallel must be a whole number from 1 to 10000, not \"0\"");
    QTest::newRow("parallel too many") << with({QStringLiteral("--parallel"), QStringLiteral("10001")})
                                       << QByteArray(
                                              "--parallel must be a whole number from 1 to 10000, not \"10001\"");
    QTest::newRow("parallel fraction") << with({QStringLiteral("--parallel=1.5")})
                                       << QByteArray("--parallel must be a whole number from 1 to 10000, not \"1.5\"");
    QTest::newRow("parallel negative") << with({QStringLiteral("-j-3")})
                                       << QByteArray("--parallel must be a whole number from 1 to 10000, not \"-3\"");
    QTest::newRow("parallel overflow") << with({QStringLiteral("-j"), QStringLiteral("99999999999")})
                                       << QByteArray("not \"99999999999\"");

    QTest::newRow("timeout 0") << with({QStringLiteral("--timeout"), QStringLiteral("0")})
                               << QByteArray("--timeout must be a number of seconds above 0 up to 180, not \"0\"");
    QTest::newRow("timeout below a millisecond")
        << with({QStringLiteral("--timeout"), QStringLiteral("0.0001")})
        << QByteArray("--timeout must be a number of seconds above 0 up to 180, not \"0.0001\"");
    QTest::newRow("timeout past the cap")
        << with({QStringLiteral("--timeout"), QStringLiteral("180.5")}) << QByteArray("not \"180.5\"");
    QTest::newRow("timeout negative") << with({QStringLiteral("--timeout=-1")}) << QByteArray("not \"-1\"");
    QTest::newRow("timeout exponent") << with({QStringLiteral("--timeout"), QStringLiteral("1e2")})
                                      << QByteArray("not \"1e2\"");
    QTest::newRow("timeout comma") << with({QStringLiteral("--timeout"), QStringLiteral("1,5")})
                                   << QByteArray("not \"1,5\"");
    QTest::newRow("connect timeout word")
        << with({QStringLiteral("--connect-timeout"), QStringLiteral("soon")})
        << QByteArray("--connect-timeout must be a number of seconds from 0 to 180, not \"soon\"");

    QTest::newRow("page size 0") << with({QStringLiteral("--max-page-size"), QStringLiteral("0")})
                                 << QByteArray("--max-page-size must be a number of bytes from 1 to 16M (K for "
                                               "KiB, M for MiB), not \"0\"");
    QTest::newRow("page size above 16M") << with({QStringLiteral("--max-page-size"), QStringLiteral("17M")})
                                         << QByteArray("not \"17M\"");
    QTest::newRow("page size in bytes above 16M")
        << with({QStringLiteral("--max-page-size"), QStringLiteral("16777217")}) << QByteArray("not \"16777217\"");
    QTest::newRow("page size unit lower case")
        << with({QStringLiteral("--max-page-size"), QStringLiteral("64k")}) << QByteArray("not \"64k\"");
    QTest::newRow("page size fraction") << with({QStringLiteral("--max-page-size"), QStringLiteral("1.5M")})
                                        << QByteArray("not \"1.5M\"");
    QTest::newRow("mode") << with({QStringLiteral("-m"), QStringLiteral("socks")})
                          << QByteArray("--mode must be proxy, delegate or chained, not \"socks\"");
    QTest::newRow("mode case") << with({QStringLiteral("--mode"), QStringLiteral("Proxy")})
                               << QByteArray("not \"Proxy\"");
    QTest::newRow("save") << with({QStringLiteral("--save"), QStringLiteral("sometimes")})
                          << QByteArray("--save must be each, end, every:MINUTES or none, not \"sometimes\"");
    QTest::newRow("save every nothing")
        << with({QStringLiteral("--save"), QStringLiteral("every:")})
        << QByteArray("The minutes of --save every:MINUTES must be a whole number from 0 to 10000, not \"\"");
    QTest::newRow("save every too long") << with({QStringLiteral("--save"), QStringLiteral("every:10001")})
                                         << QByteArray("not \"10001\"");
    QTest::newRow("only") << with({QStringLiteral("--only"), QStringLiteral("fast")})
                          << QByteArray("--only must be working, anonymous or elite, not \"fast\"");
    QTest::newRow("ip auto without the direct fetch")
        << with({QStringLiteral("--ip"), QStringLiteral("auto"), QStringLiteral("--no-preflight")})
        << QByteArray("--ip auto takes your address from the direct fetch of the test page, which --no-preflight "
                      "skips: give the address with --ip");

    const QByteArray shardReason = "--shard must be K/N with N from 1 to 2147483647 and K from 0 to N-1, not ";
    QTest::newRow("shard K = N") << with({QStringLiteral("--shard"), QStringLiteral("3/3"), QStringLiteral("-o-")})
                                 << shardReason + "\"3/3\"";
    QTest::newRow("shard N = 0") << with({QStringLiteral("--shard"), QStringLiteral("0/0"), QStringLiteral("-o-")})
                                 << shardReason + "\"0/0\"";
    QTest::newRow("shard without N") << with({QStringLiteral("--shard"), QStringLiteral("1"), QStringLiteral("-o-")})
                                     << shardReason + "\"1\"";
    QTest::newRow("shard negative") << with({QStringLiteral("--shard=-1/2"), QStringLiteral("-o-")})
                                    << shardReason + "\"-1/2\"";

    QTest::newRow("only into the list")
        << with({QStringLiteral("--only"), QStringLiteral("working")})
        << QByteArray("--only drops entries and would drop them from LIST: give --output FILE or --output -");
    QTest::newRow("only into the list by another name")
        << with({QStringLiteral("--only"), QStringLiteral("anonymous"), QStringLiteral("-o"),
                 QStringLiteral("@DIR@/./list.txt")})
        << QByteArray("--only drops entries");
    QTest::newRow("shard into the list")
        << with({QStringLiteral("--shard"), QStringLiteral("0/2")})
        << QByteArray("--shard writes only the shard's entries and would drop the others from LIST");
    QTest::newRow("json with the list on stdout")
        << QStringList{QStringLiteral("--no-settings"), QStringLiteral("-u"), QStringLiteral("http://127.0.0.1:1/"),
                       QStringLiteral("--json"), QStringLiteral("-")}
        << QByteArray("--json and the results cannot share standard output: give --output FILE");
    QTest::newRow("empty output") << with({QStringLiteral("--output=")})
                                  << QByteArray("--output needs a file name or -");
    QTest::newRow("certificates missing") << with({QStringLiteral("--cacert"), QStringLiteral("/nonexistent/ca.pem")})
                                          << QByteArray("--cacert \"/nonexistent/ca.pem\" is no readable file");

    QTest::newRow("no URL") << QStringList{QStringLiteral("--no-settings"), QStringLiteral("@LIST@")}
                            << QByteArray("no test URL: give one with --url");
    QTest::newRow("URL not http") << QStringList{QStringLiteral("--no-settings"), QStringLiteral("-u"),
                                                 QStringLiteral("ftp://127.0.0.1/"), QStringLiteral("@LIST@")}
                                  << QByteArray("the test URL \"ftp://127.0.0.1/\" is no http:// or https:// URL");
    QTest::newRow("no list") << QStringList{QStringLiteral("--no-settings"), QStringLiteral("-u"),
                                            QStringLiteral("http://127.0.0.1:1/")}
                             << QByteArray("no LIST given");
}

void TestCheckOptions::badCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, reason);
    arguments.replaceInStrings(QStringLiteral("@LIST@"), list_);
    arguments.replaceInStrings(QStringLiteral("@DIR@"), TestEnvironment::instance().path());
    reason.replace("@LIST@", list_.toUtf8());

    const CheckOutcome outcome = CheckProgram::run(arguments);
    QVERIFY2(outcome.finished && outcome.exitStatus == QProcess::NormalExit, outcome.describe());
    QCOMPARE(outcome.exitCode, 2);
    const QList<QByteArray> lines = outcome.errorLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("vandrel-check: ") && lines[0].contains(reason), lines[0]);
    QCOMPARE(lines[1], HelpHint);
    QCOMPARE(outcome.out, QByteArray());
    QCOMPARE(readTestFile(list_), ListText);
    QVERIFY(!QFile::exists(CheckProgram::settingsPath()));
}

void TestCheckOptions::noUrlInTheSettings()
{
    // A settings file the window wrote before a test page was given.
    writeTestFile(QStringLiteral("config/vandrel.ini"), "[Data]\nURL=http://\nFile=" + list_.toUtf8() + "\n");
    const CheckOutcome outcome = CheckProgram::run({});
    QCOMPARE(outcome.exitCode, 2);
    QCOMPARE(outcome.errorLines().value(0),
             "vandrel-check: no test URL: give one with --url or set it in " + CheckProgram::settingsPath().toUtf8());
    QCOMPARE(readTestFile(list_), ListText);
}

void TestCheckOptions::helpListsEveryOptionWithItsDefault()
{
    const CheckOutcome outcome = CheckProgram::run({QStringLiteral("--help")});
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.err, QByteArray());
    const QByteArray help = outcome.out.simplified(); // descriptions wrap where they will
    QVERIFY2(help.startsWith("Usage: vandrel-check [options] [LIST]"), help);
    // Each option with what it takes, and the defaults the user needs.
    const QList<QByteArray> expected = {
        "-u, --url <URL>",
        "-k, --key <TEXT>",
        "--ip <ADDRESS>",
        "--host-name <NAME>",
        "-m, --mode <MODE>",
        "-j, --parallel <N>",
        "--connect-timeout <SECONDS>",
        "--timeout <SECONDS>",
        "--save <WHEN>",
        "-o, --output <FILE>",
        "--only <WHICH>",
        "--json",
        "--shard <K/N>",
        "--cacert <FILE>",
        "--no-preflight",
        "--no-settings",
        "--progress",
        "-q, --quiet",
        "-h, --help",
        "--version",
        "(default: auto)",
        "(default: 5)",
        "(default: 15)",
        "else end)",
        "(default: LIST)",
        "(default: all)",
        "else proxy)",
        "else auto)",
        "Exit status:",
        "130",
        "143",
    };
    for (const QByteArray &text : expected)
        QVERIFY2(help.contains(text), text);
    QVERIFY2(!help.contains("--help-all"), "Qt's own options are no business of this program");
}

void TestCheckOptions::version()
{
    const CheckOutcome outcome = CheckProgram::run({QStringLiteral("--version")});
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.out, QByteArray("vandrel-check " VANDREL_VERSION "\n"));
}

QTEST_GUILESS_MAIN(TestCheckOptions)
#include "tst_cli_options.moc"
