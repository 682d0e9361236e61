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
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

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

QByteArray freshHiddenName(const QString& nextTo)
{
    return folderOf(nextTo) + ".parvelle-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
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
      m_error(std::move(other.m_error))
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
        const ssize_t got = ::read(m_fd, buffer + filled, size_t(size - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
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

Writer::Writer(int fd, QString path, QByteArray temporary)
    : m_fd(fd), m_path(std::move(path)), m_temporary(std::move(temporary))
{
}

void Writer::trackDigest()
{
    if (!m_digest)
        m_digest = std::make_unique<QCryptographicHash>(kDigest);
}

Writer::Writer(Writer&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)),
      m_temporary(std::exchange(other.m_temporary, QByteArray())), m_buffer(std::move(other.m_buffer)),
      m_finderInfo(std::move(other.m_finderInfo)), m_digest(std::move(other.m_digest))
{
}

Writer& Writer::operator=(Writer&& other) noexcept
{
    if (this != &other) {
        cancel();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_temporary = std::exchange(other.m_temporary, QByteArray());
        m_buffer = std::move(other.m_buffer);
        m_finderInfo = std::move(other.m_finderInfo);
        m_digest = std::move(other.m_digest);
    }
    return *this;
}

Writer::~Writer()
{
    cancel();
}

std::expected<Writer, QString> Writer::open(const QString& path)
{
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')))
        return std::unexpected(QStringLiteral("Cannot write a file that has no name."));
    struct stat there {};
    if (::lstat(encoded(path).constData(), &there) == 0 && S_ISDIR(there.st_mode))
        return std::unexpected(describe(QStringLiteral("Cannot write"), path, QStringLiteral("a folder has that name")));
    int fd = -1;
    QByteArray temporary;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = freshHiddenName(path);
        // Exclusive and no-follow: a name someone else put there first is never opened.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return std::unexpected(describe(QStringLiteral("Cannot write"), path, systemError(errno)));
    }
    if (fd < 0)
        return std::unexpected(describe(QStringLiteral("Cannot write"), path, systemError(EEXIST)));
    // A file that is replaced keeps its permissions, as an edit in place would.
    struct stat old {};
    if (::lstat(encoded(path).constData(), &old) == 0 && S_ISREG(old.st_mode))
        (void)::fchmod(fd, old.st_mode & 07777);
    return Writer(fd, path, temporary);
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

Status Writer::commit(FileState* written)
{
    if (m_fd < 0)
        return failure(describe(QStringLiteral("Cannot write"), m_path, QStringLiteral("the file is closed")));
    if (Status flushed = flush(); !flushed)
        return flushed;
    if (!FileIO::setFinderInfo(m_fd, m_finderInfo))
        return failure(describe(QStringLiteral("Cannot set the file type of"), m_path, systemError(errno)));
    if (::fsync(m_fd) != 0)
        return fail(errno);
    // A folder of that name stays: rename refuses to put a file over it.
    if (::rename(m_temporary.constData(), encoded(m_path).constData()) != 0)
        return fail(errno);
    m_temporary.clear();
    syncFolder(m_path);
    struct stat info {};
    const bool stamped = ::fstat(m_fd, &info) == 0;   // after the rename, which sets the change time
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
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (!m_temporary.isEmpty())
        ::unlink(std::exchange(m_temporary, QByteArray()).constData());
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

// The digest of what the open file holds now, or nothing when it cannot be read whole.
std::optional<QByteArray> digestOf(Reader& file)
{
    QCryptographicHash digest(kDigest);
    QByteArray chunk(qsizetype(std::min<qint64>(kCopyChunk, file.size() + 1)), Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            return std::nullopt;
        digest.addData(QByteArrayView(chunk.constData(), got));
        if (got < chunk.size())
            break;
    }
    if (!file.checkUnchanged())
        return std::nullopt;
    return digest.result();
}

// Whether the regular file at native (a link not followed) holds state's file, bytes and all;
// the change time aside, which a rename sets.
bool holdsState(const QByteArray& native, const FileState& state, bool changeTimeToo)
{
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    FileStamp now = stampOf(info);
    if (!changeTimeToo)
        now.changedNs = state.stamp.changedNs;
    if (now != state.stamp)
        return false;
    auto file = Reader::open(QFile::decodeName(native));
    if (!file || !file->stamp().sameFile(state.stamp))
        return false;
    const std::optional<QByteArray> digest = digestOf(*file);
    return digest && *digest == state.digest;
}

} // namespace

Status checkState(const QString& path, const FileState& state)
{
    if (!holdsState(encoded(path), state, true))
        return failure(describe(QStringLiteral("Cannot check"), path, QStringLiteral("it is not the file that was written")));
    return {};
}

Status removeIfUnchanged(const QString& path, const FileState& state)
{
    const QString what = QStringLiteral("Kept");
    const std::optional<FileStamp> now = stampAt(path);
    if (!now)
        return failure(describe(what, path, QStringLiteral("it is no longer the file that was copied")));
    if (*now != state.stamp)
        return failure(describe(what, path, QStringLiteral("it changed after it was copied")));
    // Renamed aside first: what is checked there is what goes, even if something is put at the
    // name meanwhile.
    const QByteArray aside = freshHiddenName(path);
    if (::renameat2(AT_FDCWD, encoded(path).constData(), AT_FDCWD, aside.constData(), RENAME_NOREPLACE) != 0)
        return failure(describe(QStringLiteral("Cannot delete"), path, systemError(errno)));
    // Back under its name; where something has taken the name meanwhile, the message says where
    // the file is, so it is never lost from sight.
    const auto keep = [&](const QString& action, const QString& why) {
        if (::renameat2(AT_FDCWD, aside.constData(), AT_FDCWD, encoded(path).constData(), RENAME_NOREPLACE) != 0)
            return failure(describe(action, path, QStringLiteral("%1; it is kept as \"%2\"").arg(why, QFile::decodeName(aside))));
        return failure(describe(action, path, why));
    };
    if (!holdsState(aside, state, false))
        return keep(what, QStringLiteral("it changed after it was copied"));
    if (::unlink(aside.constData()) != 0)
        return keep(QStringLiteral("Cannot delete"), systemError(errno));
    syncFolder(path);
    return {};
}

} // namespace FileIO
