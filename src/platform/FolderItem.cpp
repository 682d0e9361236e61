#include "platform/FolderItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

constexpr const char* kFinderInfo = "user.com.apple.FinderInfo";
constexpr int kFinderInfoSize = 32;
constexpr qint64 kCopyChunk = 1 << 20;

bool isSafeName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

QByteArray readFinderInfo(const QString& path)
{
    QByteArray info(kFinderInfoSize, '\0');
    const QByteArray native = QFile::encodeName(path);
    const ssize_t got = ::getxattr(native.constData(), kFinderInfo, info.data(), info.size());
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
    QStringList names = QDir(m_path).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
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

Status FolderItem::CopyFileTo(const FolderItem& folder) const
{
    const FolderItem target = folder.Child(Name());
    if (target.isNil())
        return failure(describe(QStringLiteral("Cannot copy"), m_path, QStringLiteral("the destination folder does not exist")));
    if (Directory())
        return failure(describe(QStringLiteral("Cannot copy"), m_path, QStringLiteral("it is a folder")));
    if (target == *this)
        return {};
    QFile source(m_path);
    if (!source.open(QIODevice::ReadOnly))
        return failure(describe(QStringLiteral("Cannot read"), m_path, source.errorString()));
    QSaveFile copy(target.m_path);
    copy.setDirectWriteFallback(false);
    if (!copy.open(QIODevice::WriteOnly))
        return failure(describe(QStringLiteral("Cannot write"), target.m_path, copy.errorString()));
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(kCopyChunk);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            return failure(describe(QStringLiteral("Cannot read"), m_path, source.errorString()));
        if (copy.write(chunk) != chunk.size())
            return failure(describe(QStringLiteral("Cannot write"), target.m_path, copy.errorString()));
    }
    const QByteArray info = readFinderInfo(m_path);
    if (hasCodes(info) && !setFinderInfo(copy.handle(), info))
        return failure(describe(QStringLiteral("Cannot set the file type of"), target.m_path, QString::fromLocal8Bit(std::strerror(errno))));
    // A buffered write that fails only at the final flush must not pass for a whole copy.
    if (!copy.flush() || !copy.commit())
        return failure(describe(QStringLiteral("Cannot write"), target.m_path, copy.errorString()));
    return {};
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
    if (isNil() || Directory())
        return std::nullopt;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

Status FolderItem::WriteAll(const QByteArray& bytes) const
{
    if (isNil())
        return failure(QStringLiteral("Cannot write a file that has no path."));
    const QByteArray info = readFinderInfo(m_path);
    QSaveFile file(m_path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return failure(describe(QStringLiteral("Cannot write"), m_path, file.errorString()));
    if (file.write(bytes) != bytes.size())
        return failure(describe(QStringLiteral("Cannot write"), m_path, file.errorString()));
    if (hasCodes(info) && !setFinderInfo(file.handle(), info))
        return failure(describe(QStringLiteral("Cannot set the file type of"), m_path, QString::fromLocal8Bit(std::strerror(errno))));
    if (!file.flush() || !file.commit())
        return failure(describe(QStringLiteral("Cannot write"), m_path, file.errorString()));
    return {};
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
