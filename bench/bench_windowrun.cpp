// The main window checking a long list side by side, against vandrel-check
// on the same list in the same run, all on 127.0.0.1:
//
// - 1,000 entries: 20 that work (through a real tinyproxy), 480 that refuse
//   and 500 that accept and never answer; the window with Parallel=200 and
//   Timeout=2 in its [Options], driven as a user drives it (the list named in
//   FRes, "End of all", Start), against vandrel-check -j 200 --timeout 2
//   --save end (target: the window within 1.3 times the command line);
// - the table's repaints during the window's run, which must keep to the
//   window's pace of about 30 a second however many cells change.
//
// The judge page runs on a thread of its own; the silent entries wait in a
// listen backlog, which costs neither side any work. The window runs under
// the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "backloglistener.h"
#include "benchmain.h"
#include "core/check/checkrun.h"
#include "core/list/checksession.h"
#include "core/list/proxytable.h"
#include "gui/filenameedit.h"
#include "gui/formstart.h"
#include "judgethread.h"
#include "loopbackhttpserver.h"
#include "paintwatcher.h"
#include "programrun.h"
#include "report.h"
#include "timing.h"
#include "tinyproxyprocess.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

constexpr int Runs = 3;
constexpr int Entries = 1000;
constexpr int Working = 20;
constexpr QByteArrayView KeyPhrase = "Proxy judge page";
// The window repaints at most every 33 ms.
constexpr double PaintsPerSecondTarget = 1000.0 / 33;

QString checkProgram()
{
    return QStringLiteral(VANDREL_CHECK_PROGRAM);
}

// Every 50th works, the other even ones refuse, the odd ones never answer.
QByteArray mixedList(const QByteArray &proxyPort, const QByteArray &refused, const QByteArray &silent)
{
    QByteArray text;
    for (int i = 0; i < Entries; ++i)
        text += "127.0.0.1\t" + (i % 50 == 0 ? proxyPort : i % 2 == 0 ? refused : silent) + "\r\n";
    return text;
}

int countVerdicts(const QByteArray &list, QByteArrayView verdict)
{
    return int(list.count("\t" + verdict.toByteArray() + "\t"));
}

struct WindowRun
{
    double ms = 0;
    double paintsPerSecond = 0;
    int anonymous = 0;
};

// The window's settings: the test page, "End of all", and the options of a
// long list, as the dialog would leave them.
void writeSettings(const QString &url)
{
    const QString path = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("bench_windowrun.ini"));
    writeFile(path,
              QStringLiteral("[Data]\nURL=%1\nKey=%2\nIP=\nHostName=\nFile=\nTest=0\nEachTest=0\nEndAll=1\n"
                             "EachTime=0\n\n[Options]\nParallel=200\nTimeout=2\n")
                  .arg(url, QString::fromLatin1(KeyPhrase))
                  .toUtf8());
}

WindowRun timeWindow(const JudgeThread &judge, const QString &listPath)
{
    writeSettings(judge.url(0));
    TFormStart form;
    if (form.options().parallel != 200 || form.options().timeoutSeconds != 2 || !form.RBEndAll->isChecked())
        throw std::runtime_error("the window did not read its settings");
    auto *paints = new PaintWatcher(form.SGProxy->viewport());
    form.show();
    form.FRes->setText(listPath);
    if (form.session()->table().rowCount() != Entries)
        throw std::runtime_error("the window did not load the list");
    if (!paints->waitForPaintsAbove(0, 10000))
        throw std::runtime_error("the window did not paint its table");

    QEventLoop loop;
    QObject::connect(form.checkRun(), &vandrel::CheckRun::finished, &loop, &QEventLoop::quit);
    int paintsBefore = 0;
    WindowRun run;
    run.ms = timeMs([&] {
        paintsBefore = paints->paintCount();
        form.BStartStop->click();
        loop.exec();
    });
    run.paintsPerSecond = (paints->paintCount() - paintsBefore) * 1000.0 / run.ms;
    run.anonymous = countVerdicts(readFile(listPath), "anonymous");
    return run;
}

