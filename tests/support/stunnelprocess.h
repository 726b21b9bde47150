#pragma once

#include "loopbackhttpserver.h"
#include "serverprocess.h"

// A real stunnel4 taking TLS on its port and handing the plain bytes to a
// server on 127.0.0.1:backendPort; in front of a tinyproxy it makes an HTTPS
// proxy. Its certificate, made at start for "localhost" and 127.0.0.1, is
// caFile().
class StunnelProcess : public ServerProcess
{
public:
    explicit StunnelProcess(quint16 backendPort);
    QString caFile() const { return certificate_.certificateFile; }
    // The certificate itself, for a TLS test page that a client trusts alike.
    const TestCertificate &certificate() const { return certificate_; }

protected:
    QStringList prepare(quint16 port) override;
    // Its log says it bound the port: another program that took the port
    // first (this one then ends) is not taken for it.
    bool answers(QTcpSocket &socket) override;

private:
    quint16 backendPort_;
    TestCertificate certificate_;
};
