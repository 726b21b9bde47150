#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace vandrel {

class HttpClient;

// What a run needs of the test page before any proxy is checked.
struct DirectFetchRequest
{
    QString url;
    QByteArray key;
    QString caCertificates;
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds timeout{0};
    bool findAddress = false; // also the user's own address, as the page shows it
    // The secret shared with vandrel-judge: the page must come signed for a
    // nonce of this fetch. Empty: taken as it comes.
    QByteArray judgeSecret{};
};

// The test page as it came without a proxy: what the pages fetched through
// proxies are compared with.
struct TestPageBaseline
{
    QString url;
    int status = 0;
    QList<QByteArray> headers; // "Name: value", in their order
    QByteArray body;
    QByteArray connectedTo; // the judge host's address
};

// How the direct fetch went.
struct DirectFetchOutcome
{
    enum class Problem {
        None,
        Unreachable,      // no page, or not status 200
        NoKey,            // no key phrase to look for
        KeyMissing,       // the page does not hold the key phrase
        NoAddress,        // asked for, the page shows no address of the caller
        SeveralAddresses, // asked for, the page shows more than one
        Unsigned,         // with a secret, the page is not signed with it for this fetch
    };
    Problem problem = Problem::None;
    QString message;    // why the run cannot go on, for people
    QByteArray address; // the user's address, when asked for and found
    // Every address of the user's found: `address`, and the one of the
    // other family (IPv4, IPv6) where the judge's name has both and this
    // machine reaches both.
    QList<QByteArray> addresses;
    TestPageBaseline baseline; // whatever came, also when there is a problem
    // The judge host's own addresses: the URL's host when it is one, and
    // the ones connected to.
    QList<QByteArray> judgeAddresses;
};

// One direct fetch of the test page, without a proxy, on the event loop: is
// it up, does it hold the key phrase, and, when asked, which address of the
// caller does it show; the page it saw is kept as the baseline. It asks for
// JSON, which our own judge answers with the caller's REMOTE_ADDR, and takes
// any other page as it comes. For any front end.
class DirectFetch : public QObject
{
    Q_OBJECT

public:
    explicit DirectFetch(DirectFetchRequest request, QObject *parent = nullptr);
    ~DirectFetch() override;

    // The outcome comes with finished(), always after start() has returned;
    // deleting the object before ends the fetch without it.
    void start();
    const DirectFetchOutcome &outcome() const { return outcome_; }

Q_SIGNALS:
    void finished();

private:
    void fetchFinished();
    void otherFamilyFinished();
    DirectFetchOutcome judgeFetch() const;
    void end();

    const DirectFetchRequest request_;
    std::unique_ptr<HttpClient> client_;
    std::unique_ptr<HttpClient> otherFamily_; // the second fetch, over the other address family
    QByteArray nonce_;
    DirectFetchOutcome outcome_;
};

} // namespace vandrel
