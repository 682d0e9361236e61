#pragma once

#include "platform/FolderItem.h"

#include <QByteArray>
#include <QString>

// The settings and the values of the package being built, for the whole run.
namespace OrluGlobals {
inline QByteArray ServerModel;   // carried through the preferences file only, as its bytes
inline QString gDescription;     // description of the behaviour being packaged
inline QString gAuthorName;      // the extension author's name
inline FolderItem gConfigFold;   // Configuration folder of the chosen version (nil until a scan)
inline QString gDWVer;           // chosen Dreamweaver version: a row text of the version menu
inline QString gFolder;          // sub-menu path: empty, or ends in "/"
inline QString gRenameAs;        // display name of the behaviour being packaged
inline QString gLicense;         // licence-agreement text of every package

// Strips every character of set from both ends of text, the set walked once.
QString trim(QString text, const QString& set);

// The second argument when condition holds, else the third.
inline QString iif(bool condition, const QString& whenTrue, const QString& whenFalse)
{
    return condition ? whenTrue : whenFalse;
}
} // namespace OrluGlobals
