#pragma once

#include "core/check/probe.h"
#include "serve/upstreampool.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

namespace vandrel {
class CurlMulti;
}

namespace vandrel::serve {

// Brings back the upstreams taken out: every interval each of them is
// probed by the core's probe against the test page, and one that gets a
// verdict is back in the rotation.
class Rechecker : public QObject
{
    Q_OBJECT

public:
    Rechecker(UpstreamPool &pool, std::shared_ptr<CurlMulti> multi, ProbeInput input,
              std::chrono::milliseconds interval, std::chrono::milliseconds timeout, QObject *parent = nullptr);
    ~Rechecker() override;

Q_SIGNALS:
    // An upstream passed its check and is back.
    void broughtBack(const vandrel::serve::UpstreamRef &upstream);
    // One failed it again.
    void stillOut(const vandrel::serve::UpstreamRef &upstream, const QString &why);

private:
    struct Check;
    void checkAll();
    void checked(Check *check);

    UpstreamPool &pool_;
    std::shared_ptr<CurlMulti> multi_;
    ProbeInput input_;
    std::chrono::milliseconds timeout_;
    QTimer timer_;
    std::vector<std::unique_ptr<Check>> probes_;
};

} // namespace vandrel::serve
