#pragma once

#include "platform/FolderItem.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <expected>
#include <functional>
#include <optional>

// Which files of a server-model folder belong to a behaviour, its display name, and the
// participants its group files add. No windows here: the Bundle action supplies the name test and
// shows the alerts.
namespace FileCollection {

using NameTest = std::function<bool(const QString& fileName, const QString& behaviourName)>;

// Whether a file's bytes are valid UTF-8. A dialog file's text is UTF-8 when they are, else
// Latin-1 (which takes any byte): its title is read and written back in that encoding.
bool isUtf8(const QByteArray& bytes);

// Where the title stands in a dialog file's bytes: the first title start tag that has a title end
// tag after it on the same line, to the last such end tag of that line (letter case of the tags
// ignored). start and length cover both tags; textStart and textLength the text between them.
struct TitleSpan final {
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype textStart = 0;
    qsizetype textLength = 0;
};
std::optional<TitleSpan> titleSpan(QByteArrayView text);

// The text of the title (see titleSpan) in the file's own encoding, or nothing without a title.
std::optional<QString> dialogTitle(const QByteArray& text);

// The regular files of the model folder (or links to them) that the name test accepts, in folder
// order; pipes, devices and the like are passed over unread. title becomes the title of the last
// collected ".htm" file that has one, or the behaviour name when none has. A collected ".htm" file
// that cannot be read whole (a read error, larger than FileIO::kLargestHeldFile) stops the
// collection with the reader's reason: its title could be the display name.
std::expected<QList<FolderItem>, QString> collect(const FolderItem& modelFolder, const QString& behaviourName,
                                                  const NameTest& matches, QString& title);

// The same for every name that is equal without regard to letter case, and for no other.
QString nameKey(const QString& name);

// The files with each name once (letter case ignored): the first entry of each, in order.
QList<FolderItem> withoutDuplicates(const QList<FolderItem>& files);

// Where a group file does not parse.
struct XmlProblem final {
    int line = 0;
    QString node;
};
QString alertText(const XmlProblem& problem);

// The participant names of a group file's text, in document order. Not a group file: none.
// Reads in one pass without recursion, so any depth of nesting is safe.
std::expected<QStringList, XmlProblem> participantNames(const QByteArray& fileText);

// Appends the participant files named by every ".edml" entry, walking appended entries in their
// turn; each file stands once (names compared without regard to letter case). A participant name
// that cannot name an item of the entry's folder, or that names something other than a regular
// file (a folder, a pipe), is passed over; one that names nothing is kept. Only regular files are
// read. report gets the alert text of a group file that does not parse, or the reader's reason
// for one that cannot be read whole (larger than FileIO::kLargestHeldFile included); the walk
// passes over that file and goes on.
void walkGroups(QList<FolderItem>& files, const std::function<void(const QString&)>& report);

} // namespace FileCollection
