/*
 * Fills the three shared FileType variables and registers each with FileTypeRegistry; until
 * Initialize runs they hold default-constructed values.
 */
#include "app/FileTypes.h"

namespace FileTypes {
void Initialize()
{
    pText = FileType{QStringLiteral("text"), QString(), "TEXT", "R*ch"};
    FileTypeRegistry::Register(pText);
    pAny = FileType{QStringLiteral("Any"), QString(), QByteArray(), QByteArray()};
    FileTypeRegistry::Register(pAny);
    pMxi = FileType{QStringLiteral("mxi"), QStringLiteral(".mxi"), "TEXT", "R*ch"};
    FileTypeRegistry::Register(pMxi);
}
} // namespace FileTypes
