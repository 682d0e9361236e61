/*
 * Parses one HTTP/1.1 response as its bytes arrive. feed() routes bytes by stage: feedHead gathers
 * the header up to its blank line, and parseHead reads the status line and fields and picks the
 * framing. After that, feed counts a Length or Close body itself and hands a chunked one to
 * feedChunked, a small state machine that reads size and trailer lines through takeLine. Errors
 * stick: fail keeps the first message, and every later feed returns -1. Only closed() turns a body
 * framed by the close into a finished one.
 */
#include "updates/HTTPResponse.h"

#include <algorithm>

namespace {

// Far beyond any real body, and small enough that counting bytes never overflows.
constexpr qint64 kLargestLength = qint64(1) << 60;

// Spaces and tabs come off both ends, but a CR only off the end, where a line's CR LF leaves it.
QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.chop(1);
    return text;
}

// A number in the given base, digits only (no sign, prefix or space); -1 when it is none or too large.
qint64 number(QByteArrayView digits, int base)
{
    if (digits.isEmpty())
        return -1;
    qint64 value = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return -1;
        // Each digit shifts the value by the base: "1a" in base 16 gives 1, then 1*16+10 = 26.
        value = value * base + digit;
        if (value > kLargestLength)
            return -1;
    }
    return value;
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray HTTPResponse::header(QByteArrayView name) const
{
    for (const auto& [field, value] : m_headers)
        if (sameName(field, name))
            return value;
    return {};
}

qsizetype HTTPResponse::fail(const QString& why)
{
    if (m_error.isEmpty())
        m_error = why;
    return -1;
}

qsizetype HTTPResponse::feed(QByteArrayView data, const BodySink& body)
{
    if (!m_error.isEmpty())
        return -1;
    if (m_stage == Stage::Head)
        return feedHead(data);
    if (m_stage == Stage::Done)
        return data.size();
    if (m_framing == Framing::Chunked)
        return feedChunked(data, body);

    // A Length body takes no more than is still due: with 10 bytes due and 25 fed, take is 10, the
    // stage becomes Done, and all 25 count as taken. Any other framing takes everything.
    const qsizetype take = m_framing == Framing::Length ? qsizetype(std::min<qint64>(data.size(), m_left)) : data.size();
    m_received += take;
    if (m_framing == Framing::Length) {
        m_left -= take;
        if (m_left == 0)
            m_stage = Stage::Done;
    }
    // A sink that refuses stops the reading, and the caller learns only how many bytes were taken.
    if (take > 0 && !body(data.first(take)))
        return take;
    // Bytes after a body of announced length belong to no answer; the connection ends anyway.
    return m_stage == Stage::Done ? data.size() : take;
}

qsizetype HTTPResponse::feedHead(QByteArrayView data)
{
    // The header ends with an empty line; a bare LF is taken for CR LF, as servers send both.
    auto at = [&](qsizetype i) -> char {
        if (i >= 0)
            return data.at(i);
        return m_head.size() + i >= 0 ? m_head.at(m_head.size() + i) : '\0';
    };
    qsizetype end = -1;
    for (qsizetype i = 0; i < data.size() && end < 0; ++i) {
        // With the header so far ending in CR LF CR and data starting with LF, at i=0 at(-1) is CR
        // and at(-2) is LF, so the header ends after one byte.
        if (data.at(i) == '\n' && (at(i - 1) == '\n' || (at(i - 1) == '\r' && at(i - 2) == '\n')))
            end = i + 1;
    }
    const qsizetype take = end < 0 ? data.size() : end;
    // The cap covers the header as gathered over all feeds, and it is checked before the bytes are
    // kept.
    if (m_head.size() + take > MaxHeadBytes)
        return fail(QStringLiteral("the answer's header is longer than %1 KiB").arg(MaxHeadBytes / 1024));
    m_head.append(data.first(take));
    // After an interim answer, parseHead leaves the stage at Head, so the next feed starts the
    // real header afresh.
    if (end >= 0 && !parseHead())
        return -1;
    return take;
}

