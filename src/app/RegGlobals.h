#pragma once

#include "platform/BinaryStream.h"
#include "platform/FolderItem.h"
#include "platform/Status.h"

#include <QString>

// The preferences file: author, version, server model and licence, read at start, written on
// Preferences OK and at every quit.
namespace RegGlobals {
FolderItem getPrefFile();
void readprefs();
// Writes the file whole, or keeps the old one and says why, naming the file or folder.
Status saveprefs();
// The file's name for an executable's name: up to and including its last ".", then "pref".
QString prefFileName(const QString& executableName);
} // namespace RegGlobals

namespace AppGlobals {
void readMyPrefs(BinaryStream& stream);
void saveMyPrefs(BinaryStream& stream);
} // namespace AppGlobals
