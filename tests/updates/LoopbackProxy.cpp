#include "LoopbackProxy.h"

#include <QTcpSocket>
#include <QUrl>

LoopbackProxy::LoopbackProxy()
{
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &LoopbackProxy::accept);
    m_server.listen(QHostAddress::LocalHost, 0);
}

QString LoopbackProxy::address() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

QString LoopbackProxy::address(const QByteArray& userAndPassword) const
{
    return QStringLiteral("http://%1@127.0.0.1:%2").arg(QString::fromLatin1(userAndPassword)).arg(m_server.serverPort());
}

void LoopbackProxy::accept()
{
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        client->setParent(this);
        connect(client, &QTcpSocket::readyRead, this, [this, client] { read(client); });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }
}

void LoopbackProxy::read(QTcpSocket* client)
{
    if (client->property("passed").toBool())
        return;   // the tunnel carries it
    const QByteArray held = client->property("request").toByteArray() + client->readAll();
    client->setProperty("request", held);
    const qsizetype end = held.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    client->setProperty("passed", true);

    const QList<QByteArray> lines = held.left(end).split('\n');
    const QByteArray first = lines.value(0).trimmed();
    QByteArray authorization = "";
    QByteArray rest;   // the header fields passed on
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.toLower().startsWith("proxy-authorization:"))
            authorization = line.mid(line.indexOf(':') + 1).trimmed();
        else if (!line.toLower().startsWith("proxy-"))
            rest += line + "\r\n";
    }
    requestLines << first;
    credentials << authorization;

    if (!login.isEmpty() && authorization != "Basic " + login.toBase64()) {
        client->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                      "Proxy-Authenticate: Basic realm=\"updates\"\r\n"
                      "Content-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
        return;
    }
    const QList<QByteArray> parts = first.split(' ');
    if (parts.value(0) == "CONNECT") {
        tunnel(client, quint16(parts.value(1).split(':').value(1).toUInt()), "HTTP/1.1 200 Connection established\r\n\r\n");
        return;
    }
    const QUrl target(QString::fromLatin1(parts.value(1)));
    QByteArray path = target.path(QUrl::FullyEncoded).toLatin1();
    if (target.hasQuery())
        path += '?' + target.query(QUrl::FullyEncoded).toLatin1();
    tunnel(client, quint16(target.port(80)), parts.value(0) + ' ' + path + ' ' + parts.value(2) + "\r\n" + rest + "\r\n" + held.mid(end + 4));
}

// Joins the client to 127.0.0.1:port: first goes out first (to the client for a tunnel, to the
// server for a passed-on request), then bytes flow both ways until either side closes.
void LoopbackProxy::tunnel(QTcpSocket* client, quint16 port, const QByteArray& first)
{
    auto* server = new QTcpSocket(client);
    const bool toClient = first.startsWith("HTTP/");
    connect(server, &QTcpSocket::connected, client, [client, server, first, toClient] {
        (toClient ? client : server)->write(first);
        if (toClient)
            server->write(client->readAll());
    });
    connect(server, &QTcpSocket::readyRead, client, [client, server] {
        if (client->state() == QAbstractSocket::ConnectedState)
            client->write(server->readAll());
    });
    connect(client, &QTcpSocket::readyRead, server, [client, server] {
        if (server->state() == QAbstractSocket::ConnectedState)
            server->write(client->readAll());
    });
    connect(server, &QTcpSocket::disconnected, client, [client, server] {
        if (client->state() != QAbstractSocket::ConnectedState)
            return;
        client->write(server->readAll());
        client->disconnectFromHost();
    });
    connect(server, &QTcpSocket::errorOccurred, client, [client](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            client->disconnectFromHost();
    });
    connect(client, &QTcpSocket::disconnected, server, [server] { server->disconnectFromHost(); });
    server->connectToHost(QHostAddress::LocalHost, port);
}
