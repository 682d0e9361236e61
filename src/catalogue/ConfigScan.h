#pragma once

#include "platform/FolderItem.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

// The rules of the configuration scan, without any window.
namespace ConfigScan {

// The child names that lead from the application-data folder to the version's Configuration
// folder, chosen by the version text.
QStringList configPathFor(const QString& dwver);

// Follows those names from appData. Nothing when a folder on the way is missing before the last
// lookup (the caller keeps its previous folder); otherwise the last lookup's result, which may
// be nil or a folder that does not exist.
std::optional<FolderItem> chooseConfigFolder(const QString& dwver, const FolderItem& appData);

// The names of the server-model folders in a ServerBehaviors folder, in folder order.
QStringList serverModels(const FolderItem& serverBehaviors);

// Puts back the behaviours' files that a Bundle ended while removing them left set aside in the
// model folders; what the user must be told, where a name had been taken meanwhile.
QStringList restoreSetAside(const FolderItem& serverBehaviors);

// Whether a dialog file's text, as stored and in any encoding, qualifies it for packaging under
// that version. Texts are found without regard to letter case.
bool dialogQualifies(QByteArrayView text, const QString& dwver);

// Whether a group file's text hides its behaviour: a well-formed document whose top element is
// "group" with hideFromBuilder "true".
bool groupHides(const QByteArray& xml);

// Whether a behaviour's group file, which need not exist, hides it from the list.
bool hasHideAttribute(const FolderItem& file);

// The behaviours of a model folder that can be packaged, in folder order.
QStringList qualifyingBehaviours(const FolderItem& modelFolder, const QString& dwver);

// The comment block that heads a builder-made dialog's initializeUI function.
extern const char* const kInitializeUIPattern;

} // namespace ConfigScan
