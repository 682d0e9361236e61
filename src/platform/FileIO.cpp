#include "platform/FileIO.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <new>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace FileIO {

namespace {

constexpr const char* kFinderInfo = "user.com.apple.FinderInfo";
constexpr int kFinderInfoSize = 32;
constexpr qsizetype kWriteBuffer = 256 * 1024;
constexpr qint64 kCopyChunk = 1 << 20;
// A cryptographic digest several times faster than SHA-256 here: a large participant is hashed as
// it is copied and again before its source goes.
constexpr QCryptographicHash::Algorithm kDigest = QCryptographicHash::Blake2b_256;

qint64 nanoseconds(const struct timespec& t)
{
    return qint64(t.tv_sec) * 1000000000 + qint64(t.tv_nsec);
}

FileStamp stampOf(const struct stat& info)
{
    return FileStamp{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
                     nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

bool hasCodes(const QByteArray& info)
{
    return info.size() >= 8 && QByteArrayView(info).first(8) != QByteArrayView("\0\0\0\0\0\0\0\0", 8);
}

QByteArray finderInfoOr0(const QByteArray& info, ssize_t got)
{
    return got < 8 ? QByteArray(kFinderInfoSize, '\0') : info;
}

// The folder part of a path, with its final "/".
QByteArray folderOf(const QString& path)
{
    return encoded(path.left(path.lastIndexOf(QLatin1Char('/')) + 1));
}

// Hidden names of ours: a new file before it takes its name, a private work folder, and a source
// set aside on its way out, whose own name follows the random part.
const QByteArray kNewPrefix = QByteArrayLiteral(".parvelle-new-");
const QByteArray kWorkPrefix = QByteArrayLiteral(".parvelle-mxp-");
const QByteArray kAsidePrefix = QByteArrayLiteral(".parvelle-aside-");
constexpr qsizetype kRandomHex = 32;

// 128 random bits: a name no one else can have made.
QByteArray randomHex()
{
    QByteArray hex;
    for (int half = 0; half < 2; ++half)
        hex += QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
    return hex;
}

// A folder as open() takes it, from folderOf's form.
QByteArray openable(QByteArray folder)
{
    if (folder.isEmpty())
        return ".";
    if (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    return folder;
}

bool isUnsupported(int code)
{
    return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == ENOTSUP;
}

// Whether the open item is still the one at name.
bool stillAt(int fd, const QByteArray& name)
{
    struct stat open {}, there {};
    return ::fstat(fd, &open) == 0 && ::lstat(name.constData(), &there) == 0 && open.st_dev == there.st_dev
        && open.st_ino == there.st_ino;
}

// Exactly the random part randomHex() makes: 32 lower-case hex digits.
bool isRandomHex(QByteArrayView part)
{
    return part.size() == kRandomHex
        && std::all_of(part.begin(), part.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isOurName(const QByteArray& name, const QByteArray& prefix)
{
    return name.startsWith(prefix) && isRandomHex(QByteArrayView(name).sliced(prefix.size()));
}

// The own name a set-aside file carries; empty when name is no set-aside name of ours.
QByteArray asideOwnName(const QByteArray& name)
{
    const qsizetype own = kAsidePrefix.size() + kRandomHex + 1;
    if (!name.startsWith(kAsidePrefix) || name.size() <= own || name.at(own - 1) != '-'
        || !isRandomHex(QByteArrayView(name).sliced(kAsidePrefix.size(), kRandomHex)))
        return QByteArray();
    const QByteArray rest = name.mid(own);
    if (rest == "." || rest == "..")
        return QByteArray();
    return rest;
}

// The item at name, opened and locked, when it is of the kind (S_IFREG, S_IFDIR) that we make
// under that name and no one holds its lock: a hidden item of ours that no running writer or
// removal holds is stale. Anything else is never opened. -1 otherwise.
int takeIfStale(const QByteArray& name, mode_t kind)
{
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0 || (info.st_mode & S_IFMT) != kind)
        return -1;
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !stillAt(fd, name) || ::fstat(fd, &info) != 0
        || (info.st_mode & S_IFMT) != kind) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Locks a hidden item just made; false when a sweep took it first, which leaves it unlinked. A
// file system without locks keeps it unlocked, and no sweep there ever takes it.
bool holdNew(int fd, const QByteArray& name)
{
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return stillAt(fd, name);
}

// Unlinks the items of an open folder: any but folders, or with onlyFiles regular files only, and
// then none at all unless every item is one (a folder holding anything else is no work folder
// of ours, and stays whole).
void emptyFolder(int folderFd, bool onlyFiles)
{
    const int fd = ::dup(folderFd);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    const auto takes = [&](const char* name) {
        struct stat info {};
        return ::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && (onlyFiles ? S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode));
    };
    ::rewinddir(dir);
    std::vector<QByteArray> names;
    bool whole = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (takes(entry->d_name))
            names.emplace_back(entry->d_name);
        else if (onlyFiles)
            whole = false;
    }
    if (!whole)
        names.clear();
    for (const QByteArray& name : names)
        if (takes(name.constData()))   // still so: nothing else is unlinked meanwhile
            (void)::unlinkat(fd, name.constData(), 0);
    ::closedir(dir);
}

// Removes the new files and work folders of ours in folder (folderOf's form) that a killed run
// left: those of our exact names and kinds whose lock no one holds. A work folder is only ever
// given files, so one that holds anything else stays whole.
void sweepFolder(const QByteArray& folder)
{
    DIR* dir = ::opendir(openable(folder).constData());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        const bool file = isOurName(name, kNewPrefix);
        if (!file && !isOurName(name, kWorkPrefix))
            continue;
        const QByteArray path = folder + name;
        const int fd = takeIfStale(path, file ? S_IFREG : S_IFDIR);
        if (fd < 0)
            continue;
        if (file) {
            (void)::unlink(path.constData());
        } else {
            emptyFolder(fd, true);
            (void)::rmdir(path.constData());   // refused unless it is empty now
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// The folders swept in this run, by device and inode: one sweep finds what a killed run left,
// and a sweep at every open would read a folder once for each file written into it.
std::mutex gSweptLock;
std::set<std::pair<dev_t, ino_t>> gSwept;

void sweepOnce(const QByteArray& folder)
{
    struct stat info {};
    if (::stat(openable(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    {
        const std::lock_guard<std::mutex> hold(gSweptLock);
        if (!gSwept.emplace(info.st_dev, info.st_ino).second)
            return;
    }
    sweepFolder(folder);
}

// Renames from to to unless something has that name. Where the file system has no such rename
// (NFS, CIFS), a hard link refuses a taken name just the same; where it has no hard links either,
// a fresh name (128 random bits) is no one else's, and any other is looked at first.
int moveNoReplace(const QByteArray& from, const QByteArray& to, bool fresh)
{
    const int done = TestHooks::renameNoReplace
                         ? TestHooks::renameNoReplace(from.constData(), to.constData())
                         : ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (done == 0 || !isUnsupported(errno))
        return done;
    if (::link(from.constData(), to.constData()) == 0) {
        if (::unlink(from.constData()) == 0)
            return 0;
        const int why = errno;
        (void)::unlink(to.constData());
        errno = why;
        return -1;
    }
    if (errno == EEXIST)
        return -1;
    struct stat there {};
    if (!fresh && ::lstat(to.constData(), &there) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.constData(), to.constData());
}

// Puts the file at aside back at path, or, where path has been taken meanwhile, at the first free
// visible name next to it. The visible name it got; empty when it is back under its own. The "_"
// keeps it out of every behaviour's collection, the closing ")" out of the scan.
std::expected<QString, int> putBack(const QByteArray& aside, const QString& path)
{
    if (moveNoReplace(aside, encoded(path), false) == 0)
        return QString();
    if (errno != EEXIST)
        return std::unexpected(errno);
    // A set-aside made by a hard link can leave the file at both names.
    struct stat a {}, b {};
    if (::lstat(aside.constData(), &a) == 0 && ::lstat(encoded(path).constData(), &b) == 0 && a.st_dev == b.st_dev
        && a.st_ino == b.st_ino) {
        (void)::unlink(aside.constData());
        return QString();
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString kept = path.left(slash + 1) + QLatin1Char('_') + path.mid(slash + 1);
    for (int n = 1; n <= 100; ++n) {
        const QString visible = kept + (n == 1 ? QStringLiteral(" (kept by Parvelle)") : QStringLiteral(" (kept by Parvelle %1)").arg(n));
        if (moveNoReplace(aside, encoded(visible), false) == 0)
            return visible;
        if (errno != EEXIST)
            return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

// The new name is on the disk before anything is done on the strength of it.
void syncFolder(const QString& path)
{
    QByteArray folder = folderOf(path);
    if (folder.size() > 1)
        folder.chop(1);
    const int fd = ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

} // namespace

QString describe(const QString& what, const QString& path, const QString& why)
{
    return QStringLiteral("%1 \"%2\": %3").arg(what, QDir::toNativeSeparators(path), why);
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

void sweepStale(const QString& folder)
{
    sweepOnce(encoded(folder) + (folder.endsWith(QLatin1Char('/')) ? "" : "/"));
}

void TestHooks::forgetSweptFolders()
{
    const std::lock_guard<std::mutex> hold(gSweptLock);
    gSwept.clear();
}

void ignoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

std::optional<FileStamp> stampAt(const QString& path)
{
    struct stat info {};
    if (path.isEmpty() || ::lstat(encoded(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return stampOf(info);
}

QByteArray finderInfoAt(const QString& path, bool followLink)
{
    QByteArray info(kFinderInfoSize, '\0');
    const QByteArray native = encoded(path);
    const ssize_t got = followLink ? ::getxattr(native.constData(), kFinderInfo, info.data(), info.size())
                                   : ::lgetxattr(native.constData(), kFinderInfo, info.data(), info.size());
    return finderInfoOr0(info, got);
}

QByteArray finderInfo(const QByteArray& type, const QByteArray& creator)
{
    QByteArray info(kFinderInfoSize, '\0');
    info.replace(0, qMin<qsizetype>(4, type.size()), type.left(4));
    info.replace(4, qMin<qsizetype>(4, creator.size()), creator.left(4));
    return info;
}

bool setFinderInfo(int fd, const QByteArray& info)
{
    if (!hasCodes(info) || ::fsetxattr(fd, kFinderInfo, info.constData(), size_t(info.size()), 0) == 0)
        return true;
    // File systems without extended attributes simply keep no codes.
    return errno == ENOTSUP || errno == EOPNOTSUPP;
}

// ---- Reader ----

Reader::Reader(int fd, QString path, const FileStamp& stamp) : m_fd(fd), m_path(std::move(path)), m_stamp(stamp) {}

Reader::Reader(Reader&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)), m_stamp(other.m_stamp),
      m_error(std::move(other.m_error)), m_errorCode(other.m_errorCode)
{
}

Reader& Reader::operator=(Reader&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_stamp = other.m_stamp;
        m_error = std::move(other.m_error);
        m_errorCode = other.m_errorCode;
    }
    return *this;
}

Reader::~Reader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::expected<Reader, QString> Reader::open(const QString& path)
{
    const QString what = QStringLiteral("Cannot read");
    if (path.isEmpty())
        return std::unexpected(QStringLiteral("Cannot read a file that has no path."));
    // O_NONBLOCK: opening a pipe with no writer, or a device, must not wait.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::unexpected(describe(what, path, systemError(errno)));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int why = errno;
        ::close(fd);
        return std::unexpected(describe(what, path, systemError(why)));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(describe(what, path,
                                        S_ISDIR(info.st_mode) ? QStringLiteral("it is a folder")
                                                              : QStringLiteral("it is not a regular file")));
    }
    return Reader(fd, path, stampOf(info));
}

qint64 Reader::read(char* buffer, qint64 size)
{
    qint64 filled = 0;
    while (filled < size) {
        const int fault = TestHooks::readFault ? TestHooks::readFault(m_path) : 0;
        if (fault)
            errno = fault;
        const ssize_t got = fault ? -1 : ::read(m_fd, buffer + filled, size_t(size - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            m_errorCode = errno;
            m_error = describe(QStringLiteral("Cannot read"), m_path, systemError(errno));
            return -1;
        }
        if (got == 0)
            break;
        filled += got;
    }
    return filled;
}

QByteArray Reader::finderInfo() const
{
    QByteArray info(kFinderInfoSize, '\0');
    return finderInfoOr0(info, ::fgetxattr(m_fd, kFinderInfo, info.data(), size_t(info.size())));
}

QDateTime Reader::creationDate() const
{
    struct statx info {};
    if (::statx(m_fd, "", AT_EMPTY_PATH, STATX_BTIME, &info) == 0 && (info.stx_mask & STATX_BTIME))
        return QDateTime::fromMSecsSinceEpoch(qint64(info.stx_btime.tv_sec) * 1000 + info.stx_btime.tv_nsec / 1000000,
                                              Qt::UTC);
    return QDateTime::fromMSecsSinceEpoch(m_stamp.modifiedNs / 1000000, Qt::UTC);
}

Status Reader::checkUnchanged() const
{
    struct stat info {};
    if (::fstat(m_fd, &info) != 0)
        return failure(describe(QStringLiteral("Cannot read"), m_path, systemError(errno)));
    if (stampOf(info) != m_stamp)
        return failure(describe(QStringLiteral("Cannot read"), m_path, QStringLiteral("it changed while it was read")));
    return {};
}

std::expected<QByteArray, QString> readAll(const QString& path, qint64 cap, FileState* state,
                                           Consistency consistency)
{
    auto reader = Reader::open(path);
    if (!reader)
        return std::unexpected(reader.error());
    const qint64 size = reader->size();
    if (size > cap)
        return std::unexpected(describe(QStringLiteral("Cannot read"), path,
                                        QStringLiteral("it is larger than %1 MiB").arg(cap / (1024 * 1024))));
    QByteArray bytes;
    try {
        bytes.resize(qsizetype(size));
    } catch (const std::bad_alloc&) {
        return std::unexpected(describe(QStringLiteral("Cannot read"), path, systemError(ENOMEM)));
    }
    const qint64 got = reader->read(bytes.data(), size);
    if (got < 0)
        return std::unexpected(reader->error());
    // A file that was cut, grew or was written meanwhile shows in its size or times.
    if (got != size)
        return std::unexpected(describe(QStringLiteral("Cannot read"), path, QStringLiteral("it changed while it was read")));
    if (consistency == Consistency::OneState)
        if (Status same = reader->checkUnchanged(); !same)
            return std::unexpected(same.error());
    if (state)
        *state = FileState{reader->stamp(), QCryptographicHash::hash(bytes, kDigest)};
    return bytes;
}

// ---- Writer ----

Writer::Writer(int fd, QString path, QByteArray temporary, int mode)
    : m_fd(fd), m_path(std::move(path)), m_temporary(std::move(temporary)), m_mode(mode)
{
}

void Writer::trackDigest()
{
    if (!m_digest)
        m_digest = std::make_unique<QCryptographicHash>(kDigest);
}

Writer::Writer(Writer&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)),
      m_temporary(std::exchange(other.m_temporary, QByteArray())), m_mode(other.m_mode),
      m_buffer(std::move(other.m_buffer)), m_finderInfo(std::move(other.m_finderInfo)),
      m_digest(std::move(other.m_digest)), m_total(other.m_total)
{
}

Writer& Writer::operator=(Writer&& other) noexcept
{
    if (this != &other) {
        cancel();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_temporary = std::exchange(other.m_temporary, QByteArray());
        m_mode = other.m_mode;
        m_buffer = std::move(other.m_buffer);
        m_finderInfo = std::move(other.m_finderInfo);
        m_digest = std::move(other.m_digest);
        m_total = other.m_total;
    }
    return *this;
}

Writer::~Writer()
{
    cancel();
}

std::expected<Writer, QString> Writer::open(const QString& path)
{
    const QString what = QStringLiteral("Cannot write");
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')))
        return std::unexpected(QStringLiteral("Cannot write a file that has no name."));
    struct stat there {};
    if (::lstat(encoded(path).constData(), &there) == 0 && S_ISDIR(there.st_mode))
        return std::unexpected(describe(what, path, QStringLiteral("a folder has that name")));
    // A file that is replaced keeps its permissions, as an edit in place would.
    const int mode = ::lstat(encoded(path).constData(), &there) == 0 && S_ISREG(there.st_mode) ? int(there.st_mode & 07777) : -1;
    const QByteArray folder = folderOf(path);
    sweepOnce(folder);
    if (TestHooks::unnamedFiles) {
        const int fd = ::open(openable(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Held from the start, so a hidden name it may get at the end is never swept.
            (void)::flock(fd, LOCK_EX);
            return Writer(fd, path, QByteArray(), mode);
        }
        if (!isUnsupported(errno) && errno != EISDIR)
            return std::unexpected(describe(what, path, systemError(errno)));
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temporary = folder + kNewPrefix + randomHex();
        // Exclusive and no-follow: a name someone else put there first is never opened.
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return std::unexpected(describe(what, path, systemError(errno)));
        if (holdNew(fd, temporary))
            return Writer(fd, path, temporary, mode);
        ::close(fd);
    }
    return std::unexpected(describe(what, path, systemError(EEXIST)));
}

Status Writer::fail(int code) const
{
    return failure(describe(QStringLiteral("Cannot write"), m_path, systemError(code)));
}

Status Writer::flush()
{
    const char* data = m_buffer.constData();
    qsizetype left = m_buffer.size();
    while (left > 0) {
        const ssize_t done = ::write(m_fd, data, size_t(left));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return fail(errno);
        data += done;
        left -= done;
        m_total += done;
        if (TestHooks::moment)
            TestHooks::moment(TestHooks::Moment::Written, m_total);
    }
    m_buffer.clear();
    return {};
}

Status Writer::write(QByteArrayView bytes)
{
    if (m_fd < 0)
        return failure(describe(QStringLiteral("Cannot write"), m_path, QStringLiteral("the file is closed")));
    if (m_digest)
        m_digest->addData(bytes);
    if (m_buffer.size() + bytes.size() <= kWriteBuffer) {
        if (m_buffer.capacity() < kWriteBuffer)
            m_buffer.reserve(kWriteBuffer);
        m_buffer.append(bytes);
        return {};
    }
    if (Status flushed = flush(); !flushed)
        return flushed;
    if (bytes.size() >= kWriteBuffer) {
        m_buffer = QByteArray::fromRawData(bytes.data(), bytes.size());
        Status written = flush();
        m_buffer = QByteArray();
        return written;
    }
    m_buffer.append(bytes);
    return {};
}

// Links the complete unnamed file in at name; 0, or the system's reason. A name that is taken,
// even by a dangling link, is refused (EEXIST).
int Writer::linkAs(const QByteArray& name) const
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    int linked = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT)   // no /proc: where the system permits it
        linked = ::linkat(m_fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH);
    return linked == 0 ? 0 : errno;
}

// Links the complete unnamed file in under a fresh hidden name, from which it is renamed over
// what stands at its name.
Status Writer::giveName()
{
    const QByteArray folder = folderOf(m_path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = folder + kNewPrefix + randomHex();
        const int linked = linkAs(name);
        if (linked == 0) {
            m_temporary = name;
            return {};
        }
        if (linked != EEXIST)
            return fail(linked);
    }
    return fail(EEXIST);
}

Status Writer::commit(FileState* written)
{
    if (m_fd < 0)
        return failure(describe(QStringLiteral("Cannot write"), m_path, QStringLiteral("the file is closed")));
    if (Status flushed = flush(); !flushed)
        return flushed;
    if (!FileIO::setFinderInfo(m_fd, m_finderInfo))
        return failure(describe(QStringLiteral("Cannot set the file type of"), m_path, systemError(errno)));
    // The mode last: a read-only file refuses its codes to anyone but root. A file system that
    // keeps no modes (FAT, some network shares) refuses it, and the file is no worse for it.
    if (m_mode >= 0)
        (void)::fchmod(m_fd, mode_t(m_mode));
    if (::fsync(m_fd) != 0)
        return fail(errno);
    // An unnamed file takes a free name itself, so no hidden name is left by a run ended there;
    // only what it replaces needs the hidden name and the rename.
    bool placed = false;
    if (m_temporary.isEmpty()) {
        const int linked = linkAs(encoded(m_path));
        placed = linked == 0;
        if (linked != 0 && linked != EEXIST)
            return fail(linked);
        if (!placed) {
            if (Status named = giveName(); !named)
                return named;
            if (TestHooks::moment)
                TestHooks::moment(TestHooks::Moment::Linked, m_total);
        }
    }
    // A folder of that name stays: rename refuses to put a file over it.
    if (!placed && ::rename(m_temporary.constData(), encoded(m_path).constData()) != 0)
        return fail(errno);
    m_temporary.clear();
    syncFolder(m_path);
    struct stat info {};
    const bool stamped = ::fstat(m_fd, &info) == 0;   // after the name is given, which sets the change time
    const int why = errno;
    const int fd = std::exchange(m_fd, -1);
    ::close(fd);
    if (!stamped)
        return fail(why);
    if (written)
        *written = FileState{stampOf(info), m_digest ? m_digest->result() : QByteArray()};
    return {};
}

void Writer::cancel()
{
    // Unlinked while still locked, so no sweep meets it half-gone.
    if (!m_temporary.isEmpty())
        ::unlink(std::exchange(m_temporary, QByteArray()).constData());
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    m_buffer.clear();
}

Status writeAll(const QString& path, QByteArrayView bytes, FileState* written, const QByteArray& finderInfo)
{
    auto writer = Writer::open(path);
    if (!writer)
        return failure(writer.error());
    writer->setFinderInfo(finderInfo.isNull() ? finderInfoAt(path, false) : finderInfo);
    if (written)
        writer->trackDigest();
    if (Status put = writer->write(bytes); !put)
        return put;
    return writer->commit(written);
}

Status copy(const QString& from, const QString& to, FileState* read, FileState* written)
{
    auto source = Reader::open(from);
    if (!source)
        return failure(source.error());
    auto target = Writer::open(to);
    if (!target)
        return failure(target.error());
    const qint64 size = source->size();
    // One byte more than the file holds shows at once a file that reads longer than its size.
    QByteArray chunk(qsizetype(std::min<qint64>(kCopyChunk, size + 1)), Qt::Uninitialized);
    QCryptographicHash digest(kDigest);
    qint64 total = 0;
    while (total <= size) {
        const qint64 got = source->read(chunk.data(), chunk.size());
        if (got < 0)
            return failure(source->error());
        if (got == 0)
            break;
        total += got;
        digest.addData(QByteArrayView(chunk.constData(), got));
        if (Status put = target->write(QByteArrayView(chunk.constData(), got)); !put)
            return put;
        if (got < chunk.size())
            break;
    }
    if (total != size)
        return failure(describe(QStringLiteral("Cannot read"), from, QStringLiteral("it changed while it was read")));
    if (Status same = source->checkUnchanged(); !same)
        return same;
    target->setFinderInfo(source->finderInfo());
    if (Status done = target->commit(written); !done)
        return done;
    // The copy holds the very bytes that were read: one digest serves both.
    const QByteArray bytesDigest = digest.result();
    if (written)
        written->digest = bytesDigest;
    if (read)
        *read = FileState{source->stamp(), bytesDigest};
    return {};
}

namespace {

// The digest of what the open file holds now, or why it cannot be read whole: the system's reason
// (errno) for a read error, 0 for a file that changed while it was read.
std::expected<QByteArray, int> digestOf(Reader& file)
{
    QCryptographicHash digest(kDigest);
    QByteArray chunk(qsizetype(std::min<qint64>(kCopyChunk, file.size() + 1)), Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            return std::unexpected(file.errorCode());
        digest.addData(QByteArrayView(chunk.constData(), got));
        if (got < chunk.size())
            break;
    }
    if (!file.checkUnchanged())
        return std::unexpected(0);
    return digest.result();
}

// Whether the regular file at native (a link not followed) holds state's file, bytes and all.
bool holdsState(const QByteArray& native, const FileState& state)
{
    if (stampAt(QFile::decodeName(native)) != state.stamp)
        return false;
    auto file = Reader::open(QFile::decodeName(native));
    if (!file || file->stamp() != state.stamp)
        return false;
    const std::expected<QByteArray, int> digest = digestOf(*file);
    return digest && *digest == state.digest;
}

// The stamp but for the change time, which a rename sets.
bool sameButRenamed(const FileStamp& now, const FileStamp& then)
{
    return now.sameFile(then) && now.size == then.size && now.modifiedNs == then.modifiedNs;
}

} // namespace

Status checkState(const QString& path, const FileState& state)
{
    if (!holdsState(encoded(path), state))
        return failure(describe(QStringLiteral("Cannot check"), path, QStringLiteral("it is not the file that was written")));
    return {};
}

Status removeIfUnchanged(const QString& path, const FileState& state)
{
    const QString kept = QStringLiteral("Kept");
    const QString changed = QStringLiteral("it changed after it was copied");
    const QByteArray native = encoded(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return failure(describe(kept, path, errno == ENOENT ? QStringLiteral("it is no longer there") : systemError(errno)));
    if (S_ISLNK(info.st_mode))
        return failure(describe(kept, path, QStringLiteral("it is a link; the link and the file it points to were kept")));
    if (!S_ISREG(info.st_mode))
        return failure(describe(kept, path, QStringLiteral("it is no longer the file that was copied")));
    if (stampOf(info) != state.stamp)
        return failure(describe(kept, path, changed));

    // The bytes are checked while the file is at its name: a run that ends here leaves it there.
    auto file = Reader::open(path);
    if (!file)
        return failure(file.error());
    if (file->stamp() != state.stamp)
        return failure(describe(kept, path, changed));
    const std::expected<QByteArray, int> digest = digestOf(*file);
    if (!digest && digest.error() != 0)
        return failure(describe(kept, path, QStringLiteral("it could not be read again: %1").arg(systemError(digest.error()))));
    if (!digest || *digest != state.digest)
        return failure(describe(kept, path, changed));
    // Held while it is aside: a later start puts back only what no running removal holds.
    if (::flock(file->handle(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return failure(describe(kept, path, QStringLiteral("another removal holds it")));

    // Aside under a name that carries its own, so a run that ends there is undone at the next start.
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray name = native.mid(slash + 1);
    const QByteArray aside = native.left(slash + 1) + kAsidePrefix + randomHex() + '-' + name;
    if (aside.size() - (slash + 1) > NAME_MAX)
        return failure(describe(kept, path, QStringLiteral("its name is too long to set it aside")));
    if (moveNoReplace(native, aside, true) != 0)
        return failure(describe(QStringLiteral("Cannot delete"), path, systemError(errno)));
    if (TestHooks::moment)
        TestHooks::moment(TestHooks::Moment::SetAside, 0);

    // Back under its name; where something has taken the name meanwhile, the message says where
    // the file is, so it is never lost from sight.
    const auto keep = [&](const QString& action, const QString& why) {
        const std::expected<QString, int> where = putBack(aside, path);
        if (!where)
            return failure(describe(action, path, QStringLiteral("%1; it is kept as \"%2\"").arg(why, QFile::decodeName(aside))));
        if (!where->isEmpty())
            return failure(describe(action, path, QStringLiteral("%1; its name was taken meanwhile, so it is kept as \"%2\"").arg(why, *where)));
        return failure(describe(action, path, why));
    };
    // One look while it is aside: the file that was checked, not written since.
    if (::lstat(aside.constData(), &info) != 0 || !S_ISREG(info.st_mode) || !sameButRenamed(stampOf(info), state.stamp))
        return keep(kept, changed);
    if (::unlink(aside.constData()) != 0)
        return keep(QStringLiteral("Cannot delete"), systemError(errno));
    syncFolder(path);
    return {};
}

QStringList restoreSetAside(const QString& folder)
{
    QStringList messages;
    const QByteArray base = encoded(folder) + (folder.endsWith(QLatin1Char('/')) ? "" : "/");
    DIR* dir = ::opendir(openable(base).constData());
    if (!dir)
        return messages;
    bool moved = false;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        const QByteArray own = asideOwnName(name);
        if (own.isEmpty())
            continue;
        const QByteArray aside = base + name;
        const int fd = takeIfStale(aside, S_IFREG);
        if (fd < 0)
            continue;
        const QString path = QFile::decodeName(base + own);
        const std::expected<QString, int> where = putBack(aside, path);
        moved = true;
        if (!where)
            messages.append(describe(QStringLiteral("Cannot put back"), path,
                                     QStringLiteral("%1; it is kept as \"%2\"").arg(systemError(where.error()), QFile::decodeName(aside))));
        else if (!where->isEmpty())
            messages.append(QStringLiteral("\"%1\" was set aside when Parvelle stopped before removing it. Its name has been "
                                           "taken since, so it is kept as \"%2\".")
                                .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(*where)));
        ::close(fd);
    }
    ::closedir(dir);
    if (moved)
        syncFolder(QFile::decodeName(base));
    return messages;
}

// ---- WorkFolder ----

std::expected<WorkFolder, QString> WorkFolder::make(const QString& parent)
{
    const QByteArray base = encoded(parent) + (parent.endsWith(QLatin1Char('/')) ? "" : "/");
    sweepOnce(base);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray path = base + kWorkPrefix + randomHex();
        if (::mkdir(path.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return std::unexpected(describe(QStringLiteral("Cannot make a folder in"), parent, systemError(errno)));
        }
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (holdNew(fd, path))
            return WorkFolder(fd, QFile::decodeName(path));
        ::close(fd);
    }
    return std::unexpected(describe(QStringLiteral("Cannot make a folder in"), parent, systemError(EEXIST)));
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::exchange(other.m_path, QString()))
{
}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept
{
    if (this != &other) {
        remove();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::exchange(other.m_path, QString());
    }
    return *this;
}

WorkFolder::~WorkFolder()
{
    remove();
}

void WorkFolder::remove()
{
    if (m_fd < 0)
        return;
    // Still locked while it is emptied and removed.
    emptyFolder(m_fd, false);
    (void)::rmdir(encoded(m_path).constData());
    ::close(std::exchange(m_fd, -1));
}

} // namespace FileIO
