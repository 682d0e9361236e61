#include "app/RegGlobals.h"

#include "app/OrluGlobals.h"
#include "app/StringClassExtensions.h"
#include "platform/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// A field of one length byte holds at most 255 bytes: cut at a character boundary, so the
// stored text stays valid UTF-8 and the next field starts where the reader expects it.
QByteArray fieldBytes(const QByteArray& bytes)
{
    if (bytes.size() <= 255)
        return bytes;
    qsizetype cut = 255;
    while (cut > 0 && (quint8(bytes.at(cut)) & 0xC0) == 0x80)
        --cut;
    return bytes.left(cut);
}

// The bytes each text was loaded from. The file may come from another system in another
// encoding: a text nobody changed goes back as the bytes it came from, not re-encoded.
struct LoadedTexts {
    QByteArray author;
    QByteArray version;
    QByteArray licence;
};
LoadedTexts& loaded()
{
    static LoadedTexts texts;
    return texts;
}

QByteArray encoded(const QString& text, const QByteArray& loadedBytes)
{
    return text == decodedText(loadedBytes) ? loadedBytes : text.toUtf8();
}

} // namespace

namespace RegGlobals {

QString prefFileName(const QString& executableName)
{
    const int p = StringClassExtensions::lastIndexOf(executableName, QStringLiteral("."));
    const bool hasDot = !executableName.isEmpty() && executableName.contains(QLatin1Char('.'));
    return (hasDot ? executableName.left(p) : executableName) + QStringLiteral("pref");
}

FolderItem getPrefFile()
{
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return SpecialFolder::Preferences().Child(prefFileName(executable));
}

void readprefs()
{
    const FolderItem file = getPrefFile();
    if (file.isNil() || !file.Exists())
        return;
    auto stream = BinaryStream::OpenAsBinaryFile(file, false);
    if (!stream)
        return;
    AppGlobals::readMyPrefs(*stream);
    (void)stream->Close();
}

Status saveprefs()
{
    const FolderItem folder = SpecialFolder::Preferences();
    if (folder.isNil())
        return failure(QStringLiteral("There is no folder for the preferences."));
    // The Preferences folder, and the folders above it, may not exist yet on a new account.
    QStringList missing;
    for (QString path = folder.path(); !path.isEmpty() && !QFileInfo::exists(path); path = QFileInfo(path).path()) {
        if (missing.contains(path))
            break;
        missing.prepend(path);
    }
    for (const QString& path : std::as_const(missing))
        if (Status made = FolderItem::fromPath(path).CreateAsFolder(); !made)
            return made;
    const FolderItem file = getPrefFile();
    if (file.isNil())
        return failure(QStringLiteral("The preferences file has no usable name."));
    // The new file replaces the old one only once it is complete: a failed save keeps the old.
    QString why;
    auto stream = BinaryStream::CreateBinaryFile(file, QStringLiteral("text"), &why);
    if (!stream)
        return failure(why);
    AppGlobals::saveMyPrefs(*stream);
    return stream->Close();
}

} // namespace RegGlobals

namespace AppGlobals {

void readMyPrefs(BinaryStream& stream)
{
    using namespace OrluGlobals;
    LoadedTexts& texts = loaded();
    texts = {};
    texts.author = stream.ReadPString();
    gAuthorName = decodedText(texts.author);
    texts.version = stream.ReadPString();
    gDWVer = decodedText(texts.version);
    ServerModel = stream.ReadPString();
    if (!stream.Eof()) {
        const qint32 length = stream.ReadLong();
        // Read() never takes more than the file holds, so a huge N allocates nothing extra.
        texts.licence = stream.Read(length);
        gLicense = decodedText(texts.licence);
    }
}

void saveMyPrefs(BinaryStream& stream)
{
    using namespace OrluGlobals;
    const LoadedTexts& texts = loaded();
    stream.WritePString(fieldBytes(encoded(gAuthorName, texts.author)));
    stream.WritePString(fieldBytes(encoded(gDWVer, texts.version)));
    stream.WritePString(ServerModel);
    const QByteArray licence = encoded(gLicense, texts.licence);
    stream.WriteLong(qint32(licence.size()));
    stream.Write(licence);
}

} // namespace AppGlobals
