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
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using FileIO::describe;

} // namespace

FolderItem FolderItem::fromPath(const QString& path)
{
    if (path.isEmpty())
        return {};
    return FolderItem(QDir::cleanPath(QDir(path).absolutePath()));
}

QString FolderItem::NativePath() const
{
    return QDir::toNativeSeparators(m_path);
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
    return FileIO::stampAt(m_path);
}

bool FolderItem::IsSafeName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

FolderItem FolderItem::Child(const QString& name) const
{
    if (isNil() || !IsSafeName(name) || !Directory())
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

bool FolderItem::ForEachName(const std::function<void(QByteArrayView)>& each) const
{
    // The names alone, as the folder holds them: nothing here needs an item's status, and asking
    // for it item by item costs more than the listing itself. A path that is no folder does not
    // open as one.
    if (isNil())
        return false;
    DIR* dir = ::opendir(QFile::encodeName(m_path).constData());
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        each(QByteArrayView(name, qsizetype(std::strlen(name))));
    }
    ::closedir(dir);
    return true;
}

QStringList FolderItem::Names() const
{
    QStringList names;
    // Decoded as QFile::decodeName does.
    ForEachName([&names](QByteArrayView name) { names.append(QString::fromLocal8Bit(name)); });
    return names;
}

bool FolderItem::InFolderOrder(const QString& a, const QString& b)
{
    // Most names are ASCII, where folding case is lowering A to Z and nothing else folds to
    // ASCII: up to the first other character, the names compare here as the general caseless
    // comparison would, without its table look-ups.
    const char16_t* x = QStringView(a).utf16();
    const char16_t* y = QStringView(b).utf16();
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    for (; i < n && x[i] < 0x80 && y[i] < 0x80; ++i) {
        if (x[i] == y[i])
            continue;
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (lower(x[i]) != lower(y[i]))
            return lower(x[i]) < lower(y[i]);
    }
    const int c = i == n ? (a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1)
                         : QString::compare(a, b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

bool FolderItem::InFolderOrder(QByteArrayView a, QByteArrayView b)
{
    // ASCII bytes are their own characters: up to the first other byte the stored names compare
    // as their decoded names would. Eight bytes the names share, all ASCII, are passed at once.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        for (quint64 x = 0, y = 0; i + 8 <= n; i += 8) {
            std::memcpy(&x, a.data() + i, 8);
            std::memcpy(&y, b.data() + i, 8);
            if (x != y || ((x | y) & 0x8080808080808080ULL) != 0)
                break;
        }
        if (i == n)
            break;
        const uchar x = uchar(a[i]);
        const uchar y = uchar(b[i]);
        if (x >= 0x80 || y >= 0x80)
            return InFolderOrder(QString::fromLocal8Bit(a), QString::fromLocal8Bit(b));   // as QFile::decodeName
        if (x == y)
            continue;
        const auto lower = [](uchar c) { return c >= 'A' && c <= 'Z' ? uchar(c + 32) : c; };
        if (lower(x) != lower(y))
            return lower(x) < lower(y);
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return std::memcmp(a.data(), b.data(), size_t(n)) < 0;
}

QList<FolderItem> FolderItem::Items() const
{
    QStringList names = Names();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return InFolderOrder(a, b); });
    QList<FolderItem> items;
    items.reserve(names.size());
    const QString prefix = m_path == QLatin1String("/") ? m_path : m_path + QLatin1Char('/');
    for (const QString& name : names)
        items.append(FolderItem(prefix + name));
    return items;
}

int FolderItem::Count() const
{
    return int(Names().size());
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
    return isNil() ? QByteArray(4, '\0') : FileIO::finderInfoAt(m_path).left(4);
}

QByteArray FolderItem::MacCreator() const
{
    return isNil() ? QByteArray(4, '\0') : FileIO::finderInfoAt(m_path).mid(4, 4);
}

