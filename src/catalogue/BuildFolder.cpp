#include "catalogue/BuildFolder.h"

#include "BuildSettings.h"
#include "app/FolderItemExtensions.h"
#include "app/StringClassExtensions.h"
#include "catalogue/FileCollection.h"
#include "platform/Text.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <set>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BuildFolder {

namespace {

constexpr int kLongestMxiBaseName = 19;
const QByteArray kMarker = QByteArrayLiteral("<!-- auto-generated=true -->");
const QByteArray kScriptPathPrefix = QByteArrayLiteral("src=\"../");
const QByteArray kLineEnd = QByteArrayLiteral("\n");

QString noFolder(const QString& why)
{
    return kNoFolderMessage + QStringLiteral("\n\n") + why;
}

// Which file a folder is, whatever path leads to it.
struct Identity final {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const Identity&) const = default;
};
using Identities = std::set<Identity>;

// The folder itself, a link followed.
std::optional<Identity> identityOf(const FolderItem& folder)
{
    struct stat info {};
    if (folder.isNil() || ::stat(QFile::encodeName(folder.path()).constData(), &info) != 0)
        return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

std::unexpected<QString> cannotCheck(const QString& path, int code)
{
    return std::unexpected(FileIO::describe(QStringLiteral("Cannot check the place of"), path, FileIO::systemError(code)));
}

// Every folder in and below root (root itself reached through a link if need be), links not
// followed. A bind mount can show any of them at a path outside root, where walking up by ".."
// never passes root: only the folder's own identity gives it away. A folder seen before is not
// entered again, so mounts that show a folder inside itself end the walk too.
std::expected<Identities, QString> foldersIn(const QString& root)
{
    Identities found;
    struct stat top {};
    const QByteArray rootPath = QFile::encodeName(root);
    if (::stat(rootPath.constData(), &top) != 0)
        return cannotCheck(root, errno);
    found.insert(Identity{top.st_dev, top.st_ino});
    std::vector<QByteArray> pending{rootPath};
    while (!pending.empty()) {
        const QByteArray path = std::move(pending.back());
        pending.pop_back();
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (path == rootPath ? 0 : O_NOFOLLOW));
        // One that cannot be read (no permission, gone meanwhile) is known itself, but not within.
        if (fd < 0)
            continue;
        DIR* folder = ::fdopendir(fd);
        if (!folder) {
            ::close(fd);
            continue;
        }
        while (const dirent* entry = ::readdir(folder)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
                continue;
            struct stat info {};
            if (::fstatat(::dirfd(folder), name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
                continue;
            if (found.insert(Identity{info.st_dev, info.st_ino}).second)
                pending.push_back(path + '/' + name);
        }
        ::closedir(folder);
    }
    return found;
}

// Whether the existing folder at path, or any folder it lies in, is one of places. The walk goes
// up through each folder's own "..", so a link on the way leads to the folder it really is.
// Fails, with what the system said, when it cannot get to the top.
std::expected<bool, QString> liesIn(const QString& path, const Identities& places)
{
    int folder = ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return cannotCheck(path, errno);
    for (;;) {
        struct stat here {};
        if (::fstat(folder, &here) != 0) {
            const int code = errno;
            ::close(folder);
            return cannotCheck(path, code);
        }
        if (places.contains(Identity{here.st_dev, here.st_ino})) {
            ::close(folder);
            return true;
        }
        const int up = ::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int code = errno;
        ::close(folder);
        if (up < 0)
            return cannotCheck(path, code);
        struct stat above {};
        if (::fstat(up, &above) != 0) {
            const int code = errno;
            ::close(up);
            return cannotCheck(path, code);
        }
        // The top: ".." is the folder itself.
        if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) {
            ::close(up);
            return false;
        }
        folder = up;
    }
}

} // namespace

QString folderName(const QString& displayName)
{
    return QString(displayName).replace(QLatin1Char('/'), QLatin1Char(':'));
}

