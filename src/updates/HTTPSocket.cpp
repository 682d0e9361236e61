#include "updates/HTTPSocket.h"

#include "platform/FileIO.h"
#include "platform/Text.h"

#include <QEventLoop>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>

namespace {

// What one read from the connection takes at most; a download's blocks reach the file this size.
constexpr qsizetype kDownloadBlock = 256 * 1024;
constexpr qsizetype kReplyBlock = 16 * 1024;

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

HTTPSocket::HTTPSocket(QObject* parent)
    : QObject(parent)
{
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        fail(describe(QStringLiteral("nothing arrived for %1 seconds").arg(m_timeoutSeconds)));
    });
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        fail(describe(QStringLiteral("the whole answer did not arrive within %1 seconds").arg(m_deadlineSeconds)));
    });
}

HTTPSocket::~HTTPSocket()
{
    // No events from a half-destroyed object: the connection just ends, and the download's new
    // file goes with m_save.
    m_running = false;
    dropSocket();
}

QString HTTPSocket::describe(const QString& what) const
{
    return QStringLiteral("%1: %2").arg(m_address, what);
}

QString HTTPSocket::Get(const QString& address, int timeoutSeconds)
{
    Disconnect();
    m_save.reset();
    begin(address, timeoutSeconds);
    QEventLoop wait;
    m_wait = &wait;
    if (m_running)
        wait.exec();
    m_wait = nullptr;
    // The loop also ends when the application leaves its event loop.
    if (m_running)
        fail(describe(QStringLiteral("the wait was interrupted")));
    return decodedText(m_body);
}

void HTTPSocket::Get(const QString& address, const FolderItem& file, int timeoutSeconds)
{
    Disconnect();
    m_file = file;
    m_save.reset();
    auto writer = FileIO::Writer::open(file.path());   // a nil item has no name, which the writer refuses
    if (!writer) {
        ++m_request;
        m_address = address;
        m_status = 0;
        m_error = writer.error();
        // Reported from the event loop, as every other outcome of a download.
        QMetaObject::invokeMethod(this, [this, message = m_error] { emit Error(message); }, Qt::QueuedConnection);
        return;
    }
    m_save = std::make_unique<FileIO::Writer>(std::move(*writer));
    begin(address, timeoutSeconds);
}

void HTTPSocket::begin(const QString& address, int timeoutSeconds)
{
    ++m_request;
    m_address = address;
    m_url = QUrl(address);
    m_redirects = 0;
    m_timeoutSeconds = timeoutSeconds;
    m_status = 0;
    m_error.clear();
    m_body.clear();
    m_received = 0;
    m_response = HTTPResponse();
    m_block.resize(m_save ? kDownloadBlock : kReplyBlock);
    m_running = true;
    m_idle.start(std::max(timeoutSeconds, 0) * 1000);
    if (m_deadlineSeconds > 0)
        m_deadline.start(m_deadlineSeconds * 1000);
    else
        m_deadline.stop();
    // Connected from the event loop, so that every outcome, a refused connection too, comes from
    // there and never from inside Get.
    const quint64 request = m_request;
    QMetaObject::invokeMethod(this, [this, request] {
        if (m_running && m_request == request)
            connectTo(m_url);
    }, Qt::QueuedConnection);
}

void HTTPSocket::connectTo(const QUrl& url)
{
    m_url = url;
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    if ((!secure && scheme != QLatin1String("http")) || url.host().isEmpty()) {
        fail(describe(QStringLiteral("not an http or https address")));
        return;
    }
    if (secure && !QSslSocket::supportsSsl()) {
        fail(describe(QStringLiteral("secure connections are not available on this system")));
        return;
    }
    QTcpSocket* socket = nullptr;
    if (secure) {
        auto* tls = new QSslSocket(this);
        connect(tls, &QSslSocket::encrypted, this, &HTTPSocket::sendRequest);
        socket = tls;
    } else {
        socket = new QTcpSocket(this);
        connect(socket, &QTcpSocket::connected, this, &HTTPSocket::sendRequest);
    }
    m_socket = socket;
    // Qt holds no more than this of the answer before it is read: a download streams through it
    // to the file, and the waiting GET holds no more than its cap.
    socket->setReadBufferSize(m_save ? DownloadBufferBytes : MaxReplyBytes + 1);
    connect(socket, &QTcpSocket::readyRead, this, &HTTPSocket::readable);
    connect(socket, &QTcpSocket::errorOccurred, this, &HTTPSocket::socketFailed);
    connect(socket, &QTcpSocket::disconnected, this, &HTTPSocket::connectionEnded);
    if (secure)
        static_cast<QSslSocket*>(socket)->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    else
        socket->connectToHost(url.host(), quint16(url.port(80)));
}

void HTTPSocket::sendRequest()
{
    if (!m_socket)
        return;
    QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (m_url.port() >= 0)
        host += ':' + QByteArray::number(m_url.port());
    // One request a connection, and the body exactly as the server holds it: a compressed
    // installer is saved compressed.
    m_socket->write("GET " + target + " HTTP/1.1\r\n"
                    "Host: " + host + "\r\n"
                    "User-Agent: Parvelle\r\n"
                    "Accept: */*\r\n"
                    "Accept-Encoding: identity\r\n"
                    "Connection: close\r\n"
                    "\r\n");
}

