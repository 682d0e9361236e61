#pragma once

#include "platform/FolderItem.h"
#include "updates/HTTPResponse.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <memory>

class QEventLoop;
class QTcpSocket;
namespace FileIO { class Writer; }

// The HTTP client: a GET that waits for the whole response while the event loop keeps running,
// and a GET that streams the response into a file. Either gives up after a number of seconds in
// which nothing new arrives, and, when a deadline is set, when the whole response has not arrived
// that many seconds after the request.
//
// A response is whole or it is a failure: its body must reach the Content-Length the server gave,
// a chunked body must end with its last chunk, and only a body the server framed by nothing else
// may end with the connection. The client reads the framing itself (HTTPResponse) over a plain
// or TLS socket, one request a connection, and follows redirects, never from https to http.
class HTTPSocket : public QObject {
    Q_OBJECT
public:
    explicit HTTPSocket(QObject* parent = nullptr);
    ~HTTPSocket() override;

    // The longest body the waiting GET takes: it holds the body in memory. A longer one, whether
    // announced or streaming in, stops the transfer at once and fails the request.
    static constexpr qint64 MaxReplyBytes = 64 * 1024;
    // The most of a download held in memory at once, received and not yet written: the
    // connection's read buffer. Memory stays flat whatever the size of the file.
    static constexpr qint64 DownloadBufferBytes = 1024 * 1024;
    // Redirects followed for one request before it fails.
    static constexpr int MaxRedirects = 10;

    // Returns when the response has ended, failed or stayed silent for timeoutSeconds: the body
    // received as text (UTF-8 when valid, else Latin-1), "" when nothing was or it was too long.
    // HTTPStatusCode and ErrorMessage tell how it ended.
    QString Get(const QString& address, int timeoutSeconds);

    // Starts a download into file and returns at once. ReceiveProgress follows each block, then
    // either DownloadComplete or Error, once. The body goes to a new hidden file beside file and
    // takes file's name only when it is complete and the status a success. Whatever stands at
    // the name (a file, a link, a pipe) is replaced then, never written through, and left alone
    // when the download fails.
    void Get(const QString& address, const FolderItem& file, int timeoutSeconds);

    // Seconds from the request within which the whole response must arrive; 0, the default: no
    // limit. Applies to the requests started after it is set.
    void setDeadlineSeconds(int seconds) { m_deadlineSeconds = seconds; }

    // Stops the request under way; a download then ends with Error.
    void Disconnect();
    bool IsConnected() const { return m_running; }

    int HTTPStatusCode() const { return m_status; }      // of the last response; 0 when none came
    QString ErrorMessage() const { return m_error; }      // why the last request failed; "" when it did not

signals:
    // totalBytes: the length the server announced, 0 when it gave none.
    void ReceiveProgress(qint64 bytesReceived, qint64 totalBytes, const QByteArray& newData);
    void DownloadComplete(const QString& url, int httpStatus, const HTTPHeaders& headers, const FolderItem& file);
    void Error(const QString& message);

private:
    void begin(const QString& address, int timeoutSeconds);
    void connectTo(const QUrl& url);
    void sendRequest();
    void readable();
    void socketFailed(QAbstractSocket::SocketError error);
    void connectionEnded();
    bool headArrived();
    bool bodyArrived(QByteArrayView bytes);
    void complete();
    void fail(const QString& message);
    void finish();
    void tooLong();
    void dropSocket();
    QString describe(const QString& what) const;

    QTimer m_idle;
    int m_timeoutSeconds = 0;
    QTimer m_deadline;
    int m_deadlineSeconds = 0;
    QString m_address;
    QUrl m_url;                          // where the request now goes, after any redirects
    int m_redirects = 0;
    int m_status = 0;
    QString m_error;
    bool m_running = false;
    quint64 m_request = 0;               // counts requests, so a late event finds its own

    QPointer<QTcpSocket> m_socket;
    HTTPResponse m_response;
    QByteArray m_block;                  // a block read from the connection
    bool m_reading = false;              // the block is being handed out
    QPointer<QEventLoop> m_wait;         // the waiting GET's loop

    QByteArray m_body;                   // the waiting GET's response
    std::unique_ptr<FileIO::Writer> m_save;   // the download's new file while it runs
    FolderItem m_file;
    qint64 m_received = 0;
};
