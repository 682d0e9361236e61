#pragma once

#include "platform/FolderItem.h"

#include <QList>
#include <QString>

// The extension installation document.
namespace MxiDocument {

// The document for files and the package settings (gRenameAs, gAuthorName, gDescription, gFolder,
// gLicense), serialised without an XML declaration. One "file" element per entry that exists and is
// not a folder, in list order. Well-formed for any input: characters XML cannot carry are left out.
QString text(const QList<FolderItem>& files);

} // namespace MxiDocument
