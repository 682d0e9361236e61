#pragma once

#include "platform/FolderItem.h"
#include "platform/Status.h"

#include <QString>

namespace OrluGlobals {
// Packs every item of folder whose name does not begin with "." into the package name, the first
// ".mxi" first. The package is written in the temporary folder and moved into folder only when
// complete; on failure folder holds no new package and the message says what failed.
Status makeMXP(const FolderItem& folder, const QString& name);
}
