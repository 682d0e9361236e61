#include "package/BSClassExtensions.h"

namespace BSClassExtensions {
void WriteDate(BinaryStream& stream, const Date& when)
{
    for (const int field : {when.Year, when.Month, when.Day, when.Hour, when.Minute, when.Second})
        stream.WriteShort(qint16(field));
}

void writeMXIString(BinaryStream& stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    stream.WriteLong(qint32(bytes.size()));
    stream.Write(bytes);
}
} // namespace BSClassExtensions
