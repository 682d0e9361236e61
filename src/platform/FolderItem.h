#pragma once

#include "platform/FileIO.h"
#include "platform/Status.h"

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// A place in the file system that need not exist, or nil.
//
// Child() never leads outside its folder: a name that is empty, ".", "..", or holds "/" or a NUL
// gives nil, as does any lookup below a folder that does not exist, so a chain of lookups through
// a missing folder ends in nil.
class FolderItem final {
public:
    FolderItem() = default;                     // nil
    static FolderItem fromPath(const QString& path);

    bool isNil() const { return m_path.isEmpty(); }
    explicit operator bool() const { return !isNil(); }
    bool operator==(const FolderItem& other) const { return m_path == other.m_path; }

    QString path() const { return m_path; }     // the host's absolute path
    QString NativePath() const;                 // the path as the user's system writes it
    QString Name() const;
    bool Exists() const;
    bool Directory() const;
    // A regular file, or a link to one: something a read cannot block on (no pipe, device or socket).
    bool RegularFile() const;
    bool Visible() const;                       // false for a name that begins with "."
    QString AbsolutePath() const;               // the path's parts joined by ":"
    QStringList PathComponents() const;         // the parts themselves, root first
    qint64 Length() const;
    // The item itself, a link not followed: its stamp when it is a regular file, else nothing.
    std::optional<FileStamp> Stamp() const;

    FolderItem Child(const QString& name) const;
    // Whether name can name an item inside a folder and nothing else: not empty, ".", "..", and
    // without "/" or NUL. Child() takes no other.
    static bool IsSafeName(const QString& name);
    FolderItem Parent() const;

    // The folder's items, hidden ones included, in the folder's own order: sorted by name without
    // regard to letter case. The listing is read once per call.
    QList<FolderItem> Items() const;
    int Count() const;
    FolderItem Item(int index) const;           // 1-based
    // The names alone of the folder's items, hidden ones included, as the folder hands them out:
    // no order, no paths, no status. Empty for anything but a folder.
    QStringList Names() const;
    // Hands each the stored bytes of every item's name, hidden ones included, as the folder hands
    // them out: nothing decoded, sorted or looked up, for a caller that wants only some of the
    // names. False when the item is no folder that can be read.
    bool ForEachName(const std::function<void(QByteArrayView)>& each) const;
    // Whether the item named a comes before the item named b in the folder's own order: by name
    // without regard to letter case, then by the names as they are.
    static bool InFolderOrder(const QString& a, const QString& b);
    // The same order for names as the folder stores them (as ForEachName hands them out).
    static bool InFolderOrder(QByteArrayView a, QByteArrayView b);

    QDateTime CreationDate() const;             // birth time where the file system keeps one

    // Four-byte Mac type and creator codes; four zero bytes when the file has none.
    QByteArray MacType() const;
    QByteArray MacCreator() const;
    Status SetMacCodes(const QByteArray& type, const QByteArray& creator) const;

    Status Delete() const;
    Status CreateAsFolder() const;              // no effect on an existing folder

    // Copies the regular file into folder under its own name through the one writer, replacing
    // an item of that name only when the copy is complete; the codes go with it. written gets the
    // copy's stamp, read the source's as it was read.
    Status CopyFileTo(const FolderItem& folder, FileState* written = nullptr, FileState* read = nullptr) const;
    // Moves the file into folder; across file systems it copies whole, then removes the original
    // if it is still the file that was copied.
    Status MoveFileTo(const FolderItem& folder) const;

    // The whole content as stored, through the one reader: fails, saying why, for anything but a
    // regular file (or a link to one), past FileIO::kLargestHeldFile, or when it cannot be read
    // whole in one state. state gets the state that was read.
    std::expected<QByteArray, QString> ReadAll(FileState* state = nullptr) const;
    // Replaces the item whole through the one writer: afterwards it is either the old item or the
    // new file. A link, pipe or device of that name is itself replaced, never written through; a
    // folder is refused. written gets the new file's stamp.
    Status WriteAll(const QByteArray& bytes, FileState* written = nullptr) const;

private:
    explicit FolderItem(const QString& cleanPath) : m_path(cleanPath) {}
    QString m_path;
};

// The user's folders, as the program knows them on every platform.
namespace SpecialFolder {
FolderItem ApplicationData();   // generic data folder (Application Support on macOS)
FolderItem Preferences();       // generic configuration folder (Preferences on macOS)
FolderItem Desktop();
FolderItem Temporary();
}

// A calendar date and time of day, as the package format stores it.
struct Date final {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    // The moment in local time, the zone as the system last loaded it: call tzset() first to
    // take up a change of zone.
    static Date fromDateTime(const QDateTime& when);
};
