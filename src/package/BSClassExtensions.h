#pragma once

#include "platform/BinaryStream.h"
#include "platform/FolderItem.h"

#include <QString>

// Writers of the package's compound fields. Both use the stream's byte order as it is set.
namespace BSClassExtensions {
// Year, month, day, hour, minute and second, each as a 16-bit integer.
void WriteDate(BinaryStream& stream, const Date& when);
// The text's UTF-8 byte count as a 32-bit integer, then those bytes; no terminator.
void writeMXIString(BinaryStream& stream, const QString& text);
} // namespace BSClassExtensions