void HTTPSocket::readable()
{
    // A handler of ReceiveProgress that runs the event loop must not read into the block that
    // is being handed out; the outer call reads on.
    if (m_reading)
        return;
    m_reading = true;
    const quint64 request = m_request;
    const auto same = [&] { return m_running && m_request == request; };
    while (same() && m_socket && m_socket->bytesAvailable() > 0) {
        const qint64 got = m_socket->read(m_block.data(), m_block.size());
        if (got <= 0)
            break;
        m_idle.start();
        QByteArrayView rest(m_block.constData(), got);
        while (!rest.isEmpty() && same()) {
            const bool hadHead = m_response.headDone();
            const qsizetype used = m_response.feed(rest, [this](QByteArrayView bytes) { return bodyArrived(bytes); });
            if (used < 0)
                fail(describe(m_response.error()));
            else if (same() && !hadHead && m_response.headDone() && !headArrived())
                break;   // redirected, or failed by the header alone
            else if (same() && m_response.complete())
                complete();
            else
                rest = rest.sliced(used);
        }
    }
    m_reading = false;
}

bool HTTPSocket::headArrived()
{
    m_status = m_response.status();
    const QByteArray location = m_response.header("Location");
    if (isRedirect(m_status) && !location.isEmpty()) {
        const QUrl next = m_url.resolved(QUrl::fromEncoded(location));
        if (m_redirects >= MaxRedirects) {
            fail(describe(QStringLiteral("redirected more than %1 times").arg(MaxRedirects)));
        } else if (m_url.scheme().toLower() == QLatin1String("https") && next.scheme().toLower() != QLatin1String("https")) {
            fail(describe(QStringLiteral("redirected to an address that is not secure: %1").arg(next.toDisplayString())));
        } else {
            ++m_redirects;
            dropSocket();
            m_response = HTTPResponse();
            m_status = 0;
            connectTo(next);
        }
        return false;
    }
    if (!m_save && m_response.announcedLength() > MaxReplyBytes) {
        tooLong();
        return false;
    }
    if (m_save && !isSuccess(m_status)) {
        // An error page is not the installer: nothing of it is written.
        complete();
        return false;
    }
    return true;
}

bool HTTPSocket::bodyArrived(QByteArrayView bytes)
{
    m_received += bytes.size();
    if (!m_save) {
        if (m_body.size() + bytes.size() > MaxReplyBytes) {
            tooLong();
            return false;
        }
        m_body.append(bytes);
        return true;
    }
    if (const Status written = m_save->write(bytes); !written) {
        fail(written.error());
        return false;
    }
    const quint64 request = m_request;
    emit ReceiveProgress(m_received, std::max<qint64>(m_response.announcedLength(), 0), bytes.toByteArray());
    return m_running && m_request == request;
}

void HTTPSocket::socketFailed(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::RemoteHostClosedError) {
        connectionEnded();
        return;
    }
    fail(describe(m_socket ? m_socket->errorString() : QStringLiteral("the connection failed")));
}

void HTTPSocket::connectionEnded()
{
    if (!m_running || !m_socket)
        return;
    // What the connection still holds comes first.
    readable();
    if (!m_running || !m_socket)
        return;
    if (m_response.closed())
        complete();
    else if (!m_response.headDone())
        fail(describe(QStringLiteral("the server closed the connection without an answer")));
    else if (m_response.chunked())
        fail(describe(QStringLiteral("the transfer was cut short: the connection closed after %1 bytes, before the last chunk")
                          .arg(m_response.bodyReceived())));
    else
        fail(describe(QStringLiteral("the transfer was cut short: %1 of %2 bytes arrived")
                          .arg(m_response.bodyReceived()).arg(m_response.announcedLength())));
}

void HTTPSocket::tooLong()
{
    m_body.clear();
    m_body.squeeze();
    fail(describe(QStringLiteral("the answer is longer than %1 KiB").arg(MaxReplyBytes / 1024)));
}

void HTTPSocket::Disconnect()
{
    if (m_running)
        fail(describe(QStringLiteral("the transfer was stopped")));
}

void HTTPSocket::complete()
{
    if (!m_running)
        return;
    if (m_error.isEmpty() && !isSuccess(m_status)) {
        const QString reason = decodedText(m_response.reason());
        m_error = describe(QStringLiteral("the server answered %1 %2").arg(m_status).arg(reason).trimmed());
    }
    m_idle.stop();
    m_deadline.stop();
    dropSocket();
    finish();
}

void HTTPSocket::fail(const QString& message)
{
    if (m_error.isEmpty())
        m_error = message;
    if (!m_running)
        return;
    m_idle.stop();
    m_deadline.stop();
    dropSocket();
    finish();
}

void HTTPSocket::dropSocket()
{
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    if (!socket)
        return;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void HTTPSocket::finish()
{
    m_running = false;
    if (m_wait)
        m_wait->quit();
    if (!m_save)
        return;   // the waiting GET reads the outcome itself

    std::unique_ptr<FileIO::Writer> save = std::move(m_save);
    if (m_error.isEmpty()) {
        if (const Status committed = save->commit(); !committed)
            m_error = committed.error();
    }
    if (!m_error.isEmpty()) {
        save.reset();   // the name keeps what it had
        emit Error(m_error);
        return;
    }
    emit DownloadComplete(m_address, m_status, m_response.headers(), m_file);
}
