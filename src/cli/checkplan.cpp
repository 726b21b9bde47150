#include "cli/checkplan.h"

#include "cli/judgesfile.h"
#include "cli/messages.h"
#include "core/net/fetchplan.h"
#include "core/settings/profilefile.h"
#include "core/settings/secretfile.h"
#include "core/settings/settingsname.h"
#include "core/system/filereplace.h"
#include "history/geoip.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace vandrel::cli {

namespace {

// The window's program name, which names the settings file.
const QString WindowProgram = QStringLiteral("vandrel");

// The save choice the window's settings make. Its interval is not kept in
// the file: the window starts every time with 60 minutes.
SavePolicy savedPolicy(const Settings &settings)
{
    switch (settings.save) {
    case SavePolicy::When::EachTest:
        return {SavePolicy::When::EachTest, 0};
    case SavePolicy::When::EachTime:
    case SavePolicy::When::EachTimeAndEnd:
        return {SavePolicy::When::EachTimeAndEnd, 60};
    case SavePolicy::When::EndAll:
    case SavePolicy::When::TimedSavesOnly:
    case SavePolicy::When::Never:
        break;
    }
    return {SavePolicy::When::EndAll, 0};
}

QString settingsHint(const CheckDefaults &defaults)
{
    return defaults.settings ? QStringLiteral(" or set it in ") + defaults.path : QString();
}

void checkUrl(const QString &url, const CheckDefaults &defaults)
{
    // "http://" is what the window starts with: no test page yet.
    if (url.isEmpty() || url == QLatin1String("http://"))
        throw UsageError(QStringLiteral("no test URL: give one with --url") + settingsHint(defaults));
    if (!isHttpUrl(url))
        throw UsageError(QStringLiteral("the test URL %1 is no http:// or https:// URL").arg(quoted(url)));
}

void checkCaCertificates(const QString &path, const QString &option)
{
    if (path.isEmpty())
        return;
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable())
        throw UsageError(QStringLiteral("%1 %2 is no readable file").arg(option, quoted(path)));
}

// The test pages of the run: those of --url, then those of --judges, or the
// settings' URL; each once, the key phrase of --key (or the settings') where
// none is given.
QList<JudgePage> judgePages(const CheckOptions &options, const Settings &merged, const CheckDefaults &defaults)
{
    QList<JudgePage> pages;
    for (const QString &url : options.urls) {
        checkUrl(url, defaults);
        pages.append({url, merged.key.toUtf8()});
    }
    if (!options.judgesFile.isEmpty())
        pages += readJudgesFile(options.judgesFile, merged.key.toUtf8());
    if (pages.isEmpty()) {
        checkUrl(merged.url, defaults);
        pages.append({merged.url, merged.key.toUtf8()});
    }
    QList<JudgePage> unique;
    for (const JudgePage &page : std::as_const(pages)) {
        if (std::none_of(unique.begin(), unique.end(), [&](const JudgePage &seen) { return seen.url == page.url; }))
            unique.append(page);
    }
    return unique;
}

// The same file, however it is spelled.
bool samePath(const QString &a, const QString &b)
{
    const QFileInfo left(a);
    const QFileInfo right(b);
    if (left.exists() && right.exists())
        return left.canonicalFilePath() == right.canonicalFilePath();
    return left.absoluteFilePath() == right.absoluteFilePath();
}

} // namespace

SavePolicy CheckPlan::listFilePolicy() const
{
    // Standard output, a device or a pipe takes the results once: a list
    // written after every probe would follow the one before it, not replace
    // it.
    if ((output == StandardStream || isWrittenInPlace(output)) && save.when != SavePolicy::When::Never)
        return {SavePolicy::When::EndAll, 0};
    return save;
}

bool CheckPlan::filtersCountries() const
{
    return !onlyCountries.isEmpty() || !excludeCountries.isEmpty();
}

bool CheckPlan::writesBackIntoList() const
{
    if (list.isEmpty() || !sources.empty() || list == StandardStream || output == StandardStream)
        return false;
    return samePath(list, output);
}

UsageError::UsageError(const QString &reason)
    : std::runtime_error(reason.toStdString())
    , reason_(reason)
{
}

