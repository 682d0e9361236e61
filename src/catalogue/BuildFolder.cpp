#include "catalogue/BuildFolder.h"

#include "BuildSettings.h"
#include "app/FolderItemExtensions.h"
#include "app/StringClassExtensions.h"
#include "catalogue/FileCollection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

namespace BuildFolder {

namespace {

constexpr int kLongestMxiBaseName = 19;
const QByteArray kMarker = QByteArrayLiteral("<!-- auto-generated=true -->");
const QByteArray kScriptPathPrefix = QByteArrayLiteral("src=\"../");
const QByteArray kLineEnd = QByteArrayLiteral("\n");

bool sameText(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

// The same test FolderItem::Child makes, asked ahead so an unusable display name is a plain
// refusal rather than a nil folder.
bool usableName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

// The real path of an item, links resolved; for an item not made yet, its folder's real path
// and its own name.
QString realPath(const FolderItem& item)
{
    const QFileInfo info(item.path());
    if (info.exists())
        return info.canonicalFilePath();
    const QFileInfo folder(item.Parent().path());
    if (folder.exists())
        return folder.canonicalFilePath() + QLatin1Char('/') + item.Name();
    return item.path();
}

bool isAtOrInside(const QString& path, const FolderItem& folder)
{
    if (folder.isNil() || !folder.Exists())
        return false;
    const QString root = realPath(folder);
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

QString native(const FolderItem& item)
{
    return QDir::toNativeSeparators(item.path());
}

} // namespace

QString folderName(const QString& displayName)
{
    return QString(displayName).replace(QLatin1Char('/'), QLatin1Char(':'));
}

std::expected<FolderItem, QString> choose(const std::optional<FolderItem>& chosen, const QString& displayName,
                                          const FolderItem& modelFolder, const FolderItem& configFolder)
{
    const QString name = folderName(displayName);
    if (!chosen || chosen->isNil() || !chosen->Directory() || !usableName(name))
        return std::unexpected(kNoFolderMessage);
    const FolderItem folder = sameText(chosen->Name(), name) ? *chosen : chosen->Child(name);
    if (folder.isNil())
        return std::unexpected(kNoFolderMessage);
    // The copies replace items of their names and the sources go afterwards: inside the
    // configuration folder that could put a copy over its own source.
    const QString place = realPath(folder);
    if (isAtOrInside(place, modelFolder) || isAtOrInside(place, configFolder))
        return std::unexpected(QStringLiteral(
            "The build folder \"%1\" lies inside the Dreamweaver configuration folder. Please choose a folder outside it.")
                                   .arg(native(folder)));
    if (!folder.Exists())
        (void)folder.CreateAsFolder();   // whether it worked is seen below
    if (!folder.Exists() || !folder.Directory())
        return std::unexpected(kNoFolderMessage);
    return folder;
}

QString mxiBaseName(const QString& behaviourName)
{
    if (behaviourName.toUcs4().size() > kLongestMxiBaseName)
        return StringClassExtensions::shorterName(behaviourName, kLongestMxiBaseName);
    return behaviourName;
}

Status writeMxi(const FolderItem& file, const QString& text)
{
    if (file.isNil())
        return failure(QStringLiteral("The installation file has no usable name."));
    if (Status written = file.WriteAll(text.toUtf8()); !written)
        return written;
    return file.SetMacCodes(QByteArrayLiteral("TEXT"), QByteArrayLiteral("MmXm"));
}

QByteArray adjustScriptPaths(QByteArray text, const QString& menuFolder)
{
    if (menuFolder.isEmpty())
        return text;
    const qsizetype levels = menuFolder.split(QLatin1Char('/')).size() - 1;
    if (levels <= 0)
        return text;
    const QByteArray climb = QByteArrayLiteral("../").repeated(levels);
    // Hand-written dialogs spell the attribute in capitals too; the path's own bytes stay.
    const QByteArray lower = text.toLower();
    QByteArray out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (qsizetype at = lower.indexOf(kScriptPathPrefix); at >= 0; at = lower.indexOf(kScriptPathPrefix, from)) {
        const qsizetype end = at + kScriptPathPrefix.size();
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
    static const QRegularExpression title(QStringLiteral("<title>.*</title>"), QRegularExpression::CaseInsensitiveOption);
    // One character per byte, so the match's offsets are byte offsets.
    const QRegularExpressionMatch match = title.match(QString::fromLatin1(text));
    if (match.hasMatch())
        text.replace(match.capturedStart(), match.capturedLength(),
                     QByteArrayLiteral("<title>") + newTitle + QByteArrayLiteral("</title>"));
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
            return failure(QStringLiteral("Cannot copy \"%1\": the build folder cannot hold that name.").arg(native(file)));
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
                return failure(QStringLiteral("Cannot rewrite the copy \"%1\": it changed after it was written.").arg(native(copy)));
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

QStringList removeSources(const QList<Copied>& copied, const FolderItem& buildFolder)
{
    QStringList problems;
    for (const auto& [source, read, written] : copied) {
        // The source goes only when the build folder holds the very file this run wrote from it,
        // and the source is still the very file that was read: an edit made since is kept.
        const FolderItem copy = buildFolder.Child(source.Name());
        if (Status there = FileIO::checkState(copy.path(), written); !there || read.stamp.sameFile(written.stamp)) {
            problems.append(QStringLiteral("\"%1\" was kept: its copy \"%2\" is not the file that was written.")
                                .arg(native(source), native(copy)));
            continue;
        }
        if (Status removed = FileIO::removeIfUnchanged(source.path(), read); !removed)
            problems.append(removed.error());
    }
    return problems;
}

} // namespace BuildFolder
