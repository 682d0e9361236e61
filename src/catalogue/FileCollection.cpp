#include "catalogue/FileCollection.h"

#include "app/FolderItemExtensions.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace FileCollection {

namespace {

// Put directly in front of a group file's text, so that the line numbers of a parse error are
// the file's own.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

bool sameText(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

bool holds(const QList<FolderItem>& files, const FolderItem& file)
{
    const QString name = file.Name();
    for (const FolderItem& known : files)
        if (sameText(known.Name(), name))
            return true;
    return false;
}

} // namespace

bool isUtf8(const QByteArray& bytes)
{
    return QByteArrayView(bytes).isValidUtf8();
}

std::optional<QString> dialogTitle(const QByteArray& text)
{
    static const QRegularExpression pattern(QStringLiteral("<title>(.*)</title>"),
                                            QRegularExpression::CaseInsensitiveOption);
    // Latin-1 gives one character per byte, so the match's offsets are byte offsets and the
    // title's own bytes can be decoded by themselves, in the encoding of the whole text.
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(text));
    if (!match.hasMatch())
        return std::nullopt;
    const QByteArray title = text.mid(match.capturedStart(1), match.capturedLength(1));
    return isUtf8(text) ? QString::fromUtf8(title) : QString::fromLatin1(title);
}

QList<FolderItem> collect(const FolderItem& modelFolder, const QString& behaviourName,
                          const NameTest& matches, QString& title)
{
    QList<FolderItem> files;
    for (const FolderItem& item : modelFolder.Items()) {
        if (!item.RegularFile() || !matches(item.Name(), behaviourName))
            continue;
        files.append(item);
        if (!sameText(FolderItemExtensions::extension(item), QStringLiteral("htm")))
            continue;
        const auto text = item.ReadAll();
        if (!text)
            continue;
        if (const std::optional<QString> found = dialogTitle(*text))
            title = *found;
    }
    return files;
}

QString alertText(const XmlProblem& problem)
{
    return QStringLiteral("XML Exception on line: ") + QString::number(problem.line)
        + QStringLiteral(", Node: ") + problem.node;
}

std::expected<QStringList, XmlProblem> participantNames(const QByteArray& fileText)
{
    // Names are matched as written, prefixes and all.
    QXmlStreamReader reader(QByteArray(kDeclaration) + fileText);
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
    for (qsizetype j = 0; j < files.size(); ++j) {
        const FolderItem entry = files.at(j);
        if (!sameText(FolderItemExtensions::extension(entry), QStringLiteral("edml")))
            continue;
        const auto text = entry.ReadAll();
        if (!text)
            continue;
        const std::expected<QStringList, XmlProblem> names = participantNames(*text);
        if (!names) {
            report(alertText(names.error()));
            continue;
        }
        const FolderItem folder = entry.Parent();
        for (const QString& name : *names) {
            // A name from the file never leads outside the folder: Child refuses it.
            const FolderItem participant = folder.Child(name + QStringLiteral(".edml"));
            if (participant.isNil() || (participant.Exists() && !participant.RegularFile()) || holds(files, participant))
                continue;
            files.append(participant);
        }
    }
}

} // namespace FileCollection
