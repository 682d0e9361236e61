#pragma once

#include "platform/FolderItem.h"
#include "platform/Status.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <expected>
#include <functional>
#include <optional>

// The file work of the Bundle action once the installation text is built: the build folder, the
// installation file, the marked copies and the removal of the sources. No windows here; every
// failure comes back as a message for the user.
namespace BuildFolder {

inline const QString kNoFolderMessage = QStringLiteral("An error occurred creating the MXI file.");

// The build folder's name for a display name: a "/" becomes ":", which the Mac's Finder shows as
// "/" again, so a title such as "Dynamic List/Menu" still names one folder.
QString folderName(const QString& displayName);

// The build folder for the folder the user chose (nothing on Cancel): its child named displayName,
// made when missing, or the chosen folder itself when it already bears that name. A folder that
// is the model folder or any folder of the configuration folder, or lies inside one, by whatever
// path (a link, a bind mount), is refused before anything is made. Every failure but Cancel says
// why after kNoFolderMessage.
std::expected<FolderItem, QString> choose(const std::optional<FolderItem>& chosen, const QString& displayName,
                                          const FolderItem& modelFolder, const FolderItem& configFolder);

// The installation file's name without ".mxi": the behaviour name, shortened past 19 characters.
QString mxiBaseName(const QString& behaviourName);

// The message that stops the action, naming the file, when a collected file bears the name of the
// installation file or of the package (letter case ignored): that file would take its copy's
// place in the build folder. Nothing when no file does.
std::optional<QString> nameTaken(const QList<FolderItem>& files, const QString& behaviourName);

// Writes the installation text as UTF-8, whole, with its type and creator codes.
Status writeMxi(const FolderItem& file, const QString& text);

// Every script path that climbs out of the model folder climbs one folder more per menu level.
QByteArray adjustScriptPaths(QByteArray text, const QString& menuFolder);

// A builder-made dialog's text marked as packaged with the display name as its title; nothing
// when the text lacks the builder's marker.
std::optional<QByteArray> marked(QByteArray text, const QString& displayName);

// A source, as it was read, and the complete copy made of it, as it was written.
struct Copied final {
    FolderItem source;
    FileState read;
    FileState copy;
};

// Copies each regular file of files into buildFolder, adjusting the dialog file's copy for a
// sub-menu and marking the builder-made dialog copies; a file that is missing or not a regular
// file (a folder, pipe or device) is passed over. Stops at the first failure, a source that
// cannot be read whole included. copied gets the sources whose complete copy this call has put
// in place, in order.
Status copyFiles(const QList<FolderItem>& files, const FolderItem& buildFolder, const QString& dialogFileName,
                 const QString& menuFolder, const QString& displayName, QList<Copied>& copied);

// Removes each of the copied sources that is still, by identity, state and bytes, the file that
// was read, and whose copy still stands in buildFolder as the very file that was written.
// Returns what could not be removed, or was kept, naming each file.
QStringList removeSources(const QList<Copied>& copied, const FolderItem& buildFolder);

// For tests: called once as removeSources begins, when every copy is in place and nothing is
// removed yet, so a test can change a source there as another program could. None by default.
void setBeforeRemoval(std::function<void()> hook);

} // namespace BuildFolder
