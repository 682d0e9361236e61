#pragma once

#include "platform/FolderItem.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>

class QEventLoop;
class QSocketNotifier;
namespace FileIO { class Writer; }

using HTTPHeaders = QList<QPair<QByteArray, QByteArray>>;

// The HTTP client: a GET that waits for the whole response while the event loop keeps running,
// and a GET that streams the response into a file. Either gives up after a number of seconds in
// which nothing new arrives, and, when a deadline is set, when the whole response has not arrived
// that many seconds after the request.
//
// Built on libcurl, driven from Qt's event loop (a notifier per socket, a timer for curl's
// time-outs), so nothing ever blocks the thread. libcurl does the protocol: framing, TLS, proxies
// from the environment. A response is whole or it is a failure: a body cut short, however it was
// framed, fails, and so does one whose framing fields disagree; only a 200 carries a body that
// counts; redirects are followed here, never from https to http, at most MaxRedirects. No message
// quotes a log-in from the server's or a proxy's address.
class HTTPSocket : public QObject {
    Q_OBJECT
public:
    explicit HTTPSocket(QObject* parent = nullptr);
    ~HTTPSocket() override;

    // The longest body the waiting GET takes: it holds the body in memory. A longer one, whether
    // announced or streaming in, stops the transfer at once and fails the request.
    static constexpr qint64 MaxReplyBytes = 64 * 1024;
    // A download's bytes go to the file and to ReceiveProgress in blocks of about this size;
    // libcurl holds back what follows until a block is out, so memory stays flat whatever the
    // size of the file.
    static constexpr qint64 DownloadBufferBytes = 256 * 1024;
    // Redirects followed for one request before it fails.
    static constexpr int MaxRedirects = 10;

    // Returns when the response has ended, failed or stayed silent for timeoutSeconds: the body
    // received as text (UTF-8 when valid, else Latin-1), "" when nothing was or it was too long.
    // HTTPStatusCode and ErrorMessage tell how it ended.
    QString Get(const QString& address, int timeoutSeconds);

    // Starts a download into file and returns at once. ReceiveProgress follows each block, then
    // either DownloadComplete or Error, once. The body goes through the writer and takes file's
    // name only when it is complete, non-empty and the status a success; on any failure the name
    // keeps what it had.
    void Get(const QString& address, const FolderItem& file, int timeoutSeconds);

    // Seconds from the request within which the whole response must arrive; 0, the default: no
    // limit. Applies to the requests started after it is set.
    void setDeadlineSeconds(int seconds) { m_deadlineSeconds = seconds; }

    // Stops the request under way; a download then ends with Error.
    void Disconnect();
    bool IsConnected() const { return m_running; }

    int HTTPStatusCode() const { return m_status; }      // of the last response; 0 when none came
    QString ErrorMessage() const { return m_error; }      // why the last request failed; "" when it did not

    // The authorities (PEM) that https servers are checked against instead of the system's; an
    // empty one: the system's again. For tests, whose servers have certificates of their own.
    static void setTrustedAuthorities(const QByteArray& pem);

signals:
    // totalBytes: the length the server announced, 0 when it gave none.
    void ReceiveProgress(qint64 bytesReceived, qint64 totalBytes, const QByteArray& newData);
    void DownloadComplete(const QString& url, int httpStatus, const HTTPHeaders& headers, const FolderItem& file);
    void Error(const QString& message);

private:
    struct Watch;
    // libcurl's callbacks: they only take bytes and note what happened; every event is emitted
    // after libcurl has returned, so a handler may do anything, the event loop included.
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static int onSocket(void* easy, int fd, int what, void* self, void* watch);
    static int onTimer(void* multi, long milliseconds, void* self);

    void begin(const QString& address, int timeoutSeconds);
    bool start(const QString& url);
    void drive(int fd, int events);
    void afterCurl(quint64 request);
    void transferDone(int result);
    QString outcome(int result) const;
    QString framingProblem(qint64 length) const;
    QList<QByteArray> fieldValues(QByteArrayView name) const;   // of the latest head, comma lists split
    QString curlReason(int result) const;
    enum class Body { Unknown, Taken, Skipped, Refused };
    Body bodyKind();
    void fail(const QString& message);
    void finish();
    void stopTransfer();
    QString describe(const QString& what) const;

    void* m_multi = nullptr;             // CURLM
    void* m_easy = nullptr;              // CURL, while a transfer runs
    QTimer m_curlTimer;
    QHash<int, Watch*> m_watches;
    char m_curlError[256] = {};

    QTimer m_idle;
    int m_timeoutSeconds = 0;
    QTimer m_deadline;
    int m_deadlineSeconds = 0;
    QString m_address;
    QString m_url;                       // where the request now goes, after any redirects
    int m_redirects = 0;
    Body m_bodyKind = Body::Unknown;     // what becomes of the body of the response now arriving
    qint64 m_skipped = 0;                // bytes of a redirect's body, read and dropped
    int m_status = 0;
    QByteArray m_reason;
    HTTPHeaders m_headers;               // of the latest response, its trailer left out
    bool m_headEnded = false;            // the latest response's head is over: what follows is a trailer
    QString m_error;
    bool m_running = false;
    quint64 m_request = 0;               // counts requests, so a late event finds its own
    QPointer<QEventLoop> m_wait;         // the waiting GET's loop

    QByteArray m_body;                   // the waiting GET's response
    std::unique_ptr<FileIO::Writer> m_save;   // the download's new file while it runs
    FolderItem m_file;
    qint64 m_received = 0;
    QByteArray m_block;                  // received, not yet written nor handed to ReceiveProgress
    bool m_paused = false;               // libcurl holds the next bytes until m_block is out
};