CheckDefaults readCheckDefaults(bool ignore)
{
    CheckDefaults defaults;
    defaults.path = settingsFilePath(WindowProgram);
    if (!ignore && QFileInfo::exists(defaults.path))
        defaults.settings = readSettings(ProfileFile(defaults.path));
    return defaults;
}

CheckPlan planCheck(const CheckOptions &options, const CheckDefaults &defaults)
{
    // The settings as the window would read them, with the command line on
    // top; without a settings file, the window's defaults but the save.
    Settings merged = defaults.settings.value_or(Settings());
    if (!options.urls.isEmpty())
        merged.url = options.urls.constFirst();
    else if (!defaults.settings)
        merged.url.clear();
    merged.key = options.key.value_or(merged.key);
    merged.ip = options.ip.value_or(merged.ip);
    // Without an address of the user's own the direct fetch finds it; an
    // empty --ip says there is none to look for.
    const bool automaticIp = options.ip ? *options.ip == AutomaticIp : merged.ip.isEmpty();
    if (options.ip == AutomaticIp && options.noPreflight)
        throw UsageError(QStringLiteral("--ip auto takes your address from the direct fetch of the test page, "
                                        "which --no-preflight skips: give the address with --ip"));
    if (automaticIp)
        merged.ip.clear();
    merged.hostName = options.hostName.value_or(merged.hostName);
    if (options.mode)
        merged.test = testSettingOf(*options.mode);

    CheckPlan plan;
    plan.sources = planSources(options);
    if (isSourceUrl(options.list))
        plan.list.clear();
    else
        plan.list = options.list.isEmpty() && plan.sources.empty() ? merged.file : options.list;
    if (plan.list == CheckPlan::StandardStream && !plan.sources.empty())
        throw UsageError(QStringLiteral("a list on standard input cannot be merged with lists at URLs: give it as "
                                        "a file"));
    if (plan.list.isEmpty() && plan.sources.empty())
        throw UsageError(QStringLiteral("no LIST given")
                         + (defaults.settings ? QStringLiteral(" and no File in ") + defaults.path : QString()));
    const QList<JudgePage> judges = judgePages(options, merged, defaults);
    merged.url = judges.constFirst().url;
    merged.key = QString::fromUtf8(judges.constFirst().key);
    if (testModeOfSetting(merged.test) == TestMode::None)
        throw UsageError(QStringLiteral("%1 chooses no test mode: give one with --mode").arg(defaults.path));

    // Lists at URLs are never written to: their results go to standard
    // output, or nowhere but the JSON lines.
    const bool resultsInJsonOnly = !plan.sources.empty() && options.output.isEmpty() && options.json;
    if (!options.output.isEmpty())
        plan.output = options.output;
    else if (!plan.sources.empty())
        plan.output = CheckPlan::StandardStream;
    else
        plan.output = plan.list; // back into the list, or standard output for standard input
    // With --save none nothing is written, and so nothing dropped.
    const bool savesNothing = options.save && options.save->when == SavePolicy::When::Never;
    if (plan.writesBackIntoList() && !savesNothing) {
        if (options.only != OnlyFilter::All)
            throw UsageError(QStringLiteral("--only drops entries and would drop them from LIST: "
                                            "give --output FILE or --output -"));
        if (options.shard)
            throw UsageError(QStringLiteral("--shard writes only the shard's entries and would drop the others "
                                            "from LIST: give --output FILE or --output -"));
    }
    // A folder or a socket cannot take a list; told now, not after the run.
    // (A LIST that is one is refused when it is read.)
    if (plan.output != CheckPlan::StandardStream && !plan.writesBackIntoList())
        if (const QString problem = replaceTargetProblem(plan.output); !problem.isEmpty())
            throw UsageError(QStringLiteral("the results cannot go to %1: %2").arg(quoted(plan.output), problem));
    plan.save = options.save.value_or(defaults.settings ? savedPolicy(*defaults.settings)
                                                        : SavePolicy{SavePolicy::When::EndAll, 0});
    if (resultsInJsonOnly)
        plan.save = {SavePolicy::When::Never, 0};
    // With nothing saved, the JSON lines have standard output to themselves.
    if (options.json && plan.output == CheckPlan::StandardStream && plan.save.when != SavePolicy::When::Never)
        throw UsageError(QStringLiteral("--json and the results cannot share standard output: give --output FILE"));
    if (options.format) {
        if (options.json)
            throw UsageError(QStringLiteral("--json and --format both print a line for every probe: give one"));
        if (plan.output == CheckPlan::StandardStream && plan.save.when != SavePolicy::When::Never)
            throw UsageError(
                QStringLiteral("--format and the results cannot share standard output: give --output FILE"));
        QString why;
        plan.format = ProbeLineFormat::parse(*options.format, &why);
    }
    plan.maxTimeMs = options.maxTimeMs;
    plan.sortByTime = options.sortByTime;
    checkCaCertificates(options.caCertificates, QStringLiteral("--cacert"));
    checkCaCertificates(options.proxyCaCertificates, QStringLiteral("--proxy-cacert"));
    const KindChoice kind = options.kind.value_or(KindChoice());
    if ((kind.find || kind.kind != ProxyKind::Http) && testModeOfSetting(merged.test) != TestMode::Proxy)
        throw UsageError(QStringLiteral("--kind applies to the proxy mode only: a gateway is an HTTP server"));

    plan.run.probe = probeInputOf(merged);
    plan.run.parallel = options.parallel;
    plan.run.engines = options.threads;
    plan.run.connectTimeout = options.connectTimeout;
    plan.run.timeout = options.timeout;
    plan.run.maxPageSize = options.maxPageSize;
    plan.run.probe.caCertificates = options.caCertificates;
    plan.run.probe.proxyCaCertificates = options.proxyCaCertificates;
    plan.run.probe.kind = kind.kind;
    plan.run.probe.findKind = kind.find;
    plan.run.probe.tunnel = options.tunnel;
    for (const QString &ip : options.extraIps)
        plan.run.probe.otherIps.append(ip.toLatin1());
    if (!options.judgeSecretFile.isEmpty()) {
        const SecretFile secret = readSecretFile(options.judgeSecretFile);
        if (!secret.ok())
            throw UsageError(QStringLiteral("--judge-secret-file: ") + secret.error);
        plan.run.probe.judgeSecret = secret.secret;
    }
    plan.run.probe.targets = options.targets;
    plan.run.probe.targetKey = options.targetKey;
    plan.judges = judges;
    plan.pool.canaryInterval = options.canary;
    plan.pool.waitLimit = options.judgeWait;
    plan.pool.retries = options.retries;
    plan.pool.connectTimeout = options.connectTimeout;
    plan.pool.timeout = options.timeout;
    plan.pool.caCertificates = options.caCertificates;
    plan.requireTargets = options.requireTargets;
    plan.preflight = !options.noPreflight;
    plan.findAddress = automaticIp && plan.preflight;
    plan.only = options.only;
    plan.shard = options.shard;
    plan.json = options.json;
    plan.quiet = options.quiet;
    plan.progress = options.progress && !options.quiet;
    plan.history = options.history;
    plan.keep = options.keep;
    if (options.keep && options.history.isEmpty())
        throw UsageError(QStringLiteral("--keep cleans up the history: give --history DB"));
    if (options.since || options.minUptime || options.seenWithin)
        throw UsageError(QStringLiteral("--since, --min-uptime and --seen-within go with --report or --from-history"));
    plan.geoip = geoipFiles(options);
    plan.watch = options.watch;
    if (plan.watch && plan.list == CheckPlan::StandardStream)
        throw UsageError(QStringLiteral("--watch reads the list again for every pass: give a LIST file, not -"));
    plan.onlyCountries = options.onlyCountries;
    plan.excludeCountries = options.excludeCountries;
    if (plan.filtersCountries()) {
        if (plan.geoip.isEmpty())
            throw UsageError(QStringLiteral("--only-country and --exclude-country need a GeoIP database: give "
                                            "--geoip FILE"));
        if (plan.writesBackIntoList() && plan.save.when != SavePolicy::When::Never)
            throw UsageError(QStringLiteral("--only-country and --exclude-country drop entries and would drop them "
                                            "from LIST: give --output FILE or --output -"));
    }
    return plan;
}

QStringList geoipFiles(const CheckOptions &options)
{
    if (options.geoip == QStringList{NoGeoIp})
        return {};
    if (!options.geoip.isEmpty())
        return options.geoip;
    return history::GeoIp::findDatabases(history::GeoIp::defaultFolders());
}

} // namespace vandrel::cli
