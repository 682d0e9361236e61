/*
 * Runs the Bundle action. From the chosen server model and behaviour it collects the behaviour's
 * files, asks for a description, builds the installation document and packs it all into a package
 * in a build folder the user picks. BundleBtn_Action does the checks and the dialog, then passes
 * the model folder, the behaviour name and the document text to buildPackage. buildPackage writes
 * the .mxi, copies the files, makes the package and only then removes the sources. The two share
 * filelist, and each failure is shown through tell and ends the action.
 */
#include "catalogue/SBListWin.h"

#include "app/FolderItemExtensions.h"
#include "app/OrluGlobals.h"
#include "app/PushButtonCentering.h"
#include "catalogue/BuildFolder.h"
#include "catalogue/BundleDesc.h"
#include "catalogue/FileCollection.h"
#include "package/MakeMXP.h"
#include "package/MxiDocument.h"
#include "platform/Controls.h"
#include "platform/Framework.h"

using namespace OrluGlobals;

namespace {
// Every failure of the action opens with the same sentence, then says why.
QString stopped(const QString& why)
{
    return BuildFolder::kNoFolderMessage + QStringLiteral("\n\n") + why;
}
} // namespace

void SBListWin::BundleBtn_Action()
{
    // Nothing in this function enables the button again, so every stop below leaves it disabled.
    BundleBtn->setEnabled(false);
    const FolderItem modelFolder = gConfigFold.Child(QStringLiteral("ServerBehaviors")).Child(SMMenu->Text());
    // Returns -1 when no behaviour is selected; the action then ends without any message.
    const int row = ListBox1->ListIndex();
    if (row < 0)
        return;
    if (!modelFolder.Directory()) {
        tell(stopped(QStringLiteral("The folder of the server model \"%1\" cannot be found.").arg(SMMenu->Text())));
        return;
    }
    const QString behaviourName = ListBox1->List(row);

    filelist.clear();
    // Without a title of its own, the behaviour is named as the list shows it.
    auto collected = FileCollection::collect(modelFolder, behaviourName,
                                             [this](const QString& file, const QString& behaviour) { return matchName(file, behaviour); },
                                             gRenameAs);
    if (!collected) {
        // A dialog file that cannot be read leaves the display name, and so the build folder, unknown.
        tell(stopped(collected.error()));
        return;
    }
    filelist = std::move(*collected);
    FileCollection::walkGroups(filelist, [this](const QString& alert) { tell(alert); });
    // A returned message stops the action before the description dialog opens; no message lets it
    // go on.
    if (const std::optional<QString> taken = BuildFolder::nameTaken(filelist, behaviourName)) {
        tell(stopped(*taken));
        return;
    }

    // Cleared first so that only a description entered in this dialog counts; if it is still empty
    // afterwards, the action ends quietly and nothing is written.
    gDescription.clear();
    BundleDesc::instance()->ShowModalWithin(this);
    if (gDescription.isEmpty())
        return;

    // Duplicates are removed before the document is made, so the .mxi and the copy step both use
    // the pruned list.
    removeDupFiles(filelist);
    buildPackage(modelFolder, behaviourName, MxiDocument::text(filelist));
}

void SBListWin::buildPackage(const FolderItem& modelFolder, const QString& behaviourName, const QString& mxiText)
{
    const std::optional<FolderItem> chosen = Framework::SelectFolder(
        this, QStringLiteral("Select Destination") + QChar(u'\r'),
        QStringLiteral("Please select a build folder for your server behavior:"), SpecialFolder::Desktop());
    // chosen is empty when the folder dialog is cancelled; choose decides what that means, and its
    // error is shown as it is, without the stopped preface.
    const std::expected<FolderItem, QString> place = BuildFolder::choose(chosen, gRenameAs, modelFolder, gConfigFold);
    if (!place) {
        tell(place.error());
        return;
    }
    const FolderItem buildFolder = *place;

    // The package below takes this file's prefix, so the .mxi and the .mxp share the name derived
    // from the behaviour.
    const FolderItem mxiFile = buildFolder.Child(BuildFolder::mxiBaseName(behaviourName) + QStringLiteral(".mxi"));
    if (Status written = BuildFolder::writeMxi(mxiFile, mxiText); !written) {
        tell(stopped(written.error()));
        return;
    }

    QList<BuildFolder::Copied> copied;
    // copied gathers each copy made, so that removeSources can later remove just those sources
    // once the package exists.
    if (Status done = BuildFolder::copyFiles(filelist, buildFolder, behaviourName + QStringLiteral(".htm"), gFolder, gRenameAs, copied);
        !done) {
        tell(stopped(QStringLiteral("The behaviour's files could not all be copied into the build folder, so none was removed "
                                    "from the configuration folder.\n\n")
                     + done.error()));
        return;
    }

    // The package is made from the copies, before any source goes: a package that fails leaves
    // the behaviour where it was, listed and whole.
    const QString packageName = FolderItemExtensions::prefix(mxiFile) + QStringLiteral(".mxp");
    if (const Status packed = OrluGlobals::makeMXP(buildFolder, packageName); !packed) {
        tell(stopped(QStringLiteral("The package \"%1\" could not be written in the build folder \"%2\". Nothing was removed "
                                    "from the configuration folder.\n\n%3")
                         .arg(packageName, buildFolder.NativePath(), packed.error())));
        return;
    }

    // Sources that cannot be removed are listed, not treated as failure, since the package is
    // already complete.
    const QStringList kept = BuildFolder::removeSources(copied, buildFolder);
    if (!kept.isEmpty())
        tell(QStringLiteral("The package \"%1\" is in the build folder.\n\nThese source files stay in the configuration folder:\n")
                 .arg(packageName)
             + kept.join(QLatin1Char('\n')));
    // Opens the build folder and reloads the behaviour list, so a behaviour whose sources were
    // removed drops out of it.
    Framework::Launch(buildFolder);
    getSBList();
}

void SBListWin::tell(const QString& message)
{
    Framework::MsgBox(message, this);
}
