#pragma once

#include "cli/checkoptions.h"
#include "core/list/proxyentry.h"
#include "core/list/sourcepool.h"
#include "core/net/sourcefetch.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace vandrel::cli {

struct CheckPlan;

// A list at a URL, and the kind of its entries without a scheme when its
// line in --sources gave one.
struct ListSource
{
    QString url;
    std::optional<ProxyKind> kind;
};

// Where the entries of a run come from when they are not (only) a list
// file: LIST as a URL, --source and --sources, and how they are fetched.
struct SourcePlan
{
    QList<ListSource> urls;
    std::optional<ProxyEntry> proxy; // --source-proxy
    bool empty() const { return urls.isEmpty(); }
};

// Whether LIST names a list at a URL rather than a file.
bool isSourceUrl(const QString &list);

// The sources the options name, in the order LIST, --source, --sources; the
// --sources file is read here. Throws UsageError for a URL that is no
// http:// or https:// URL, a --sources file that cannot be read or has a
// line that is not "[KIND] URL", and a --source-proxy that is no proxy.
SourcePlan planSources(const CheckOptions &options);

// The pool of the passes over `plan`'s sources: entries without a scheme in
// a source without a kind are of the run's kind (--kind), or of none with
// --kind auto.
std::shared_ptr<SourcePool> sourcePoolFor(const CheckPlan &plan);

// `url` as it is shown (messages, the JSON lines): without a password.
QString sourceName(const QString &url);

// The sources of one pass merged into one list: the list file when there is
// one (read again at every start), and every URL fetched. Call start() for
// every pass (a --watch pass as the first), on this object or on a new one
// given the same pool: the pool keeps an entry that left every source for
// the one pass after, as SourcePool says.
class SourceGathering : public QObject
{
    Q_OBJECT

public:
    // `listFile`: LIST when it is a file, else empty; `pool`: the merge of
    // the passes before, shared with them.
    SourceGathering(SourcePlan plan, QString listFile, SourceRequest request, std::shared_ptr<SourcePool> pool,
                    QObject *parent = nullptr);
    ~SourceGathering() override;

    // Reads the list file, fetches the URLs; finished() follows. Each
    // source that fails is named on standard error as it fails, also with
    // --quiet: it is an error, though the run goes on.
    void start();
    // Ends the fetches quietly; no finished() follows.
    void abort();

    // The list of the last pass, valid after finished().
    const MergedList &merged() const { return merged_; }
    MergedList takeMerged() { return std::move(merged_); }
    // How many sources gave no entry in the last pass.
    int failureCount() const { return int(failedNames_.size()); }
    int sourceCount() const { return int(plan_.urls.size()) + (listFile_.isEmpty() ? 0 : 1); }
    // For the summary: "; 1 of 3 sources failed: URL (why), ..."; empty when
    // none failed.
    QString summaryText() const;

Q_SIGNALS:
    void finished();

private:
    void sourceFetched(int index);
    void fetchFinished();
    void fail(const QString &name, const QString &why);

    SourcePlan plan_;
    QString listFile_;
    SourceRequest request_;
    std::shared_ptr<SourcePool> pool_;
    SourceFetch fetch_;
    std::vector<SourceList> lists_; // of this pass: the list file first, then the URLs
    MergedList merged_;
    QStringList failedNames_; // "URL (why)"
};

} // namespace vandrel::cli
