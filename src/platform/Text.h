#pragma once

#include <QString>

// Names and texts compare without regard to letter case, as the Mac's file system and the
// program's rules do.
inline bool sameText(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}