bool HTTPResponse::parseHead()
{
    const QByteArray head = std::exchange(m_head, QByteArray());
    QList<QByteArrayView> lines;
    for (qsizetype from = 0; from < head.size();) {
        qsizetype to = head.indexOf('\n', from);
        if (to < 0)
            to = head.size();
        QByteArrayView line = QByteArrayView(head).sliced(from, to - from);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(line);
        from = to + 1;
    }
    // Empty lines before the status line are passed over.
    qsizetype first = 0;
    while (first < lines.size() && lines.at(first).isEmpty())
        ++first;
    const QByteArrayView statusLine = first < lines.size() ? lines.at(first) : QByteArrayView();
    // "HTTP/1.1 200 OK": the version, a space, three digits, then the reason, which may be empty.
    const qsizetype space = statusLine.indexOf(' ');
    // Takes up to three characters after the first space. "HTTP/1.1 200 OK" gives space 8, code
    // "200" and afterCode 12, which is a space, so the reason is "OK". "HTTP/1.1 2000" fails
    // because a '0' stands at 12, and a line with no space has no code and fails.
    const QByteArrayView code = space < 0 ? QByteArrayView() : statusLine.sliced(space + 1).first(std::min<qsizetype>(3, statusLine.size() - space - 1));
    const qint64 status = code.size() == 3 ? number(code, 10) : -1;
    const qsizetype afterCode = space + 4;
    if (!statusLine.startsWith("HTTP/") || status < 100 || status > 999
        || (afterCode < statusLine.size() && statusLine.at(afterCode) != ' ')) {
        m_error = QStringLiteral("the server's answer is not HTTP");
        return false;
    }
    m_status = int(status);
    m_reason = afterCode < statusLine.size() ? trimmed(statusLine.sliced(afterCode + 1)).toByteArray() : QByteArray();
    m_headers.clear();
    for (qsizetype i = first + 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines.at(i);
        if (line.isEmpty())
            break;
        if ((line.front() == ' ' || line.front() == '\t') && !m_headers.isEmpty()) {
            // A field folded onto the next line goes on after a space.
            m_headers.last().second += ' ' + trimmed(line).toByteArray();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;   // not a field; browsers pass over such lines too
        m_headers.append({trimmed(line.first(colon)).toByteArray(), trimmed(line.sliced(colon + 1)).toByteArray()});
    }

    if (m_status < 200) {
        if (m_status == 101) {
            m_error = QStringLiteral("the server switched to another protocol");
            return false;
        }
        // An interim answer ("100 Continue"): the real one follows.
        m_headers.clear();
        m_status = 0;
        m_reason.clear();
        return true;
    }

    m_stage = Stage::Body;
    QByteArray codings;
    QList<QByteArray> lengths;
    // Repeated Transfer-Encoding fields join into one comma list, and every Content-Length value,
    // listed or repeated, is kept for the check below.
    for (const auto& [field, value] : std::as_const(m_headers)) {
        if (sameName(field, "Transfer-Encoding"))
            codings += (codings.isEmpty() ? "" : ",") + value;
        else if (sameName(field, "Content-Length"))
            for (const QByteArray& each : value.split(','))
                lengths.append(trimmed(each).toByteArray());
    }
    if (m_status == 204 || m_status == 304) {
        m_framing = Framing::None;
        m_stage = Stage::Done;
    } else if (!codings.isEmpty()) {
        // Chunked framing only when chunked is the last coding; otherwise the close ends the body.
        const QByteArrayView last = trimmed(QByteArrayView(codings).sliced(codings.lastIndexOf(',') + 1));
        m_framing = sameName(last, "chunked") ? Framing::Chunked : Framing::Close;
    } else if (!lengths.isEmpty()) {
        m_length = number(lengths.constFirst(), 10);
        for (const QByteArray& each : std::as_const(lengths)) {
            // Every value must read as the first does: "10, 10" frames 10 bytes, while "10, 12" or
            // an unreadable first value fails.
            if (m_length < 0 || number(each, 10) != m_length) {
                m_error = QStringLiteral("the server's answer gives no usable Content-Length");
                return false;
            }
        }
        m_framing = Framing::Length;
        m_left = m_length;
        if (m_left == 0)
            m_stage = Stage::Done;
    } else {
        m_framing = Framing::Close;
    }
    return true;
}

// m_line persists across feeds, so the line grows until its LF arrives. The result is false both
// when the line is still incomplete (no error) and when it breaks the cap, which also counts the
// trailer lines read so far.
bool HTTPResponse::takeLine(QByteArrayView data, qsizetype& used, QByteArray& line)
{
    const qsizetype end = data.indexOf('\n', used);
    const qsizetype stop = end < 0 ? data.size() : end;
    line.append(data.sliced(used, stop - used));
    used = end < 0 ? data.size() : end + 1;
    if (line.size() + m_trailerBytes > MaxHeadBytes) {
        fail(QStringLiteral("the answer's chunk lines are longer than %1 KiB").arg(MaxHeadBytes / 1024));
        return false;
    }
    if (end < 0)
        return false;
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

qsizetype HTTPResponse::feedChunked(QByteArrayView data, const BodySink& body)
{
    qsizetype used = 0;
    while (used < data.size() && m_stage == Stage::Body) {
        if (m_chunk == Chunk::Data) {
            const qsizetype take = qsizetype(std::min<qint64>(m_left, data.size() - used));
            m_left -= take;
            m_received += take;
            if (m_left == 0)
                m_chunk = Chunk::DataEnd;
            const QByteArrayView bytes = data.sliced(used, take);
            used += take;
            // A sink that refuses stops here, with the bytes it was offered counted as taken.
            if (!body(bytes))
                return used;
            continue;
        }
        if (!takeLine(data, used, m_line)) {
            if (!m_error.isEmpty())
                return -1;
            continue;   // the line goes on in the next bytes
        }
        const QByteArray line = std::exchange(m_line, QByteArray());
        switch (m_chunk) {
        case Chunk::Size: {
            // "1a2b; name=value": the size in hex, then any extensions.
            const qsizetype semicolon = line.indexOf(';');
            // "1a; name=value" keeps "1a", which reads as 26; a size that does not read fails.
            const qint64 size = number(trimmed(QByteArrayView(line).first(semicolon < 0 ? line.size() : semicolon)), 16);
            if (size < 0)
                return fail(QStringLiteral("the server's answer has a malformed chunk size"));
            m_left = size;
            // A zero size is the last chunk, and its trailer follows.
            m_chunk = size == 0 ? Chunk::Trailer : Chunk::Data;
            break;
        }
        case Chunk::DataEnd:
            if (!line.isEmpty())
                return fail(QStringLiteral("a chunk of the server's answer is longer than its size"));
            m_chunk = Chunk::Size;
            break;
        case Chunk::Trailer:
            // Trailer fields are read past; an empty line ends the body.
            m_trailerBytes += line.size();
            if (line.isEmpty())
                m_stage = Stage::Done;
            break;
        case Chunk::Data:
            break;
        }
    }
    return m_stage == Stage::Done ? data.size() : used;
}

// Only a Close body still in progress becomes whole here. A header not yet ended, a Length body
// with bytes still due or an unfinished chunked body stays incomplete and gives false.
bool HTTPResponse::closed()
{
    if (m_stage == Stage::Body && m_framing == Framing::Close)
        m_stage = Stage::Done;
    return m_stage == Stage::Done;
}
