#include "app/RegGlobals.h"

#include "app/OrluGlobals.h"
#include "app/StringClassExtensions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// A field of one length byte holds at most 255 bytes: cut at a character boundary, so the
// stored text stays valid UTF-8 and the next field starts where the reader expects it.
QByteArray fieldBytes(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= 255)
        return bytes;
    qsizetype cut = 255;
    while (cut > 0 && (quint8(bytes.at(cut)) & 0xC0) == 0x80)
        --cut;
    return bytes.left(cut);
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

void saveprefs()
{
    // The Preferences folder may not exist yet on a new account.
    const FolderItem folder = SpecialFolder::Preferences();
    if (!folder.isNil() && !folder.Exists())
        QDir().mkpath(folder.path());
    const FolderItem file = getPrefFile();
    if (file.isNil())
        return;
    // The new file replaces the old one only once it is complete: a failed save keeps the old.
    auto stream = BinaryStream::CreateBinaryFile(file, QStringLiteral("text"));
    if (!stream)
        return;
    AppGlobals::saveMyPrefs(*stream);
    (void)stream->Close();
}

} // namespace RegGlobals

namespace AppGlobals {

void readMyPrefs(BinaryStream& stream)
{
    using namespace OrluGlobals;
    gAuthorName = QString::fromUtf8(stream.ReadPString());
    gDWVer = QString::fromUtf8(stream.ReadPString());
    ServerModel = QString::fromUtf8(stream.ReadPString());
    if (!stream.Eof()) {
        const qint32 length = stream.ReadLong();
        // Read() never takes more than the file holds, so a huge N allocates nothing extra.
        gLicense = length > 0 ? QString::fromUtf8(stream.Read(length)) : QString();
    }
}

void saveMyPrefs(BinaryStream& stream)
{
    using namespace OrluGlobals;
    stream.WritePString(fieldBytes(gAuthorName));
    stream.WritePString(fieldBytes(gDWVer));
    stream.WritePString(fieldBytes(ServerModel));
    const QByteArray licence = gLicense.toUtf8();
    stream.WriteLong(qint32(licence.size()));
    stream.Write(licence);
}

} // namespace AppGlobals
