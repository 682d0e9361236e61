#pragma once

#include "platform/Status.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QCryptographicHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <expected>
#include <optional>

// What tells one stored file, and one state of it, from another: device and inode name the
// file; size and the modification and status-change times (to the nanosecond) its state. A
// write, a truncation, a rename over the name or a change of the codes all show.
struct FileStamp final {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileStamp&) const = default;
    bool sameFile(const FileStamp& other) const { return device == other.device && inode == other.inode; }
};

// A file as it was read or written: its stamp and a cryptographic digest of its bytes. Times move in
// clock ticks, so a change within the same tick shows only in the bytes.
struct FileState final {
    FileStamp stamp;
    QByteArray digest;
    bool operator==(const FileState&) const = default;
};

// The one way this program reads, writes and removes files. Every file step goes through here:
// - the reader opens without waiting, takes regular files only, and reads them whole or fails
//   with the system's reason;
// - the writer writes a new file unnamed (or under a fresh hidden name made exclusively), syncs
//   it and only then gives it the name, so a link, pipe or device at the name is replaced, never
//   written through;
// - a removal takes a file only while it is still, by device, inode, size and times, the file
//   that was read.
namespace FileIO {

// The most a read that holds a whole file in memory takes. No settings, dialog or group file
// comes near it; a stray huge file must not eat the memory.
inline constexpr qint64 kLargestHeldFile = 64 * 1024 * 1024;

// "<what> "<path>": <why>", the form of every file failure the user sees.
QString describe(const QString& what, const QString& path, const QString& why);
// What the system says for an errno value.
QString systemError(int code);

// Makes a write past the process's file-size limit fail with "File too large", reported like a
// full disk, instead of the system's signal ending the program without a word.
void ignoreFileSizeSignal();

// The item at path itself, a link not followed: its stamp when it is a regular file.
std::optional<FileStamp> stampAt(const QString& path);

// The 32 bytes of finder information (Mac type at 0-3, creator at 4-7) of the item at path, a
// link followed unless followLink is false; zeros when it has none.
QByteArray finderInfoAt(const QString& path, bool followLink = true);
// The 32 bytes of finder information for a Mac type and creator (each cut or padded to four).
QByteArray finderInfo(const QByteArray& type, const QByteArray& creator);
// Gives an open file the finder information; true too where the file system keeps none.
bool setFinderInfo(int fd, const QByteArray& info);

// A regular file open for reading. Opening never waits: a pipe, device, socket or folder at the
// name is refused without a byte read; a link to a regular file is followed.
class Reader final {
public:
    static std::expected<Reader, QString> open(const QString& path);
    Reader(Reader&& other) noexcept;
    Reader& operator=(Reader&& other) noexcept;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

    const QString& path() const { return m_path; }
    const FileStamp& stamp() const { return m_stamp; }   // as it was opened
    qint64 size() const { return m_stamp.size; }

    // Up to size bytes, fewer only at the end of the file; -1 on a failure, which error() says.
    qint64 read(char* buffer, qint64 size);
    QString error() const { return m_error; }
    int errorCode() const { return m_errorCode; }   // what the system said at the failed read
    int handle() const { return m_fd; }

    // The Mac type and creator codes' 32 bytes of finder information; zeros when it has none.
    QByteArray finderInfo() const;
    // Birth time where the file system keeps one, else the modification time.
    QDateTime creationDate() const;

    // Fails unless the file still holds the state it was opened in: a file written, cut or
    // replaced while it was read gave no whole copy of any one state.
    Status checkUnchanged() const;

private:
    Reader(int fd, QString path, const FileStamp& stamp);
    int m_fd = -1;
    QString m_path;
    FileStamp m_stamp;
    QString m_error;
    int m_errorCode = 0;
};

// Whether a whole read must also prove that the file held one state throughout.
enum class Consistency {
    OneState,   // checked again after the read: a file written meanwhile is no whole read
    AsOpened,   // as many bytes as it had when opened; for a read that only looks (the scan)
};

// The whole file as stored. Fails, with what the system said, for anything but a regular file, a
// file larger than cap, a read error, a file cut while it was read, or (OneState) one written
// while it was read. state gets the state that was read.
std::expected<QByteArray, QString> readAll(const QString& path, qint64 cap = kLargestHeldFile,
                                           FileState* state = nullptr,
                                           Consistency consistency = Consistency::OneState);

// A new file that takes its name only when it is complete. It is written unnamed in the same
// folder (O_TMPFILE), synced, given its codes and then its mode, and linked in at its name when
// nothing stands there; otherwise it is linked under a fresh hidden name and renamed over the
// name: whatever stood there (a link, dangling or not, a pipe or a device) is replaced itself,
// never opened, so nothing outside the folder is written. A folder at the name is refused. Where
// the file system has no unnamed files, the file is written under a fresh hidden name made
// exclusively and never through a link. Either way the writer holds a lock on its file while it
// lives, which proves a hidden file ours and in use; the first writer of a run in a folder sweeps
// it (see sweepStale). Until commit() the name keeps what it had; a writer dropped uncommitted
// leaves nothing behind. Writes are buffered.
class Writer final {
public:
    static std::expected<Writer, QString> open(const QString& path);
    Writer(Writer&& other) noexcept;
    Writer& operator=(Writer&& other) noexcept;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

