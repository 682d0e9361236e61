#include "updates/HTTPSocket.h"

#include "platform/FileIO.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace {
// Text as the preferences file's texts are read: UTF-8 when the bytes are valid UTF-8, else
// Latin-1, which takes any byte, so a reply shows as it was received.
QString decoded(const QByteArray& bytes)
{
    return QByteArrayView(bytes).isValidUtf8() ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}
} // namespace

HTTPSocket::HTTPSocket(QObject* parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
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
    // No events from a half-destroyed object: the reply just stops, the temporary file goes.
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
    }
}

QString HTTPSocket::describe(const QString& what) const
{
    return QStringLiteral("%1: %2").arg(m_address, what);
}

void HTTPSocket::start(const QString& address, int timeoutSeconds)
{
    Disconnect();
    m_address = address;
    m_timeoutSeconds = timeoutSeconds;
    m_status = 0;
    m_error.clear();
    m_body.clear();
    m_received = 0;

    QNetworkRequest request{QUrl(address)};
    // The body exactly as the server holds it: a compressed installer is saved compressed.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = m_manager->get(request);
    m_reply = reply;
    // Held in memory: Qt buffers no more than the body may hold before it is read.
    if (!m_save)
        reply->setReadBufferSize(MaxReplyBytes + 1);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HTTPSocket::headerArrived);
    connect(reply, &QNetworkReply::readyRead, this, &HTTPSocket::dataArrived);
    connect(reply, &QNetworkReply::finished, this, &HTTPSocket::replyFinished);
    m_idle.start(std::max(timeoutSeconds, 0) * 1000);
    if (m_deadlineSeconds > 0)
        m_deadline.start(m_deadlineSeconds * 1000);
    else
        m_deadline.stop();
}

void HTTPSocket::headerArrived()
{
    QNetworkReply* reply = m_reply;
    if (!reply || sender() != reply)
        return;
    m_idle.start();
    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (!m_save && known && length > MaxReplyBytes)
        tooLong();
}

void HTTPSocket::tooLong()
{
    m_body.clear();
    m_body.squeeze();
    fail(describe(QStringLiteral("the answer is longer than %1 KiB").arg(MaxReplyBytes / 1024)));
}

QString HTTPSocket::Get(const QString& address, int timeoutSeconds)
{
    m_save.reset();
    start(address, timeoutSeconds);
    QEventLoop wait;
    connect(m_reply, &QNetworkReply::finished, &wait, &QEventLoop::quit);
    if (m_reply && !m_reply->isFinished())
        wait.exec();
    // The loop also ends when the application leaves its event loop.
    if (m_reply)
        fail(describe(QStringLiteral("the wait was interrupted")));
    return decoded(m_body);
}

void HTTPSocket::Get(const QString& address, const FolderItem& file, int timeoutSeconds)
{
    Disconnect();
    m_file = file;
    m_save.reset();
    auto writer = file.isNil() ? std::expected<FileIO::Writer, QString>(std::unexpected(QStringLiteral("Cannot write a file that has no name.")))
                               : FileIO::Writer::open(file.path());
    if (!writer) {
        m_address = address;
        m_error = writer.error();
        // Reported from the event loop, as every other outcome of a download.
        QMetaObject::invokeMethod(this, [this, message = m_error] { emit Error(message); }, Qt::QueuedConnection);
        return;
    }
    m_save = std::make_unique<FileIO::Writer>(std::move(*writer));
    start(address, timeoutSeconds);
}

void HTTPSocket::Disconnect()
{
    if (m_reply && !m_reply->isFinished())
        fail(describe(QStringLiteral("the transfer was stopped")));
}

void HTTPSocket::fail(const QString& message)
{
    if (m_error.isEmpty())
        m_error = message;
    if (m_reply)
        m_reply->abort();   // finishes the reply at once
}

void HTTPSocket::dataArrived()
{
    QNetworkReply* reply = m_reply;
    if (!reply || !reply->isOpen())
        return;
    const QByteArray block = reply->readAll();
    if (block.isEmpty())
        return;
    m_idle.start();
    m_received += block.size();
    if (!m_save) {
        if (m_body.size() + block.size() > MaxReplyBytes) {
            tooLong();
            return;
        }
        m_body += block;
        return;
    }
    if (const Status written = m_save->write(block); !written) {
        fail(written.error());
        return;
    }
    const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    emit ReceiveProgress(m_received, total, block);
}

void HTTPSocket::replyFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply || sender() != reply)
        return;
    dataArrived();
    m_idle.stop();
    m_deadline.stop();
    m_reply = nullptr;
    reply->deleteLater();

    m_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_error.isEmpty() && reply->error() != QNetworkReply::NoError)
        m_error = describe(reply->errorString());
    if (m_error.isEmpty() && (m_status < 200 || m_status > 299)) {
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        m_error = describe(QStringLiteral("the server answered %1 %2").arg(m_status).arg(reason).trimmed());
    }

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
    emit DownloadComplete(m_address, m_status, reply->rawHeaderPairs(), m_file);
}
