/*
 * Keeps one process-wide list of file types with at most one entry per case-insensitive name;
 * registering a known name replaces that entry in place, and Find returns a copy.
 */
#include "platform/FileType.h"

#include <QList>

namespace {
// Built on first call, so registration from any start-up code finds it ready.
QList<FileType>& registry()
{
    static QList<FileType> types;
    return types;
}
}

namespace FileTypeRegistry {
void Register(const FileType& type)
{
    for (FileType& known : registry()) {
        if (known.Name.compare(type.Name, Qt::CaseInsensitive) == 0) {
            known = type;
            return;
        }
    }
    registry().append(type);
}

std::optional<FileType> Find(const QString& name)
{
    for (const FileType& known : registry())
        if (known.Name.compare(name, Qt::CaseInsensitive) == 0)
            return known;
    return std::nullopt;
}

void Clear()
{
    registry().clear();
}
} // namespace FileTypeRegistry
