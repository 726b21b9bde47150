#pragma once

#include "core/list/proxyentry.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace vandrel {

class HttpClient;

// How the lists at URLs are fetched.
struct SourceRequest
{
    // Straight to each URL's server unless one is given: never through a
    // proxy of a list, nor one from the environment.
    std::optional<ProxyEntry> proxy;
    QString caCertificates; // a PEM file for https:// in place of the system's
    QString proxyCaCertificates;
    std::chrono::milliseconds connectTimeout{0}; // 0 for none
    std::chrono::milliseconds timeout{0};
};

// What the fetch of one URL gave.
struct FetchedSource
{
    bool ok = false;
    QByteArray body; // the page, decoded from its content coding
    int status = 0;  // of the final reply, 0 when none came
    QString failure; // why it gave no page, for people: "not found (HTTP 404)", ...
};

// The fetch of lists at URLs, all at once, on the event loop of the thread
// it lives in (one libcurl multi handle for all). Each URL is fetched by GET:
// http:// or https://, certificates checked, at most MaxRedirects redirects
// and those to http:// and https:// only (never file:// or another scheme),
// compressed transfers accepted, a page of at most MaxSize bytes (decoded);
// a reply other than 2xx is a failure. Nothing is ever sent to a URL but the
// GET. Signals come from the event loop; deleting the object ends every
// fetch quietly.
class SourceFetch : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxRedirects = 5;
    static constexpr qsizetype MaxSize = 16 * 1024 * 1024;

    explicit SourceFetch(QObject *parent = nullptr);
    ~SourceFetch() override;

    // Starts fetching every URL; finished() follows once all are done.
    // A start while fetching cancels that fetch first, without its signals.
    void start(const QStringList &urls, const SourceRequest &request);
    // Ends every fetch quietly: no signal follows. The results go too: a
    // caller that is done with them lets the pages go this way.
    void abort();
    bool isRunning() const { return pending_ > 0; }
    // By the index of the URL in the list given to start(); valid once its
    // sourceFetched() has come.
    const FetchedSource &result(int index) const { return results_.at(size_t(index)); }

Q_SIGNALS:
    void sourceFetched(int index);
    void finished();

private:
    void clientFinished(int index);

    std::vector<std::unique_ptr<HttpClient>> clients_;
    std::vector<FetchedSource> results_;
    int pending_ = 0;
    int generation_ = 0; // one more at every start() and abort()
};

} // namespace vandrel
