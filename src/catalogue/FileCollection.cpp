#include "catalogue/FileCollection.h"

#include "app/FolderItemExtensions.h"
#include "platform/Text.h"

#include <QFile>
#include <QIODevice>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace FileCollection {

namespace {

// Put directly in front of a group file's text, so that the line numbers of a parse error are
// the file's own.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The declaration and then the file's bytes as one stream, without joining them: the parser
// takes a block at a time, so the file's text is held once, as it was read.
class DeclaredText final : public QIODevice {
public:
    explicit DeclaredText(const QByteArray& text) : m_text(text) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return total() - m_at + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        qint64 done = 0;
        while (done < maxSize && m_at < total()) {
            const QByteArrayView rest = m_at < m_declaration.size() ? m_declaration.sliced(m_at)
                                                                   : m_text.sliced(m_at - m_declaration.size());
            const qint64 part = std::min<qint64>(rest.size(), maxSize - done);
            std::memcpy(data + done, rest.data(), size_t(part));
            done += part;
            m_at += part;
        }
        return done;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 total() const { return m_declaration.size() + m_text.size(); }

    const QByteArrayView m_declaration{kDeclaration, qsizetype(sizeof(kDeclaration) - 1)};
    const QByteArrayView m_text;
    qint64 m_at = 0;
};

// Whether text holds tag (lower case) at at, letter case of the text ignored. The tags are ASCII,
// and no other byte folds to an ASCII letter.
bool tagAt(QByteArrayView text, qsizetype at, QByteArrayView tag)
{
    if (at < 0 || at > text.size() - tag.size())
        return false;
    for (qsizetype i = 0; i < tag.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != tag[i])
            return false;
    }
    return true;
}

} // namespace

bool isUtf8(const QByteArray& bytes)
{
    return QByteArrayView(bytes).isValidUtf8();
}

std::optional<TitleSpan> titleSpan(QByteArrayView text)
{
    constexpr QByteArrayView open("<title>");
    constexpr QByteArrayView close("</title>");
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype start = text.indexOf('<', from);
        while (start >= 0 && !tagAt(text, start, open))
            start = text.indexOf('<', start + 1);
        if (start < 0)
            return std::nullopt;
        const qsizetype inner = start + open.size();
        qsizetype lineEnd = text.indexOf('\n', inner);
        if (lineEnd < 0)
            lineEnd = text.size();
        // The title runs to the last end tag of its line.
        for (qsizetype at = lineEnd - close.size(); at >= inner; --at)
            if (text[at] == '<' && tagAt(text, at, close))
                return TitleSpan{start, at + close.size() - start, inner, at - inner};
        // No end tag after this start tag on its line, so none after a later one there either.
        from = lineEnd + 1;
    }
    return std::nullopt;
}

std::optional<QString> dialogTitle(const QByteArray& text)
{
    const std::optional<TitleSpan> span = titleSpan(text);
    if (!span)
        return std::nullopt;
    const QByteArrayView title = QByteArrayView(text).sliced(span->textStart, span->textLength);
    return isUtf8(text) ? QString::fromUtf8(title) : QString::fromLatin1(title);
}

std::expected<QList<FolderItem>, QString> collect(const FolderItem& modelFolder, const QString& behaviourName,
                                                  const NameTest& matches, QString& title)
{
    QList<FolderItem> files;
    std::optional<QString> found;
    for (const FolderItem& item : modelFolder.Items()) {
        if (!item.RegularFile() || !matches(item.Name(), behaviourName))
            continue;
        files.append(item);
        if (!sameText(FolderItemExtensions::extension(item), QStringLiteral("htm")))
            continue;
        const auto text = item.ReadAll();
        if (!text)
            return std::unexpected(text.error());
        if (std::optional<QString> own = dialogTitle(*text))
            found = std::move(own);
    }
    // Without a title the behaviour goes by its own name: never by a name left from another.
    title = found ? *found : behaviourName;
    return files;
}

QString nameKey(const QString& name)
{
    return name.toCaseFolded();
}

