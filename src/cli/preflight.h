#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace vandrel {
class HttpClient;
}

namespace vandrel::cli {

// What a run needs of the test page before any proxy is checked.
struct PreflightRequest
{
    QString url;
    QByteArray key;
    QString caCertificates;
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds timeout{0};
    bool findAddress = false; // also the user's own address, as the page shows it
};

// How the direct fetch went.
struct PreflightOutcome
{
    int exitStatus = 0; // ExitStatus: Completed when the run may go on
    QString message;    // why it may not, for standard error
    QByteArray address; // the user's address, when asked for and found
};

// One direct fetch of the test page, without a proxy, on the event loop: is
// it up, does it hold the key phrase, and, when asked, which address of the
// caller does it show. It asks for JSON, which our own judge answers with
// the caller's REMOTE_ADDR, and takes any other page as it comes.
class Preflight : public QObject
{
    Q_OBJECT

public:
    explicit Preflight(PreflightRequest request, QObject *parent = nullptr);
    ~Preflight() override;

    // The outcome comes with finished(), always after start() has returned;
    // deleting the object before ends the fetch without it.
    void start();
    const PreflightOutcome &outcome() const { return outcome_; }

Q_SIGNALS:
    void finished();

private:
    void fetchFinished();
    PreflightOutcome judgeFetch() const;

    const PreflightRequest request_;
    std::unique_ptr<HttpClient> client_;
    PreflightOutcome outcome_;
};

} // namespace vandrel::cli
