#include "package/BSClassExtensions.h"

#include <QtEndian>

namespace BSClassExtensions {
void WriteDate(BinaryStream& stream, const Date& when)
{
    // The six fields in one write: a package holds a date for every member.
    char bytes[12];
    const int fields[] = {when.Year, when.Month, when.Day, when.Hour, when.Minute, when.Second};
    for (int i = 0; i < 6; ++i) {
        if (stream.LittleEndian)
            qToLittleEndian(qint16(fields[i]), bytes + 2 * i);
        else
            qToBigEndian(qint16(fields[i]), bytes + 2 * i);
    }
    stream.Write(QByteArray(bytes, sizeof bytes));
}

void writeMXIString(BinaryStream& stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    stream.WriteLong(qint32(bytes.size()));
    stream.Write(bytes);
}
} // namespace BSClassExtensions
