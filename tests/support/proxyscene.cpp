/*
 * Sets up the loopback servers and the proxy that a check can meet, and reads single cells back
 * from saved list files.
 */
#include "proxyscene.h"

#include "core/list/fields.h"
#include "testenvironment.h"

QByteArray savedCell(const QString &path, int row, int column)
{
    const QList<QByteArray> lines = readTestFile(path).split('\n');
    // Text that ends in a newline splits into one more, empty line: with two saved rows, row 2
    // still passes this check and row 3 does not.
    if (row >= lines.size())
        return "<no such row>";
    QByteArray line = lines[row];
    if (line.endsWith('\r'))
        line.chop(1);
    return vandrel::ExtractField(line, column + 1).toByteArray();
}

ProxyScene::ProxyScene()
    : judge(LoopbackHttpServer::echoPage(KeyPhrase.toByteArray()))
    , notFound(LoopbackHttpServer::status(404, KeyPhrase.toByteArray() + " is not here"))
    , otherPage(LoopbackHttpServer::status(200, "It works!"))
    , gateway([](const HttpRequest &request) {
        return LoopbackHttpServer::reply(200, KeyPhrase.toByteArray() + "\ntarget=" + request.target + '\n');
    })
    , silent(LoopbackHttpServer::silent())
{
}

bool ProxyScene::start()
{
    for (LoopbackHttpServer *server : {&judge, &notFound, &otherPage, &gateway, &silent}) {
        if (!server->listen()) {
            error_ = QStringLiteral("a loopback server cannot listen");
            return false;
        }
    }
    // Picked once the five servers hold their ports, so that none of them can be given this one.
    refusedPort = refusedLoopbackPort();
    if (!tinyproxy.start()) {
        error_ = tinyproxy.errorString();
        return false;
    }
    return true;
}
