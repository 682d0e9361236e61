#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <functional>
#include <memory>

class QTcpSocket;

// An HTTP/1.1 server on 127.0.0.1 for the update tests. It answers each request target from a
// table, sends the body in timed blocks (or chunks) when asked, and closes the connection a
// pause after each answer.
// Every answer is finite, so the server stops by itself.
class LoopbackServer final : public QObject {
    Q_OBJECT
public:
    struct Answer {
        QByteArray status = "200 OK";
        QByteArray body;
        int blockSize = 0;              // > 0: the body goes out in blocks of this size, pauseMs apart
        int pauseMs = 20;
        int stopAfterBlocks = -1;       // >= 0: that many blocks, then silence with the connection open
        qint64 announcedLength = -1;    // the Content-Length sent, or the size a lone chunk gives; -1: the body's size
        bool sendLength = true;         // false: no Content-Length, the body ends when the connection does
        bool chunked = false;           // chunked encoding, no Content-Length: one chunk a block, then the last chunk
        bool lastChunk = true;          // false: the connection closes where the last chunk was due
        int repeat = 1;                 // the body goes out this many times over, as one long answer
        bool silent = false;            // reads the request and never answers
        QByteArray headers = {};        // further header lines, each ending in CRLF
        bool closeNotify = true;        // false: over TLS, the connection ends without the close alert
        QByteArray trailer = {};        // chunked: fields after the last chunk, each ending in CRLF
        bool raw = false;               // the body is the whole answer, status line and head included
    };

    LoopbackServer();
    // Speaks TLS with this certificate and private key (PEM); address() is then an https one.
    LoopbackServer(const QByteArray& certificate, const QByteArray& key);
    QString address() const;
    void setAnswer(const QByteArray& target, const Answer& answer) { m_answers.insert(target, answer); }

    QList<QByteArray> requests;         // request targets, in order of arrival
    int closedByClient = 0;             // connections the client closed before the answer ended
    std::function<void(const QByteArray& target)> onRequest;
    std::function<void(const QByteArray& target, int blocksSent)> onBlock;

    // An address on which nothing listens.
    static QString deadAddress();

private:
    void accept();
    void read(QTcpSocket* socket);
    void send(QPointer<QTcpSocket> socket, const QByteArray& target, const Answer& answer, qint64 offset, int blocks);

    std::unique_ptr<QTcpServer> m_server;
    bool m_secure = false;
    QHash<QByteArray, Answer> m_answers;
};
