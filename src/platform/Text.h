#pragma once

#include <QByteArrayView>
#include <QString>

// Names and texts compare without regard to letter case, as the Mac's file system and the
// program's rules do.
inline bool sameText(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

// Bytes from outside (a settings file from another system, a server's reply) as text: UTF-8 when
// they are valid UTF-8, else Latin-1, which takes any byte, so nothing is lost or replaced.
inline QString decodedText(QByteArrayView bytes)
{
    return bytes.isValidUtf8() ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}
