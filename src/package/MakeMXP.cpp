#include "package/MakeMXP.h"

namespace OrluGlobals {
Status makeMXP(const FolderItem&, const QString& name)
{
    return failure(QStringLiteral("The package \"%1\" cannot be written yet.").arg(name));
}
}
