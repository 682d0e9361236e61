/*
 * A package is read from two little-endian header words, which must be 3 and 1, followed by
 * members up to the last byte. Each member holds a counted name, a date of 16-bit fields, a 4-byte
 * type, a 4-byte creator and zlib slices, each slice preceded by its plain and compressed sizes.
 * Two zero words end a member. Cursor only reads forward through a reference to the package, and
 * its reads fail without moving on short input. Every error is returned as text that names the
 * member and the byte offset.
 */
#include "MxpReader.h"

#include <zlib.h>

namespace MxpReader {
namespace {

class Cursor final {
public:
    explicit Cursor(const QByteArray& bytes) : m_bytes(bytes) {}

    qsizetype offset() const { return m_offset; }
    bool atEnd() const { return m_offset == m_bytes.size(); }
    qsizetype left() const { return m_bytes.size() - m_offset; }

    bool int32(qint32& value)
    {
        if (left() < 4)
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.constData() + m_offset);
        // Little-endian: the bytes 03 00 00 00 read as 3, and FF FF FF FF read as -1 after the
        // cast.
        value = qint32(quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
        m_offset += 4;
        return true;
    }

    bool int16(int& value)
    {
        if (left() < 2)
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.constData() + m_offset);
        // The qint16 cast keeps the sign, so the bytes FF FF give -1.
        value = int(qint16(quint16(p[0] | p[1] << 8)));
        m_offset += 2;
        return true;
    }

    bool bytes(qint64 count, QByteArray& value)
    {
        // A negative count is refused before it could be compared with left().
        if (count < 0 || left() < count)
            return false;
        value = m_bytes.mid(m_offset, count);
        m_offset += count;
        return true;
    }

private:
    // Only a reference is held, so the bytes must outlive the Cursor; in parse, the package does.
    const QByteArray& m_bytes;
    qsizetype m_offset = 0;
};

QString at(const Cursor& cursor, const QString& what)
{
    // Since failed reads do not advance, the offset given is where the short read began.
    return QStringLiteral("%1 at byte %2").arg(what).arg(cursor.offset());
}

} // namespace

std::expected<QList<Member>, QString> parse(const QByteArray& package)
{
    Cursor in(package);
    qint32 first = 0, second = 0;
    if (!in.int32(first) || !in.int32(second))
        return std::unexpected(at(in, QStringLiteral("the header is cut short")));
    if (first != 3 || second != 1)
        return std::unexpected(QStringLiteral("the header words are %1 and %2, not 3 and 1").arg(first).arg(second));

    QList<Member> members;
    while (!in.atEnd()) {
        Member member;
        const QString which = QStringLiteral("member %1").arg(members.size() + 1);
        qint32 nameLength = 0;
        if (!in.int32(nameLength))
            return std::unexpected(at(in, which + QStringLiteral(": the name length is cut short")));
        if (nameLength < 0 || !in.bytes(nameLength, member.name))
            return std::unexpected(at(in, which + QStringLiteral(": a name of %1 bytes does not fit").arg(nameLength)));
        // One 16-bit value is read for each element of member.date.
        for (int& field : member.date)
            if (!in.int16(field))
                return std::unexpected(at(in, which + QStringLiteral(": the date is cut short")));
        if (!in.bytes(4, member.type) || !in.bytes(4, member.creator))
            return std::unexpected(at(in, which + QStringLiteral(": the type and creator are cut short")));

        for (;;) {
            qint32 size = 0, compressed = 0;
            if (!in.int32(size) || !in.int32(compressed))
                return std::unexpected(at(in, which + QStringLiteral(": no end-of-member words")));
            // A zero plain size ends the member, and then the compressed word must be zero too.
            if (size == 0) {
                if (compressed != 0)
                    return std::unexpected(at(in, which + QStringLiteral(": the second end-of-member word is %1").arg(compressed)));
                break;
            }
            // A slice inflates to at most 1024 bytes; a size outside that range is refused before
            // any buffer is made.
            if (size < 0 || size > 1024)
                return std::unexpected(at(in, which + QStringLiteral(": a slice of %1 bytes").arg(size)));
            QByteArray data;
            // A slice needs at least one compressed byte, all of them still in the package.
            if (compressed <= 0 || !in.bytes(compressed, data))
                return std::unexpected(at(in, which + QStringLiteral(": %1 compressed bytes do not fit").arg(compressed)));
            QByteArray plain(size, '\0');
            // The buffer holds exactly the declared size, so a stream that inflates to more does
            // not return Z_OK. uncompress2 reports in used how many input bytes its stream took.
            uLongf plainLength = uLongf(size);
            uLong used = uLong(data.size());
            const int result = ::uncompress2(reinterpret_cast<Bytef*>(plain.data()), &plainLength,
                                             reinterpret_cast<const Bytef*>(data.constData()), &used);
            if (result != Z_OK)
                return std::unexpected(at(in, which + QStringLiteral(": the slice does not inflate (zlib %1)").arg(result)));
            if (plainLength != uLongf(size))
                return std::unexpected(at(in, which + QStringLiteral(": the slice inflates to %1 bytes, not %2").arg(plainLength).arg(size)));
            // Bytes after the end of the zlib stream count as an error rather than being skipped.
            if (used != uLong(data.size()))
                return std::unexpected(at(in, which + QStringLiteral(": %1 bytes follow the slice's zlib stream").arg(data.size() - qsizetype(used))));
            // The three lists grow together, so one index gives a slice's size, its compressed
            // bytes and its inflated bytes.
            member.sliceSizes.append(size);
            member.slices.append(data);
            member.content.append(plain);
        }
        members.append(member);
    }
    return members;
}

} // namespace MxpReader
