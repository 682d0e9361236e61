#pragma once

#include "platform/FolderItem.h"

#include <QString>

namespace FolderItemExtensions {
// The characters of the item's name after its last "."; empty without a dot or after a final one.
QString extension(const FolderItem& item);
// The characters of the item's name before its last ".".
QString prefix(const FolderItem& item);
// The install destination of a packaged file, as the installation file names it.
QString toMMConfig(const FolderItem& item);
} // namespace FolderItemExtensions

namespace ClassExtensions {
// True when folder is a folder holding an existing item of that name.
bool hasChild(const FolderItem& folder, const QString& name);
}
