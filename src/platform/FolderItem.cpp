#include "platform/FolderItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <utility>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr const char* kFinderInfo = "user.com.apple.FinderInfo";
constexpr int kFinderInfoSize = 32;
constexpr qint64 kCopyChunk = 1 << 20;

bool isSafeName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

// followLink false reads the codes of a link itself (it has none), not of what it points at.
QByteArray readFinderInfo(const QString& path, bool followLink = true)
{
    QByteArray info(kFinderInfoSize, '\0');
    const QByteArray native = QFile::encodeName(path);
    const ssize_t got = followLink ? ::getxattr(native.constData(), kFinderInfo, info.data(), info.size())
                                   : ::lgetxattr(native.constData(), kFinderInfo, info.data(), info.size());
    if (got < 8)
        return QByteArray(kFinderInfoSize, '\0');
    return info;
}

QByteArray fourBytes(const QByteArray& code)
{
    QByteArray out = code.left(4);
    out.append(QByteArray(4 - out.size(), '\0'));
    return out;
}

QByteArray finderInfoFor(const QByteArray& type, const QByteArray& creator)
{
    QByteArray info(kFinderInfoSize, '\0');
    info.replace(0, 4, fourBytes(type));
    info.replace(4, 4, fourBytes(creator));
    return info;
}

bool hasCodes(const QByteArray& info)
{
    return info.left(8) != QByteArray(8, '\0');
}

// File systems without extended attributes simply keep no codes.
bool setFinderInfo(int fd, const QByteArray& info)
{
    if (::fsetxattr(fd, kFinderInfo, info.constData(), info.size(), 0) == 0)
        return true;
    return errno == ENOTSUP || errno == EOPNOTSUPP;
}

QString describe(const QString& what, const QString& path, const QString& why)
{
    return QStringLiteral("%1 \"%2\": %3").arg(what, QDir::toNativeSeparators(path), why);
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

FileStamp stampOf(const struct stat& info)
{
    return FileStamp{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size)};
}

// A new file that takes its name only when it is complete. It is written under a fresh name of
// its own in the same folder, made exclusively, and then renamed over the name: an item already
// there (a link, pipe or device included) is replaced itself and never opened, so nothing it
// points at is written. Failures report what the system said.
class ReplacingFile final {
public:
    explicit ReplacingFile(const QString& path) : m_path(path) {}
    ~ReplacingFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_temporary.isEmpty())
            ::unlink(m_temporary.constData());
    }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    Status open()
    {
        const QByteArray folder = QFile::encodeName(m_path.left(m_path.lastIndexOf(QLatin1Char('/')) + 1));
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray name = folder + ".parvelle-"
                + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
            m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (m_fd >= 0) {
                m_temporary = name;
                break;
            }
            if (errno != EEXIST)
                return fail();
        }
        if (m_fd < 0)
            return fail();
        // A file that is replaced keeps its permissions, as an edit in place would.
        struct stat old {};
        if (::lstat(QFile::encodeName(m_path).constData(), &old) == 0 && S_ISREG(old.st_mode))
            (void)::fchmod(m_fd, old.st_mode & 07777);
        return {};
    }

    Status write(const char* data, qint64 size)
    {
        while (size > 0) {
            const ssize_t done = ::write(m_fd, data, size_t(size));
            if (done < 0) {
                if (errno == EINTR)
                    continue;
                return fail();
            }
            data += done;
            size -= done;
        }
        return {};
    }

    Status setCodes(const QByteArray& info)
    {
        if (!hasCodes(info) || setFinderInfo(m_fd, info))
            return {};
        return failure(describe(QStringLiteral("Cannot set the file type of"), m_path, systemError(errno)));
    }

    Status commit(FileStamp* written)
    {
        struct stat info {};
        if (::fsync(m_fd) != 0 || ::fstat(m_fd, &info) != 0)
            return fail();
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            return fail();
        // A folder of that name stays: rename refuses to put a file over it.
        if (::rename(m_temporary.constData(), QFile::encodeName(m_path).constData()) != 0)
            return fail();
        m_temporary.clear();
        syncFolder();
        if (written)
            *written = stampOf(info);
        return {};
    }

private:
    Status fail() const
    {
        return failure(describe(QStringLiteral("Cannot write"), m_path, systemError(errno)));
    }

    // The new name is on the disk before anything is done on the strength of it.
    void syncFolder() const
    {
        const QByteArray folder = QFile::encodeName(m_path.left(std::max<qsizetype>(1, m_path.lastIndexOf(QLatin1Char('/')))));
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            (void)::fsync(fd);
            ::close(fd);
        }
    }

    QString m_path;
    QByteArray m_temporary;
    int m_fd = -1;
};