std::expected<FolderItem, QString> choose(const std::optional<FolderItem>& chosen, const QString& displayName,
                                          const FolderItem& modelFolder, const FolderItem& configFolder)
{
    if (!chosen || chosen->isNil())
        return std::unexpected(kNoFolderMessage);
    const QString name = folderName(displayName);
    // Asked ahead, so an unusable display name is a plain refusal rather than a nil folder.
    if (!FolderItem::IsSafeName(name))
        return std::unexpected(noFolder(QStringLiteral("The title \"%1\" cannot name a folder.").arg(displayName)));
    if (!chosen->Directory())
        return std::unexpected(noFolder(FileIO::describe(QStringLiteral("Cannot use the folder"), chosen->path(),
                                                         FileIO::systemError(chosen->Exists() ? ENOTDIR : ENOENT))));
    const FolderItem folder = sameText(chosen->Name(), name) ? *chosen : chosen->Child(name);
    if (folder.isNil())
        return std::unexpected(noFolder(QStringLiteral("The title \"%1\" cannot name a folder.").arg(displayName)));
    // The copies replace items of their names and the sources go afterwards: inside the
    // configuration folder that could put a copy over its own source. Folders are told apart by
    // device and inode, since a link or a bind mount gives one folder many paths.
    std::expected<Identities, QString> places = foldersIn(configFolder.path());
    if (!places)
        return std::unexpected(noFolder(places.error()));
    if (const std::optional<Identity> model = identityOf(modelFolder))
        places->insert(*model);
    const std::expected<bool, QString> inside = liesIn(folder.Directory() ? folder.path() : chosen->path(), *places);
    if (!inside)
        return std::unexpected(noFolder(inside.error()));
    if (*inside)
        return std::unexpected(noFolder(QStringLiteral(
            "The build folder \"%1\" lies inside the Dreamweaver configuration folder. Please choose a folder outside it.")
                                            .arg(folder.NativePath())));
    if (!folder.Directory())
        if (Status made = folder.CreateAsFolder(); !made)
            return std::unexpected(noFolder(made.error()));
    return folder;
}

QString mxiBaseName(const QString& behaviourName)
{
    if (behaviourName.toUcs4().size() > kLongestMxiBaseName)
        return StringClassExtensions::shorterName(behaviourName, kLongestMxiBaseName);
    return behaviourName;
}

std::optional<QString> nameTaken(const QList<FolderItem>& files, const QString& behaviourName)
{
    const QString base = mxiBaseName(behaviourName);
    const QString mxi = base + QStringLiteral(".mxi");
    const QString package = base + QStringLiteral(".mxp");
    for (const FolderItem& file : files) {
        const QString name = file.Name();
        if (!sameText(name, mxi) && !sameText(name, package))
            continue;
        return QStringLiteral("The file \"%1\" has the name of the %2 that bundling writes, \"%3\", and would be lost under "
                              "it. Rename or move the file, then bundle again. Nothing was written or removed.")
            .arg(file.NativePath(), sameText(name, mxi) ? QStringLiteral("installation file") : QStringLiteral("package"),
                 sameText(name, mxi) ? mxi : package);
    }
    return std::nullopt;
}

Status writeMxi(const FolderItem& file, const QString& text)
{
    if (file.isNil())
        return failure(QStringLiteral("The installation file has no usable name."));
    // The codes go with the file into place: set afterwards by name, they could land on whatever
    // was put at the name meanwhile.
    return FileIO::writeAll(file.path(), text.toUtf8(), nullptr,
                            FileIO::finderInfo(QByteArrayLiteral("TEXT"), QByteArrayLiteral("MmXm")));
}

QByteArray adjustScriptPaths(QByteArray text, const QString& menuFolder)
{
    if (menuFolder.isEmpty())
        return text;
    const qsizetype levels = menuFolder.split(QLatin1Char('/')).size() - 1;
    if (levels <= 0)
        return text;
    const QByteArray climb = QByteArrayLiteral("../").repeated(levels);
    // Hand-written dialogs spell the attribute in capitals too; the path's own bytes stay. The
    // part after the name has no letters, so it is found as it stands and the name checked
    // before it: no lowered copy of the text is made.
    const QByteArrayView attribute = QByteArrayView(kScriptPathPrefix).first(3);
    const QByteArrayView rest = QByteArrayView(kScriptPathPrefix).sliced(3);
    QByteArray out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(rest, 3); at >= 0; at = text.indexOf(rest, std::max(at + 1, from + 3))) {
        if (QByteArrayView(text).sliced(at - 3, 3).compare(attribute, Qt::CaseInsensitive) != 0)
            continue;
        const qsizetype end = at + rest.size();
        out.append(text.constData() + from, end - from);
        out.append(climb);
        from = end;
    }
    out.append(text.constData() + from, text.size() - from);
    return out;
}

