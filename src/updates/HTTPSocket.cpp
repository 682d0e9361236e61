#include "updates/HTTPSocket.h"

#include "platform/FileIO.h"
#include "platform/Text.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <limits>

namespace {

// What libcurl reads from a connection in one go: a check's answer is small, a download's is not.
// Larger reads gain nothing: libcurl hands the bytes over in 16 KiB pieces, and a read of 256 KiB
// made the download several times slower.
constexpr long kReplyBlock = 16 * 1024;
constexpr long kDownloadRead = 64 * 1024;

QByteArray& trustedAuthorities()
{
    static QByteArray pem;
    return pem;
}

bool curlReady()
{
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// A 200 carries the version or the installer, a 204 says there is none. Any other answer is
// refused, a 206 too: no range is ever asked for, so its bytes are a piece of something else.
bool isAnswer(long status)
{
    return status == 200 || status == 204;
}

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QString schemeOf(const QString& url)
{
    return QUrl(url).scheme().toLower();
}

// The address with no log-in in it, for a message. A password may hold '#', '/' or '?', which end
// the authority to a parser, so everything up to the last '@' goes.
QString withoutLogin(const QString& address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return address;
    const qsizetype scheme = address.indexOf(QLatin1String("://"));
    const qsizetype from = scheme >= 0 && scheme < at ? scheme + 3 : 0;
    return address.left(from) + address.mid(at + 1);
}

// The variables libcurl takes a proxy from, and a few it does not: a log-in in any of them is kept
// out of every message.
constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};

CURL* easyOf(void* handle)
{
    return static_cast<CURL*>(handle);
}

CURLM* multiOf(void* handle)
{
    return static_cast<CURLM*>(handle);
}

} // namespace

// The notifiers of one socket libcurl watches.
struct HTTPSocket::Watch final {
    Watch(HTTPSocket* owner, int fd)
        : read(new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, owner)),
          write(new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, owner))
    {
        QObject::connect(read, &QSocketNotifier::activated, owner, [owner, fd] { owner->drive(fd, CURL_CSELECT_IN); });
        QObject::connect(write, &QSocketNotifier::activated, owner, [owner, fd] { owner->drive(fd, CURL_CSELECT_OUT); });
    }
    ~Watch()
    {
        // The notifier may be the one whose signal is being handled: it goes later, silent.
        for (QSocketNotifier* notifier : {read, write}) {
            notifier->setEnabled(false);
            QObject::disconnect(notifier, nullptr, nullptr, nullptr);
            notifier->deleteLater();
        }
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    QSocketNotifier* read;
    QSocketNotifier* write;
};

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
    m_curlTimer.setSingleShot(true);
    connect(&m_curlTimer, &QTimer::timeout, this, [this] { drive(CURL_SOCKET_TIMEOUT, 0); });

    if (curlReady())
        m_multi = curl_multi_init();
    if (m_multi) {
        curl_multi_setopt(multiOf(m_multi), CURLMOPT_SOCKETFUNCTION, &HTTPSocket::onSocket);
        curl_multi_setopt(multiOf(m_multi), CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multiOf(m_multi), CURLMOPT_TIMERFUNCTION, &HTTPSocket::onTimer);
        curl_multi_setopt(multiOf(m_multi), CURLMOPT_TIMERDATA, this);
    }
}

HTTPSocket::~HTTPSocket()
{
    // No events from a half-destroyed object: the transfer just ends, and the download's new
    // file goes with m_save.
    m_running = false;
    stopTransfer();
    if (m_multi)
        curl_multi_cleanup(multiOf(m_multi));
    qDeleteAll(m_watches);
}

void HTTPSocket::setTrustedAuthorities(const QByteArray& pem)
{
    trustedAuthorities() = pem;
}

QString HTTPSocket::describe(const QString& what) const
{
    return QStringLiteral("%1: %2").arg(withoutLogin(m_address), what);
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
    m_redirects = 0;
    m_timeoutSeconds = timeoutSeconds;
    m_status = 0;
    m_error.clear();
    m_body.clear();
    m_running = true;
    m_idle.start(std::max(timeoutSeconds, 0) * 1000);
    if (m_deadlineSeconds > 0)
        m_deadline.start(m_deadlineSeconds * 1000);
    else
        m_deadline.stop();
    // Started from the event loop, so that every outcome, a failure to start too, comes from
    // there and never from inside Get.
    const quint64 request = m_request;
    QMetaObject::invokeMethod(this, [this, request] {
        if (m_running && m_request == request && !start(m_address))
            fail(describe(QStringLiteral("the transfer could not be started")));
    }, Qt::QueuedConnection);
}