QList<FolderItem> withoutDuplicates(const QList<FolderItem>& files)
{
    QList<FolderItem> kept;
    kept.reserve(files.size());
    QSet<QString> seen;
    seen.reserve(files.size());
    for (const FolderItem& file : files) {
        const QString key = nameKey(file.Name());
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(file);
    }
    return kept;
}

QString alertText(const XmlProblem& problem)
{
    return QStringLiteral("XML Exception on line: ") + QString::number(problem.line)
        + QStringLiteral(", Node: ") + problem.node;
}

std::expected<QStringList, XmlProblem> participantNames(const QByteArray& fileText)
{
    DeclaredText text(fileText);
    // Names are matched as written, prefixes and all.
    QXmlStreamReader reader(&text);
    reader.setNamespaceProcessing(false);
    QStringList names;
    // The group element is the document element (depth 1); its first child element named like
    // the participants element (depth 2) lists them, one child element each (depth 3).
    qsizetype depth = 0;
    bool group = false;
    enum class Participants { Ahead, Reading, Done } participants = Participants::Ahead;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 1)
                group = sameText(reader.qualifiedName().toString(), QStringLiteral("group"));
            else if (depth == 2 && group && participants == Participants::Ahead
                     && sameText(reader.qualifiedName().toString(), QStringLiteral("groupparticipants")))
                participants = Participants::Reading;
            else if (depth == 3 && participants == Participants::Reading)
                names.append(reader.attributes().value(QLatin1StringView("name")).toString());
            break;
        case QXmlStreamReader::EndElement:
            if (depth == 2 && participants == Participants::Reading)
                participants = Participants::Done;
            --depth;
            break;
        default:
            break;
        }
    }
    // The whole text is read first: a file that is not well-formed names no participants.
    if (reader.hasError()) {
        int line = int(reader.lineNumber());
        int column = int(reader.columnNumber());
        // On the first line the declaration stands before the file's own first column.
        if (line == 1)
            column = qMax(1, column - int(sizeof(kDeclaration) - 1));
        return std::unexpected(XmlProblem{line, QStringLiteral("%1 (column %2)").arg(reader.errorString()).arg(column)});
    }
    return names;
}

void walkGroups(QList<FolderItem>& files, const std::function<void(const QString&)>& report)
{
    QSet<QString> known;
    known.reserve(files.size());
    for (const FolderItem& file : files)
        known.insert(nameKey(file.Name()));
    // Participants found missing when they were listed: nothing to read there.
    QSet<qsizetype> missing;
    for (qsizetype j = 0; j < files.size(); ++j) {
        const FolderItem entry = files.at(j);
        if (missing.contains(j) || !sameText(FolderItemExtensions::extension(entry), QStringLiteral("edml")))
            continue;
        // A pipe or device is passed over unread, as is a file that has gone.
        if (!entry.RegularFile())
            continue;
        const auto text = entry.ReadAll();
        if (!text) {
            report(text.error());
            continue;
        }
        const std::expected<QStringList, XmlProblem> names = participantNames(*text);
        if (!names) {
            report(alertText(names.error()));
            continue;
        }
        const FolderItem folder = entry.Parent();
        if (!folder.Directory())
            continue;
        for (const QString& name : *names) {
            // A name from the file never leads outside the folder: the test Child makes, asked
            // here so the folder is looked at once.
            if (!FolderItem::IsSafeName(name + QStringLiteral(".edml")))
                continue;
            const FolderItem participant = FolderItem::fromPath(folder.path() + QLatin1Char('/') + name + QStringLiteral(".edml"));
            const QString key = nameKey(participant.Name());
            if (known.contains(key))
                continue;
            // One look at the item, a link followed: a folder, pipe or device is no participant.
            struct stat info {};
            const bool there = ::stat(QFile::encodeName(participant.path()).constData(), &info) == 0;
            if (there && !S_ISREG(info.st_mode))
                continue;
            known.insert(key);
            if (!there)
                missing.insert(files.size());
            files.append(participant);
        }
    }
}

} // namespace FileCollection