namespace {

// The title in the encoding the dialog text was read in: UTF-8 when the text is valid UTF-8, else
// Latin-1, where a character Latin-1 lacks becomes a numeric character reference.
QByteArray titleBytes(const QString& title, const QByteArray& text)
{
    if (FileCollection::isUtf8(text))
        return title.toUtf8();
    QByteArray bytes;
    for (const char32_t c : title.toUcs4())
        if (c <= 0xff)
            bytes.append(char(c));
        else
            bytes.append("&#" + QByteArray::number(quint32(c)) + ';');
    return bytes;
}

} // namespace

std::optional<QByteArray> marked(QByteArray text, const QString& displayName)
{
    if (!text.contains(kMarker))
        return std::nullopt;
    const QByteArray newTitle = titleBytes(displayName, text);
    const QByteArray header = QByteArrayLiteral("<!-- Wrapped with Parvelle by Quillon -->") + kLineEnd
        + QByteArrayLiteral("<!-- For more information about Parvelle, please see ") + QByteArray(BuildSettings::WebPage)
        + QByteArrayLiteral("/ -->") + kLineEnd;
    text.prepend(header);
    // Taking one marker out can join the text around it into another.
    while (text.contains(kMarker))
        text.replace(kMarker, QByteArray());
    if (const std::optional<FileCollection::TitleSpan> title = FileCollection::titleSpan(text))
        text.replace(title->start, title->length, QByteArrayLiteral("<title>") + newTitle + QByteArrayLiteral("</title>"));
    return text;
}

Status copyFiles(const QList<FolderItem>& files, const FolderItem& buildFolder, const QString& dialogFileName,
                 const QString& menuFolder, const QString& displayName, QList<Copied>& copied)
{
    for (const FolderItem& file : files) {
        // A participant that a group file names may be missing, and a pipe or device would block
        // or never end: there is nothing to copy.
        if (!file.RegularFile())
            continue;
        const QString name = file.Name();
        const FolderItem copy = buildFolder.Child(name);
        if (copy.isNil())
            return failure(QStringLiteral("Cannot copy \"%1\": the build folder cannot hold that name.").arg(file.NativePath()));
        // A file in the way is replaced by the copy as a whole; an empty folder has to go first.
        if (copy.Directory() && !QFileInfo(copy.path()).isSymLink())
            if (Status removed = copy.Delete(); !removed)
                return removed;
        FileState read;
        FileState written;
        if (Status done = file.CopyFileTo(buildFolder, &written, &read); !done)
            return done;

        const bool adjust = !menuFolder.isEmpty() && sameText(name, dialogFileName);
        const bool mark = sameText(FolderItemExtensions::extension(file), QStringLiteral("htm"));
        if (adjust || mark) {
            FileState reread;
            const auto original = copy.ReadAll(&reread);
            if (!original)
                return failure(original.error());
            if (reread != written)
                return failure(QStringLiteral("Cannot rewrite the copy \"%1\": it changed after it was written.").arg(copy.NativePath()));
            QByteArray text = adjust ? adjustScriptPaths(*original, menuFolder) : *original;
            if (mark)
                if (std::optional<QByteArray> withTitle = marked(text, displayName))
                    text = *withTitle;
            if (text != *original)
                if (Status rewritten = copy.WriteAll(text, &written); !rewritten)
                    return rewritten;
        }
        copied.append({file, read, written});
    }
    return {};
}

namespace {
std::function<void()>& beforeRemoval()
{
    static std::function<void()> hook;
    return hook;
}
} // namespace

void setBeforeRemoval(std::function<void()> hook)
{
    beforeRemoval() = std::move(hook);
}

QStringList removeSources(const QList<Copied>& copied, const FolderItem& buildFolder)
{
    if (beforeRemoval())
        beforeRemoval()();
    QStringList problems;
    for (const auto& [source, read, written] : copied) {
        // The source goes only when the build folder holds the very file this run wrote from it,
        // and the source is still the very file that was read: an edit made since is kept.
        const FolderItem copy = buildFolder.Child(source.Name());
        if (Status there = FileIO::checkState(copy.path(), written); !there || read.stamp.sameFile(written.stamp)) {
            problems.append(QStringLiteral("\"%1\" was kept: its copy \"%2\" is not the file that was written.")
                                .arg(source.NativePath(), copy.NativePath()));
            continue;
        }
        if (Status removed = FileIO::removeIfUnchanged(source.path(), read); !removed)
            problems.append(removed.error());
    }
    return problems;
}

} // namespace BuildFolder