    const QString& path() const { return m_path; }
    Status write(QByteArrayView bytes);
    // Keeps a digest of the bytes written, for commit's FileState; call before the first write.
    void trackDigest();
    // The finder information the file gets at commit (type and creator codes); none by default.
    void setFinderInfo(const QByteArray& info) { m_finderInfo = info; }
    // Puts the file in place. written gets its state as it then stands at the name (its digest
    // only where trackDigest() was called).
    Status commit(FileState* written = nullptr);
    // Drops the file: the name keeps what it had.
    void cancel();

private:
    Writer(int fd, QString path, QByteArray temporary, int mode);
    Status flush();
    Status fail(int code) const;
    int linkAs(const QByteArray& name) const;
    Status giveName();

    int m_fd = -1;
    QString m_path;
    QByteArray m_temporary;   // the file's hidden name; empty while it has none
    int m_mode = -1;          // the replaced file's mode, applied last; -1 for the default
    QByteArray m_buffer;
    QByteArray m_finderInfo;
    std::unique_ptr<QCryptographicHash> m_digest;
    qint64 m_total = 0;
};

// Writes bytes as the whole file at path through the writer. finderInfo null: a regular file
// that is replaced keeps its codes.
Status writeAll(const QString& path, QByteArrayView bytes, FileState* written = nullptr,
                const QByteArray& finderInfo = QByteArray());

// Copies the regular file from into a new file at to, streaming, with its codes. Fails when the
// source cannot be read whole in one state. read gets the source's state as it was read,
// written the copy's.
Status copy(const QString& from, const QString& to, FileState* read = nullptr, FileState* written = nullptr);

// Whether the item at path (a link not followed) is still the regular file of state: the same
// stamp, and bytes of the same digest.
Status checkState(const QString& path, const FileState& state);

// Removes the file at path only while it is still, by device, inode, size, times and bytes, the
// file of state. Its bytes are checked at its name; then, locked, it is renamed aside under a name
// that carries its own, and goes only if that one look shows it unchanged. A file that changed is
// put back and kept, and the failure says so. Where the file system cannot rename without
// replacing (NFS, CIFS), a hard link or a name of 128 random bits stands in.
Status removeIfUnchanged(const QString& path, const FileState& state);

// A private folder of ours inside parent, for files that must not show until they are done. It
// is locked while this lives and removed, with what is in it, when it is dropped; the first one
// of a run in parent sweeps parent (see sweepStale).
class WorkFolder final {
public:
    static std::expected<WorkFolder, QString> make(const QString& parent);
    WorkFolder(WorkFolder&& other) noexcept;
    WorkFolder& operator=(WorkFolder&& other) noexcept;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder();

    const QString& path() const { return m_path; }

private:
    WorkFolder(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}
    void remove();
    int m_fd = -1;
    QString m_path;
};

// Removes from folder the hidden items of ours that a killed run left there, at most once per
// folder (by device and inode) in a run: exactly ".parvelle-new-" and 32 lower-case hex digits as
// a regular file, and ".parvelle-mxp-" and 32 such digits as a folder that holds nothing but
// regular files. An item whose lock someone holds is a running writer's or work folder's; it and
// anything else of a like name is left whole.
void sweepStale(const QString& folder);

// Puts back, under its name, each source of folder that a removal set aside and a stopped run
// left there: a regular file named ".parvelle-aside-", 32 lower-case hex digits, "-" and its own
// name (neither empty, "." nor ".."); anything else of a like name stays. One that a running
// removal holds is left to it. Where the name has been taken meanwhile, the file is kept as
// "_<name> (kept by Parvelle)" (or "... Parvelle 2)" and on), which no behaviour collects and no
// scan lists; the texts returned tell the user so. A removal that must put its source back
// meanwhile keeps it the same way.
QStringList restoreSetAside(const QString& folder);

// Seams for tests: a moment of the writer or of a removal can be acted on (a test ends its process
// there), and a file system's failures can be played. Never set by the program itself.
namespace TestHooks {
enum class Moment {
    Written,    // bytes reached a new file; the count written so far is given
    Linked,     // a complete new file that replaces another has its hidden name, just before the rename
    SetAside,   // a source has been renamed aside, just before it is unlinked
};
inline void (*moment)(Moment, qint64 bytes) = nullptr;
// Stands in for renameat2(RENAME_NOREPLACE), e.g. to fail with EINVAL as NFS and CIFS do.
inline int (*renameNoReplace)(const char* from, const char* to) = nullptr;
// False: new files are made as on a file system without unnamed files (O_TMPFILE).
inline bool unnamedFiles = true;
// An errno that reads of the file at path fail with; 0 for none.
inline int (*readFault)(const QString& path) = nullptr;
// Forgets which folders this run has swept, so the next writer or work folder sweeps again as
// a new run would.
void forgetSweptFolders();
} // namespace TestHooks

} // namespace FileIO