double timeCheck(const JudgeThread &judge, const QString &listPath, const QString &outPath, int *anonymous)
{
    const ProgramRun run =
        runProgram(checkProgram(),
                   {QStringLiteral("--no-settings"), QStringLiteral("-q"), QStringLiteral("-u"), judge.url(0),
                    QStringLiteral("-k"), QString::fromLatin1(KeyPhrase),
                    // On loopback the page shows no address
                    // of the user's besides its own host's.
                    QStringLiteral("--ip"), QString(), QStringLiteral("--save"), QStringLiteral("end"),
                    QStringLiteral("-j"), QStringLiteral("200"), QStringLiteral("--timeout"), QStringLiteral("2"),
                    QStringLiteral("-o"), outPath, listPath});
    if (!run.completed())
        throw std::runtime_error("vandrel-check did not complete the run");
    *anonymous = countVerdicts(readFile(outPath), "anonymous");
    return run.ms;
}

int run()
{
    const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vandrel-bench-XXXXXX"));
    if (!folder.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    const JudgeThread judge(KeyPhrase.toByteArray());
    TinyProxyProcess tinyproxy;
    tinyproxy.setQuietLog(true);
    if (!tinyproxy.start())
        throw std::runtime_error("tinyproxy: " + tinyproxy.errorString().toStdString());
    const QByteArray proxyPort = QByteArray::number(tinyproxy.port());
    const QByteArray refused = QByteArray::number(refusedLoopbackPort());
    const QString windowList = folder.filePath(QStringLiteral("window.txt"));
    const QString checkList = folder.filePath(QStringLiteral("check.txt"));
    const QString checkOut = folder.filePath(QStringLiteral("check-out.txt"));

    std::vector<double> windowMs, checkMs, paintRates;
    int windowAnonymous = 0;
    int checkAnonymous = 0;
    for (int i = 0; i < Runs; ++i) {
        // A fresh silent listener each time, so that no backlog fills up.
        BacklogListener silent(4096);
        if (!silent.listen())
            throw std::runtime_error("the silent listener cannot listen on 127.0.0.1");
        const QByteArray list = mixedList(proxyPort, refused, silent.portText());
        writeFile(windowList, list);
        writeFile(checkList, list);
        const WindowRun window = timeWindow(judge, windowList);
        windowMs.push_back(window.ms);
        paintRates.push_back(window.paintsPerSecond);
        windowAnonymous = window.anonymous;
        checkMs.push_back(timeCheck(judge, checkList, checkOut, &checkAnonymous));
    }
    const double window = median(windowMs);
    const double check = median(checkMs);
    printHeading(QStringLiteral("Window (platform %1) and vandrel-check: %2 entries (%3 work, 480 refuse, 500 "
                                "silent), 200 at once, 2 s each, median of %4")
                     .arg(QApplication::platformName())
                     .arg(Entries)
                     .arg(Working)
                     .arg(Runs));
    printLine(QStringLiteral("anonymous (window, vandrel-check)"),
              QStringLiteral("%1 and %2 of %3").arg(windowAnonymous).arg(checkAnonymous).arg(Working));
    printLine(QStringLiteral("window wall time"), milliseconds(window));
    printLine(QStringLiteral("vandrel-check wall time"), milliseconds(check));
    printLine(QStringLiteral("window / vandrel-check"), ratio(window, check, 1.3));
    printLine(QStringLiteral("table repaints a second"), QString::number(median(paintRates), 'f', 1));
    printLine(QStringLiteral("repaints / the window's pace"), ratio(median(paintRates), PaintsPerSecondTarget, 1.0));
    if (windowAnonymous != Working || checkAnonymous != Working)
        throw std::runtime_error("a working proxy got no verdict");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    return benchMain<QApplication>("bench_windowrun", argc, argv, run, isolateWindow);
}
