/*
 * Puts stunnel4 in front of a plain TCP server on loopback. prepare() makes the certificate,
 * writes a configuration that joins the TLS port to backendPort_ and returns its path as the only
 * argument; answers() then reads the log to confirm the port.
 */
#include "stunnelprocess.h"

#include <QFile>
#include <QTcpSocket>

StunnelProcess::StunnelProcess(quint16 backendPort)
    : ServerProcess(QStringLiteral("stunnel4"), QHostAddress(QHostAddress::LocalHost))
    , backendPort_(backendPort)
{
}

QStringList StunnelProcess::prepare(quint16 port)
{
    // A good certificate is kept across starts, so a client that trusts caFile() still does after
    // a restart. It is made when there is none yet or the last try failed.
    if (certificate_.certificateFile.isEmpty() || !certificate_.error.isEmpty()) {
        certificate_ = TestCertificate::make(folder());
        if (!certificate_.error.isEmpty()) {
            fail(certificate_.error);
            return {};
        }
    }
    const QString config = filePath(QStringLiteral("stunnel.conf"));
    QFile out(config);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(QStringLiteral("cannot write ") + config);
        return {};
    }
    out.write("foreground = yes\n"
              "debug = info\n"
              "pid = "
              + QFile::encodeName(filePath(QStringLiteral("stunnel.pid")))
              + "\n"
                "output = "
              + QFile::encodeName(filePath(QStringLiteral("stunnel.log")))
              + "\n"
                "[proxy]\n"
                "accept = 127.0.0.1:"
              + QByteArray::number(port)
              + "\n"
                "connect = 127.0.0.1:"
              + QByteArray::number(backendPort_)
              + "\n"
                "cert = "
              + QFile::encodeName(certificate_.certificateFile)
              + "\n"
                "key = "
              + QFile::encodeName(certificate_.keyFile) + "\n");
    out.close();
    return {config};
}

bool StunnelProcess::answers(QTcpSocket &socket)
{
    // The peer's port is the one being tried. The newline ends the number, so port 4433 is not
    // found in a line about 44330.
    return readFile(QStringLiteral("stunnel.log"))
        .contains(QStringLiteral("bound to 127.0.0.1:%1\n").arg(socket.peerPort()));
}
