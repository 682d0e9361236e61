#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

using HTTPHeaders = QList<QPair<QByteArray, QByteArray>>;

// One HTTP/1.1 response read from the bytes of its connection as they arrive: the status line and
// header fields, then the body, whose end it finds by the framing the header gives. A body of a
// Content-Length ends with that many bytes, a chunked body with its last chunk and trailer, any
// other with the connection. Knowing where the body ends is what tells a whole answer from one cut
// short, so the framing is read here rather than trusted to a library that may take a close as the
// end of a body it announced longer.
class HTTPResponse final {
public:
    // Takes the body's bytes as they are decoded; false stops the reading.
    using BodySink = std::function<bool(QByteArrayView)>;

    // The longest header taken: status line, fields and chunk trailers together.
    static constexpr qsizetype MaxHeadBytes = 64 * 1024;

    // Takes bytes from the front of data: while the header is incomplete, no more than reach its
    // end, so the caller sees the header before any of the body; after it, body bytes, which go to
    // body. Returns how many it took, or -1 when the response is malformed (error() says how).
    // Once the response is complete, further bytes are taken and ignored.
    qsizetype feed(QByteArrayView data, const BodySink& body);

    // The connection has ended: true when that ends the response whole (a body framed by the
    // close), false when the response is cut short.
    bool closed();

    bool headDone() const { return m_stage != Stage::Head; }
    bool complete() const { return m_stage == Stage::Done; }
    int status() const { return m_status; }
    QByteArray reason() const { return m_reason; }
    const HTTPHeaders& headers() const { return m_headers; }
    // The field's value (the first of that name, letter case ignored), or a null array.
    QByteArray header(QByteArrayView name) const;
    // The body's length as the header gave it; -1 when it gave none.
    qint64 announcedLength() const { return m_framing == Framing::Length ? m_length : -1; }
    bool chunked() const { return m_framing == Framing::Chunked; }
    qint64 bodyReceived() const { return m_received; }
    QString error() const { return m_error; }

private:
    enum class Stage { Head, Body, Done };
    enum class Framing { None, Length, Chunked, Close };
    enum class Chunk { Size, Data, DataEnd, Trailer };

    qsizetype feedHead(QByteArrayView data);
    bool parseHead();
    qsizetype feedChunked(QByteArrayView data, const BodySink& body);
    bool takeLine(QByteArrayView data, qsizetype& used, QByteArray& line);
    qsizetype fail(const QString& why);

    Stage m_stage = Stage::Head;
    Framing m_framing = Framing::None;
    Chunk m_chunk = Chunk::Size;
    QByteArray m_head;          // the header as far as it has arrived
    QByteArray m_line;          // a chunk's size line or a trailer line as far as it has arrived
    qsizetype m_trailerBytes = 0;
    int m_status = 0;
    QByteArray m_reason;
    HTTPHeaders m_headers;
    qint64 m_length = -1;       // Content-Length
    qint64 m_left = 0;          // bytes still due: of the Content-Length, or of the current chunk
    qint64 m_received = 0;      // body bytes taken
    QString m_error;
};