// Opens a file for reading without waiting on a pipe or device: a descriptor and the file's
// status, or -1 with errno set.
int openForReading(const QString& path, struct stat& info)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &info) != 0) {
        const int why = errno;
        ::close(fd);
        errno = why;
        return -1;
    }
    return fd;
}

} // namespace

FolderItem FolderItem::fromPath(const QString& path)
{
    if (path.isEmpty())
        return {};
    return FolderItem(QDir::cleanPath(QDir(path).absolutePath()));
}

QString FolderItem::Name() const
{
    if (isNil())
        return {};
    if (m_path == QLatin1String("/"))
        return m_path;
    return m_path.mid(m_path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool FolderItem::Exists() const
{
    return !isNil() && QFileInfo(m_path).exists();
}

bool FolderItem::Directory() const
{
    return !isNil() && QFileInfo(m_path).isDir();
}

bool FolderItem::RegularFile() const
{
    struct stat info {};
    return !isNil() && ::stat(QFile::encodeName(m_path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FolderItem::Visible() const
{
    return !Name().startsWith(QLatin1Char('.'));
}

QStringList FolderItem::PathComponents() const
{
    return m_path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QString FolderItem::AbsolutePath() const
{
    return PathComponents().join(QLatin1Char(':'));
}

qint64 FolderItem::Length() const
{
    return isNil() ? 0 : QFileInfo(m_path).size();
}

std::optional<FileStamp> FolderItem::Stamp() const
{
    struct stat info {};
    if (isNil() || ::lstat(QFile::encodeName(m_path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return stampOf(info);
}

FolderItem FolderItem::Child(const QString& name) const
{
    if (isNil() || !isSafeName(name) || !Directory())
        return {};
    return FolderItem(m_path == QLatin1String("/") ? m_path + name : m_path + QLatin1Char('/') + name);
}

FolderItem FolderItem::Parent() const
{
    if (isNil() || m_path == QLatin1String("/"))
        return {};
    const qsizetype slash = m_path.lastIndexOf(QLatin1Char('/'));
    return FolderItem(slash <= 0 ? QStringLiteral("/") : m_path.left(slash));
}

QList<FolderItem> FolderItem::Items() const
{
    QList<FolderItem> items;
    if (!Directory())
        return items;
    // The names alone, as the folder holds them: nothing here needs an item's status, and asking
    // for it item by item costs more than the listing itself.
    QStringList names;
    if (DIR* dir = ::opendir(QFile::encodeName(m_path).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            names.append(QFile::decodeName(name));
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = QString::compare(a, b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    items.reserve(names.size());
    const QString prefix = m_path == QLatin1String("/") ? m_path : m_path + QLatin1Char('/');
    for (const QString& name : names)
        items.append(FolderItem(prefix + name));
    return items;
}

int FolderItem::Count() const
{
    return int(Items().size());
}

FolderItem FolderItem::Item(int index) const
{
    const QList<FolderItem> items = Items();
    if (index < 1 || index > items.size())
        return {};
    return items.at(index - 1);
}

QDateTime FolderItem::CreationDate() const
{
    if (!Exists())
        return {};
    const QFileInfo info(m_path);
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
}

QByteArray FolderItem::MacType() const
{
    return isNil() ? QByteArray(4, '\0') : readFinderInfo(m_path).left(4);
}

QByteArray FolderItem::MacCreator() const
{
    return isNil() ? QByteArray(4, '\0') : readFinderInfo(m_path).mid(4, 4);
}

Status FolderItem::SetMacCodes(const QByteArray& type, const QByteArray& creator) const
{
    if (!Exists())
        return failure(describe(QStringLiteral("Cannot set the file type of"), m_path, QStringLiteral("it does not exist")));
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(describe(QStringLiteral("Cannot set the file type of"), m_path, file.errorString()));
    if (!setFinderInfo(file.handle(), finderInfoFor(type, creator)))
        return failure(describe(QStringLiteral("Cannot set the file type of"), m_path, QString::fromLocal8Bit(std::strerror(errno))));
    return {};
}

Status FolderItem::Delete() const
{
    if (isNil())
        return failure(QStringLiteral("Cannot delete an item that has no path."));
    const QFileInfo info(m_path);
    if (info.isDir() && !info.isSymLink()) {
        if (!QDir().rmdir(m_path))
            return failure(describe(QStringLiteral("Cannot delete the folder"), m_path, QStringLiteral("it is not empty or cannot be removed")));
        return {};
    }
    QFile file(m_path);
    if (!file.remove())
        return failure(describe(QStringLiteral("Cannot delete"), m_path, file.errorString()));
    return {};
}

Status FolderItem::CreateAsFolder() const
{
    if (isNil())
        return failure(QStringLiteral("Cannot create a folder that has no path."));
    if (Directory())
        return {};
    if (!QDir().mkdir(m_path))
        return failure(describe(QStringLiteral("Cannot create the folder"), m_path, QStringLiteral("the place is taken or not writable")));
    return {};
}

Status FolderItem::CopyFileTo(const FolderItem& folder, FileStamp* written) const
{
    const FolderItem target = folder.Child(Name());
    if (target.isNil())
        return failure(describe(QStringLiteral("Cannot copy"), m_path, QStringLiteral("the destination folder does not exist")));
    if (Directory())
        return failure(describe(QStringLiteral("Cannot copy"), m_path, QStringLiteral("it is a folder")));
    if (target == *this) {
        if (written)
            *written = Stamp().value_or(FileStamp{});
        return {};
    }
    struct stat info {};
    const int fd = openForReading(m_path, info);
    if (fd < 0)
        return failure(describe(QStringLiteral("Cannot read"), m_path, systemError(errno)));
    QFile source;
    if (!source.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return failure(describe(QStringLiteral("Cannot read"), m_path, source.errorString()));
    }
    if (!S_ISREG(info.st_mode))
        return failure(describe(QStringLiteral("Cannot copy"), m_path, QStringLiteral("it is not a regular file")));

    ReplacingFile copy(target.m_path);
    if (Status opened = copy.open(); !opened)
        return opened;
    // One byte more than the file holds shows at once a file that reads longer than its size.
    const qint64 size = qint64(info.st_size);
    std::vector<char> chunk(size_t(std::min<qint64>(kCopyChunk, size + 1)));
    qint64 total = 0;
    while (total <= size) {
        const qint64 got = source.read(chunk.data(), qint64(chunk.size()));
        if (got < 0)
            return failure(describe(QStringLiteral("Cannot read"), m_path, source.errorString()));
        if (got == 0)
            break;
        total += got;
        if (Status put = copy.write(chunk.data(), got); !put)
            return put;
    }
    // A file that changed size while it was read is no whole copy of what was there.
    if (total != size)
        return failure(describe(QStringLiteral("Cannot read"), m_path,
                                QStringLiteral("it did not read back as the %1 bytes it holds").arg(size)));
    if (Status coded = copy.setCodes(readFinderInfo(m_path)); !coded)
        return coded;
    return copy.commit(written);
}

Status FolderItem::MoveFileTo(const FolderItem& folder) const
{
    const FolderItem target = folder.Child(Name());
    if (target.isNil())
        return failure(describe(QStringLiteral("Cannot move"), m_path, QStringLiteral("the destination folder does not exist")));
    if (target == *this)
        return {};
    const QByteArray from = QFile::encodeName(m_path);
    const QByteArray to = QFile::encodeName(target.m_path);
    if (std::rename(from.constData(), to.constData()) == 0)
        return {};
    if (errno != EXDEV)
        return failure(describe(QStringLiteral("Cannot move"), m_path, QString::fromLocal8Bit(std::strerror(errno))));
    // Another file system: the original goes only once its complete copy is in place.
    if (Status copied = CopyFileTo(folder); !copied)
        return copied;
    return Delete();
}

std::optional<QByteArray> FolderItem::ReadAll() const
{
    if (isNil())
        return std::nullopt;
    struct stat info {};
    const int fd = openForReading(m_path, info);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    return readWhole(file, qint64(info.st_size));
}

Status FolderItem::WriteAll(const QByteArray& bytes, FileStamp* written) const
{
    if (isNil())
        return failure(QStringLiteral("Cannot write a file that has no path."));
    const QByteArray info = readFinderInfo(m_path, false);
    ReplacingFile file(m_path);
    if (Status opened = file.open(); !opened)
        return opened;
    if (Status put = file.write(bytes.constData(), bytes.size()); !put)
        return put;
    if (Status coded = file.setCodes(info); !coded)
        return coded;
    return file.commit(written);
}

std::optional<QByteArray> readWhole(QIODevice& device, qint64 expectedSize)
{
    if (expectedSize < 0)
        return std::nullopt;
    QByteArray bytes;
    try {
        bytes.resize(expectedSize);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    qint64 filled = 0;
    while (filled < expectedSize) {
        const qint64 got = device.read(bytes.data() + filled, expectedSize - filled);
        if (got <= 0)
            return std::nullopt;
        filled += got;
    }
    // More than the size it had: it is changing, and what came back is no whole file.
    char extra = 0;
    if (device.read(&extra, 1) != 0)
        return std::nullopt;
    return bytes;
}

namespace SpecialFolder {
FolderItem ApplicationData()
{
    return FolderItem::fromPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}
FolderItem Preferences()
{
    return FolderItem::fromPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}
FolderItem Desktop()
{
    return FolderItem::fromPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}
FolderItem Temporary()
{
    return FolderItem::fromPath(QDir::tempPath());
}
} // namespace SpecialFolder

Date Date::fromDateTime(const QDateTime& when)
{
    const QDateTime local = when.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return Date{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
}
