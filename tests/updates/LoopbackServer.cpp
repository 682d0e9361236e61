#include "LoopbackServer.h"

#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <sys/socket.h>

LoopbackServer::LoopbackServer()
    : m_server(std::make_unique<QTcpServer>())
{
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &LoopbackServer::accept);
    m_server->listen(QHostAddress::LocalHost, 0);
}

LoopbackServer::LoopbackServer(const QByteArray& certificate, const QByteArray& key)
    : m_secure(true)
{
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certificate));
    configuration.setPrivateKey(QSslKey(key, QSsl::Ec));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(configuration);
    m_server = std::move(server);
    // A connection is pending once its handshake is done.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &LoopbackServer::accept);
    m_server->listen(QHostAddress::LocalHost, 0);
}

QString LoopbackServer::address() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_secure ? "https" : "http").arg(m_server->serverPort());
}

QString LoopbackServer::deadAddress()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

void LoopbackServer::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LoopbackServer::read(QTcpSocket* socket)
{
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (socket->property("answered").toBool() || !request.contains("\r\n\r\n"))
        return;
    socket->setProperty("answered", true);

    const QByteArray target = request.left(request.indexOf("\r\n")).split(' ').value(1);
    requests.append(target);
    const Answer answer = m_answers.value(target, Answer{.status = "404 Not Found", .body = "no such file"});
    // Counted only while the answer is still due or under way.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (!socket->property("done").toBool())
            ++closedByClient;
    });
    if (onRequest)
        onRequest(target);
    if (answer.silent)
        return;

    const qint64 length = answer.announcedLength >= 0 ? answer.announcedLength : answer.body.size() * qint64(answer.repeat);
    if (!answer.raw) {
        QByteArray head = "HTTP/1.1 " + answer.status + "\r\n";
        head += "Content-Type: application/octet-stream\r\n";
        if (answer.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (answer.sendLength)
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        head += answer.headers;
        head += "Connection: close\r\n\r\n";
        socket->write(head);
    }
    send(socket, target, answer, 0, 0);
}

void LoopbackServer::send(QPointer<QTcpSocket> socket, const QByteArray& target, const Answer& answer, qint64 offset, int blocks)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    const qint64 total = answer.body.size() * qint64(answer.repeat);
    if (offset >= total) {
        if (answer.chunked && answer.lastChunk && answer.announcedLength < 0)
            socket->write("0\r\n" + answer.trailer + "\r\n");
        socket->setProperty("done", true);
        if (!answer.closeNotify && m_secure) {
            // What was written goes out; then the connection just ends, as a cut on the path would.
            socket->flush();
            ::shutdown(int(socket->socketDescriptor()), SHUT_RDWR);
            socket->abort();
            return;
        }
        socket->disconnectFromHost();
        return;
    }
    if (answer.stopAfterBlocks >= 0 && blocks >= answer.stopAfterBlocks)
        return;
    const qint64 size = std::min<qint64>(answer.blockSize > 0 ? answer.blockSize : answer.body.size(), total - offset);
    QByteArray block;
    block.reserve(size);
    while (block.size() < size) {
        const qint64 at = (offset + block.size()) % answer.body.size();
        block += answer.body.mid(at, size - block.size());
    }
    if (answer.chunked) {
        // A lone chunk may announce more than it holds: it is then cut inside.
        const qint64 announced = answer.announcedLength >= 0 ? answer.announcedLength : size;
        block = QByteArray::number(announced, 16) + "\r\n" + block + (announced == size ? "\r\n" : "");
    }
    socket->write(block);
    socket->flush();
    ++blocks;
    if (onBlock)
        onBlock(target, blocks);
    QTimer::singleShot(answer.pauseMs, this, [=, this] { send(socket, target, answer, offset + size, blocks); });
}