Status FolderItem::SetMacCodes(const QByteArray& type, const QByteArray& creator) const
{
    // Opened as the reader opens, so a pipe at the name cannot make this wait.
    auto file = FileIO::Reader::open(m_path);
    if (!file)
        return failure(file.error());
    if (!FileIO::setFinderInfo(file->handle(), FileIO::finderInfo(type, creator)))
        return failure(describe(QStringLiteral("Cannot set the file type of"), m_path, FileIO::systemError(errno)));
    return {};
}

Status FolderItem::Delete() const
{
    if (isNil())
        return failure(QStringLiteral("Cannot delete an item that has no path."));
    const QByteArray native = QFile::encodeName(m_path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return failure(describe(QStringLiteral("Cannot delete"), m_path, FileIO::systemError(errno)));
    // A link goes itself, never what it points at.
    if (S_ISDIR(info.st_mode) ? ::rmdir(native.constData()) != 0 : ::unlink(native.constData()) != 0)
        return failure(describe(QStringLiteral("Cannot delete"), m_path, FileIO::systemError(errno)));
    return {};
}

Status FolderItem::CreateAsFolder() const
{
    if (isNil())
        return failure(QStringLiteral("Cannot create a folder that has no path."));
    if (Directory())
        return {};
    if (::mkdir(QFile::encodeName(m_path).constData(), 0777) != 0)
        return failure(describe(QStringLiteral("Cannot create the folder"), m_path, FileIO::systemError(errno)));
    return {};
}

Status FolderItem::CopyFileTo(const FolderItem& folder, FileState* written, FileState* read) const
{
    const FolderItem target = folder.Child(Name());
    if (target.isNil())
        return failure(describe(QStringLiteral("Cannot copy"), m_path, QStringLiteral("the destination folder does not exist")));
    if (target == *this)
        return failure(describe(QStringLiteral("Cannot copy"), m_path, QStringLiteral("it would be copied onto itself")));
    return FileIO::copy(m_path, target.m_path, read, written);
}

Status FolderItem::MoveFileTo(const FolderItem& folder) const
{
    const FolderItem target = folder.Child(Name());
    if (target.isNil())
        return failure(describe(QStringLiteral("Cannot move"), m_path, QStringLiteral("the destination folder does not exist")));
    if (target == *this)
        return {};
    // A rename replaces whatever stands at the target's name itself, a link included.
    if (std::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(target.m_path).constData()) == 0)
        return {};
    if (errno != EXDEV)
        return failure(describe(QStringLiteral("Cannot move"), m_path, FileIO::systemError(errno)));
    // Another file system: the original goes only once its complete copy is in place, and only
    // if it is still the file that was copied.
    FileState read;
    if (Status copied = CopyFileTo(folder, nullptr, &read); !copied)
        return copied;
    return FileIO::removeIfUnchanged(m_path, read);
}

std::expected<QByteArray, QString> FolderItem::ReadAll(FileState* state) const
{
    if (isNil())
        return std::unexpected(QStringLiteral("Cannot read an item that has no path."));
    return FileIO::readAll(m_path, FileIO::kLargestHeldFile, state);
}

Status FolderItem::WriteAll(const QByteArray& bytes, FileState* written) const
{
    if (isNil())
        return failure(QStringLiteral("Cannot write a file that has no path."));
    return FileIO::writeAll(m_path, bytes, written);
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
    // The system's own conversion, in the zone as last loaded: Qt loads it afresh for each of its
    // own conversions, which costs a look at the zone file every time; whoever converts many dates
    // loads it once first (tzset). Seconds are floored, as Qt takes them.
    const qint64 ms = when.toMSecsSinceEpoch();
    const time_t seconds = time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    struct tm local {};
    if (::localtime_r(&seconds, &local)) {
        return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                    local.tm_sec};
    }
    const QDateTime fallback = when.toLocalTime();
    const QDate d = fallback.date();
    const QTime t = fallback.time();
    return Date{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
}
