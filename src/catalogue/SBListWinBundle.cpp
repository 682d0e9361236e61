#include "catalogue/SBListWin.h"

#include "app/OrluGlobals.h"
#include "app/PushButtonCentering.h"
#include "catalogue/BundleDesc.h"
#include "catalogue/FileCollection.h"
#include "package/MxiDocument.h"
#include "platform/Controls.h"
#include "platform/Framework.h"

using namespace OrluGlobals;

void SBListWin::BundleBtn_Action()
{
    BundleBtn->setEnabled(false);
    const FolderItem modelFolder = gConfigFold.Child(QStringLiteral("ServerBehaviors")).Child(SMMenu->Text());
    const int row = ListBox1->ListIndex();
    if (row < 0)
        return;
    if (!modelFolder.Directory()) {
        tell(QStringLiteral("The folder of the server model \"%1\" cannot be found.").arg(SMMenu->Text()));
        return;
    }
    const QString behaviourName = ListBox1->List(row);

    filelist.clear();
    filelist = FileCollection::collect(modelFolder, behaviourName,
                                       [this](const QString& file, const QString& behaviour) { return matchName(file, behaviour); },
                                       gRenameAs);
    FileCollection::walkGroups(filelist, [this](const QString& alert) { tell(alert); });

    gDescription.clear();
    BundleDesc::instance()->ShowModalWithin(this);
    if (gDescription.isEmpty())
        return;

    removeDupFiles(filelist);
    const QString mxiText = MxiDocument::text(filelist);
}

void SBListWin::tell(const QString& message)
{
    Framework::MsgBox(message, this);
}