bool HTTPSocket::start(const QString& url)
{
    stopTransfer();
    m_url = url;
    m_bodyKind = Body::Unknown;
    m_skipped = 0;
    m_status = 0;
    m_reason.clear();
    m_headers.clear();
    m_headEnded = false;
    m_received = 0;
    m_block.clear();
    m_paused = false;
    m_curlError[0] = '\0';
    if (!m_multi)
        return false;
    CURL* easy = curl_easy_init();
    if (!easy)
        return false;
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(easy, CURLOPT_URL, address.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, one at a time, so that none goes from https to http.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Parvelle");
    // The body exactly as the server holds it: a compressed installer is saved compressed.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_curlError);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HTTPSocket::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HTTPSocket::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, m_save ? kDownloadRead : kReplyBlock);
    // A length over the cap fails as soon as the header arrives; and a length too large to
    // hold is then refused rather than taken as no length at all.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                     curl_off_t(m_save ? std::numeric_limits<curl_off_t>::max() : MaxReplyBytes));
    const QByteArray& authorities = trustedAuthorities();
    if (!authorities.isEmpty()) {
        curl_blob blob{const_cast<char*>(authorities.constData()), size_t(authorities.size()), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (curl_multi_add_handle(multiOf(m_multi), easy) != CURLM_OK) {
        curl_easy_cleanup(easy);
        return false;
    }
    m_easy = easy;
    return true;
}

void HTTPSocket::stopTransfer()
{
    CURL* easy = easyOf(std::exchange(m_easy, nullptr));
    if (!easy)
        return;
    curl_multi_remove_handle(multiOf(m_multi), easy);
    curl_easy_cleanup(easy);
}

int HTTPSocket::onSocket(void*, int fd, int what, void* self, void* watch)
{
    auto* socket = static_cast<HTTPSocket*>(self);
    auto* watched = static_cast<Watch*>(watch);
    if (what == CURL_POLL_REMOVE) {
        if (watched) {
            socket->m_watches.remove(fd);
            delete watched;
        }
        return 0;
    }
    if (!watched) {
        watched = new Watch(socket, fd);
        socket->m_watches.insert(fd, watched);
        curl_multi_assign(multiOf(socket->m_multi), fd, watched);
    }
    watched->read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    watched->write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
    return 0;
}

int HTTPSocket::onTimer(void*, long milliseconds, void* self)
{
    auto* socket = static_cast<HTTPSocket*>(self);
    if (milliseconds < 0)
        socket->m_curlTimer.stop();
    else
        socket->m_curlTimer.start(int(std::min<long>(milliseconds, std::numeric_limits<int>::max())));
    return 0;
}

void HTTPSocket::drive(int fd, int events)
{
    if (!m_multi)
        return;
    const quint64 request = m_request;
    // Bytes arrived, even if too few for libcurl to hand on a whole header line or body piece.
    if ((events & CURL_CSELECT_IN) && m_running)
        m_idle.start();
    int running = 0;
    curl_multi_socket_action(multiOf(m_multi), curl_socket_t(fd), events, &running);
    afterCurl(request);
}

void HTTPSocket::afterCurl(quint64 request)
{
    const auto same = [this, request] { return m_running && m_request == request && m_easy; };
    for (;;) {
        if (same() && !m_block.isEmpty()) {
            // The block is written and handed out after libcurl has returned: a handler may run
            // the event loop and so drive libcurl again. Blocks of this size go to the file in
            // one write, and the buffer's room is kept for the next, so nothing is allocated
            // per block.
            QByteArray block;
            block.swap(m_block);
            if (const Status written = m_save->write(block); !written) {
                fail(written.error());
                return;
            }
            const QPointer<HTTPSocket> alive(this);
            curl_off_t length = -1;
            curl_easy_getinfo(easyOf(m_easy), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            emit ReceiveProgress(m_received, std::max<qint64>(length, 0), block);
            if (!alive)
                return;
            block.resize(0);
            if (m_block.capacity() == 0)
                m_block.swap(block);
        }
        if (!same())
            return;
        if (!m_paused)
            break;
        // The block is out: libcurl hands over what it held back and reads on.
        m_paused = false;
        curl_easy_pause(easyOf(m_easy), CURLPAUSE_CONT);
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multiOf(m_multi), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy) {
            transferDone(message->data.result);
            return;
        }
    }
}

size_t HTTPSocket::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto* socket = static_cast<HTTPSocket*>(self);
    const size_t bytes = size * count;
    socket->m_idle.start();
    const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new response: a proxy's answer to CONNECT, an interim one, a redirect, or the last.
        socket->m_headers.clear();
        socket->m_headEnded = false;
        const QList<QByteArray> parts = line.split(' ');
        socket->m_reason = parts.mid(2).join(' ');
    } else if (line.isEmpty()) {
        socket->m_headEnded = true;
    } else if (socket->m_headEnded) {
        // A chunked body's trailer: it frames nothing and is no part of the head.
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        socket->m_headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return bytes;
}

size_t HTTPSocket::onBody(char* data, size_t size, size_t count, void* self)
{
    auto* socket = static_cast<HTTPSocket*>(self);
    const qint64 bytes = qint64(size * count);
    if (!socket->m_running)
        return 0;
    socket->m_idle.start();
    if (socket->m_bodyKind == Body::Unknown)
        socket->m_bodyKind = socket->bodyKind();
    if (socket->m_bodyKind == Body::Refused)
        return 0;
    if (socket->m_bodyKind == Body::Skipped) {
        socket->m_skipped += bytes;
        if (socket->m_skipped <= MaxReplyBytes)
            return size_t(bytes);
        socket->m_error = socket->describe(QStringLiteral("the redirect's answer is longer than %1 KiB").arg(MaxReplyBytes / 1024));
        return 0;
    }
    if (socket->m_save && socket->m_block.size() >= DownloadBufferBytes) {
        // libcurl reads on while the connection has bytes; a block's worth waits for the event
        // loop to hand it out, and the rest waits in libcurl, so memory stays bounded.
        socket->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    socket->m_received += bytes;
    if (!socket->m_save) {
        if (socket->m_body.size() + bytes > MaxReplyBytes) {
            socket->m_body.clear();
            socket->m_body.squeeze();
            socket->m_error = socket->describe(QStringLiteral("the answer is longer than %1 KiB").arg(MaxReplyBytes / 1024));
            return 0;
        }
        socket->m_body.append(data, qsizetype(bytes));
        return size_t(bytes);
    }
    if (socket->m_block.capacity() < DownloadBufferBytes + kDownloadRead)
        socket->m_block.reserve(DownloadBufferBytes + kDownloadRead);
    socket->m_block.append(data, qsizetype(bytes));
    return size_t(bytes);
}

// What becomes of the body now beginning: the one asked for is taken; a redirect's is read and
// dropped (libcurl names the next address only once it has ended), up to the reply cap; an
// error page's is not read at all.
HTTPSocket::Body HTTPSocket::bodyKind()
{
    long status = 0;
    curl_easy_getinfo(easyOf(m_easy), CURLINFO_RESPONSE_CODE, &status);
    m_status = int(status);
    if (isRedirect(status))
        return Body::Skipped;
    if (!isAnswer(status)) {
        m_error = outcome(CURLE_OK);
        return Body::Refused;
    }
    return Body::Taken;
}

void HTTPSocket::transferDone(int result)
{
    CURL* easy = easyOf(m_easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    m_status = int(status);
    char* location = nullptr;
    if (result == CURLE_OK && isRedirect(status) && curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
        const QString next = QString::fromUtf8(location);
        const QString scheme = schemeOf(next);
        if (m_redirects >= MaxRedirects)
            fail(describe(QStringLiteral("redirected more than %1 times").arg(MaxRedirects)));
        else if (schemeOf(m_url) == QLatin1String("https") && scheme != QLatin1String("https"))
            fail(describe(QStringLiteral("redirected to an address that is not secure: %1").arg(withoutLogin(next))));
        else if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
            fail(describe(QStringLiteral("redirected to an address that is not http or https: %1").arg(withoutLogin(next))));
        else if (++m_redirects; !start(next))
            fail(describe(QStringLiteral("the transfer could not be started")));
        return;
    }
    const QString failure = outcome(result);
    if (!failure.isEmpty()) {
        fail(failure);
        return;
    }
    stopTransfer();
    m_idle.stop();
    m_deadline.stop();
    finish();
}

// Why the transfer that libcurl ended with result failed, or "" when it is whole and a success.
QString HTTPSocket::outcome(int result) const
{
    if (!m_error.isEmpty())
        return m_error;
    CURL* easy = easyOf(m_easy);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const QString cut = length >= 0 ? QStringLiteral("the transfer was cut short: %1 of %2 bytes arrived").arg(m_received).arg(length)
                                    : QStringLiteral("the transfer was cut short: the connection closed after %1 bytes").arg(m_received);
    switch (result) {
    case CURLE_OK:
        break;
    case CURLE_PARTIAL_FILE:
        return describe(cut);
    case CURLE_FILESIZE_EXCEEDED:
        return describe(m_save ? QStringLiteral("the server announced a length no file can have")
                               : QStringLiteral("the answer is longer than %1 KiB").arg(MaxReplyBytes / 1024));
    default: {
        long proxyStatus = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
        if (proxyStatus == 407)
            return describe(QStringLiteral("the proxy asks for a log-in (407), which this program cannot give"));
        return describe(curlReason(result));
    }
    }
    if (m_status == 407)
        return describe(QStringLiteral("the proxy asks for a log-in (407), which this program cannot give"));
    if (!isAnswer(m_status))
        return describe(QStringLiteral("the server answered %1 %2").arg(m_status).arg(decodedText(m_reason)).trimmed());
    if (length >= 0 && length != m_received)
        return describe(cut);
    if (const QString unframed = framingProblem(length); !unframed.isEmpty())
        return describe(unframed);
    if (m_save && m_received == 0)
        return describe(QStringLiteral("the server sent no file (%1 %2)").arg(m_status).arg(decodedText(m_reason)).trimmed());
    return {};
}

// libcurl ends some answers as whole that it cannot know to be: it takes a body as framed by the
// close when a transfer coding stands beside the length, and, over TLS, it takes a close without
// the close alert as the end. It also reads only the last field of a name, and a length's leading
// digits, so fields that disagree frame the body in more than one way. Such an answer is refused;
// "" when the answer shows its own end.
QString HTTPSocket::framingProblem(qint64 length) const
{
    const QList<QByteArray> codings = fieldValues("Transfer-Encoding");
    if (!codings.isEmpty() && codings != QList<QByteArray>{"chunked"})
        return QStringLiteral("the server framed its answer with the transfer coding \"%1\", whose end cannot be told from a cut")
            .arg(QString::fromLatin1(codings.join(", ")));
    const QList<QByteArray> lengths = fieldValues("Content-Length");
    if (!lengths.isEmpty() && !codings.isEmpty())
        return QStringLiteral("the server gave both a length and the chunked coding, which frame the answer in two ways");
    const auto unreadable = [&lengths] {
        return QStringLiteral("the server announced a length that cannot be read: %1").arg(QString::fromLatin1(lengths.join(", ")));
    };
    QByteArray agreed;
    for (const QByteArray& value : lengths) {
        if (value.isEmpty() || !std::all_of(value.cbegin(), value.cend(), [](char c) { return c >= '0' && c <= '9'; }))
            return unreadable();
        if (agreed.isNull())
            agreed = value;
        else if (value != agreed)
            return QStringLiteral("the server announced lengths that differ: %1").arg(QString::fromLatin1(lengths.join(", ")));
    }
    bool read = false;
    if (!lengths.isEmpty() && (agreed.toLongLong(&read) != length || !read))
        return unreadable();
    long version = 0;
    curl_easy_getinfo(easyOf(m_easy), CURLINFO_HTTP_VERSION, &version);
    const char* scheme = nullptr;
    curl_easy_getinfo(easyOf(m_easy), CURLINFO_SCHEME, &scheme);
    const bool endsWithClose = length < 0 && codings.isEmpty() && version != CURL_HTTP_VERSION_2_0 && version != CURL_HTTP_VERSION_3;
    if (endsWithClose && scheme && qstricmp(scheme, "https") == 0)
        return QStringLiteral("the answer ended with the secure connection, which cannot be told from a cut");
    return {};
}

// Every value of the fields of that name in the latest head, each comma list split, trimmed, in
// lower case.
QList<QByteArray> HTTPSocket::fieldValues(QByteArrayView name) const
{
    QList<QByteArray> values;
    for (const auto& [field, value] : m_headers) {
        if (field.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& each : value.split(','))
            values.append(each.trimmed().toLower());
    }
    return values;
}

// libcurl's words for a failure, with no log-in in them. libcurl quotes a proxy's address whole
// when it cannot use it, and a log-in cut at a '#' reads to it as a host and a port, which it
// names: while a proxy's address holds a log-in, only libcurl's fixed words are given.
QString HTTPSocket::curlReason(int result) const
{
    const QString fixed = QString::fromUtf8(curl_easy_strerror(CURLcode(result)));
    const bool proxyLogin = std::any_of(std::begin(kProxyVariables), std::end(kProxyVariables),
                                        [](const char* name) { return qgetenv(name).contains('@'); });
    if (proxyLogin)
        return QStringLiteral("%1 (through the proxy set in the environment, whose address is not shown)").arg(fixed);
    if (!m_curlError[0])
        return fixed;
    return QString::fromUtf8(QByteArray(m_curlError).trimmed());
}

void HTTPSocket::Disconnect()
{
    if (m_running)
        fail(describe(QStringLiteral("the transfer was stopped")));
}

void HTTPSocket::fail(const QString& message)
{
    if (m_error.isEmpty())
        m_error = message;
    if (!m_running)
        return;
    m_idle.stop();
    m_deadline.stop();
    stopTransfer();
    finish();
}

void HTTPSocket::finish()
{
    m_running = false;
    m_block.clear();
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
        save->cancel();   // the name keeps what it had
        emit Error(m_error);
        return;
    }
    emit DownloadComplete(m_address, m_status, m_headers, m_file);
}
