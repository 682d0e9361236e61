#include "package/MakeMXP.h"

#include "package/BSClassExtensions.h"
#include "platform/BinaryStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <limits>
#include <vector>
#include <zlib.h>

namespace {

constexpr qint64 kSliceSize = 1024;
// Members are read in blocks of whole slices, so only the last slice of a member is short.
constexpr qint64 kBlockSize = 64 * kSliceSize;
// Readers take a member's size as a signed 32-bit count.
constexpr qint64 kLargestMember = std::numeric_limits<qint32>::max();
constexpr uLong kCompressedBound = kSliceSize + (kSliceSize >> 12) + (kSliceSize >> 14) + (kSliceSize >> 25) + 13;

QString native(const FolderItem& item)
{
    return QDir::toNativeSeparators(item.path());
}

bool isInstallFile(const QString& name)
{
    return name.right(4).compare(QLatin1String(".mxi"), Qt::CaseInsensitive) == 0;
}

// Codes are stored last character first, always four bytes.
QByteArray reversedCode(const QByteArray& code)
{
    QByteArray bytes = code.left(4);
    bytes.append(QByteArray(4 - bytes.size(), '\0'));
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// Fills buffer up to size bytes, short only at the end of the file; -1 on a read error.
qint64 readBlock(QFile& file, char* buffer, qint64 size)
{
    qint64 filled = 0;
    while (filled < size) {
        const qint64 got = file.read(buffer + filled, size - filled);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        filled += got;
    }
    return filled;
}

// One deflate stream for the whole package, reset for every slice: setting zlib's state up and
// freeing it again for each slice costs far more than compressing 1024 bytes. Level 9 with the
// defaults compress2 uses, so every slice is the same complete zlib stream compress2 would give.
class DeflateStream final {
public:
    DeflateStream() = default;
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
    ~DeflateStream()
    {
        if (m_open)
            ::deflateEnd(&stream);
    }

    // Makes the stream ready for a new slice: set up on first use, reset after.
    int restart()
    {
        if (m_open)
            return ::deflateReset(&stream);
        const int result = ::deflateInit2(&stream, 9, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        m_open = result == Z_OK;
        return result;
    }

    z_stream stream{};

private:
    bool m_open = false;
};

class PackageWriter final {
public:
    // folder: the folder the package is being written in, for the messages.
    PackageWriter(BinaryStream& out, const QString& packageName, const QString& folder)
        : m_out(out), m_packageName(packageName), m_folder(folder) {}

    Status writeMember(const FolderItem& item)
    {
        if (item.Directory())
            return failure(QStringLiteral("Cannot pack \"%1\": it is a folder.").arg(native(item)));
        if (!item.Exists())
            return failure(QStringLiteral("Cannot read \"%1\": it does not exist.").arg(native(item)));
        // Opening a pipe or a device would wait or read without end.
        if (!QFileInfo(item.path()).isFile())
            return failure(QStringLiteral("Cannot pack \"%1\": it is not a regular file.").arg(native(item)));
        QFile file(item.path());
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return failure(QStringLiteral("Cannot read \"%1\": %2").arg(native(item), file.errorString()));
        if (file.size() > kLargestMember)
            return tooLarge(item);
        const QDateTime created = item.CreationDate();
        if (!created.isValid())
            return failure(QStringLiteral("Cannot read the creation date of \"%1\".").arg(native(item)));

        BSClassExtensions::writeMXIString(m_out, item.Name());
        BSClassExtensions::WriteDate(m_out, Date::fromDateTime(created));
        m_out.Write(reversedCode(item.MacType()));
        m_out.Write(reversedCode(item.MacCreator()));

        qint64 total = 0;
        for (;;) {
            const qint64 got = readBlock(file, m_block.data(), kBlockSize);
            if (got < 0)
                return failure(QStringLiteral("Cannot read \"%1\": %2").arg(native(item), file.errorString()));
            total += got;
            if (total > kLargestMember)   // it grew while being packed
                return tooLarge(item);
            for (qint64 offset = 0; offset < got; offset += kSliceSize)
                if (Status written = writeSlice(m_block.data() + offset, std::min(kSliceSize, got - offset)); !written)
                    return written;
            if (got < kBlockSize)
                break;
        }
        m_out.WriteLong(0);
        m_out.WriteLong(0);
        return checkWritten();
    }

    Status checkWritten() const
    {
        if (!m_out.hasFailed())
            return {};
        return failure(QStringLiteral("Cannot write the package \"%1\" in the temporary folder \"%2\": %3")
                           .arg(m_packageName, m_folder, m_out.errorString()));
    }

private:
    Status writeSlice(const char* data, qint64 size)
    {
        uLong compressedSize = 0;
        int result = m_deflate.restart();
        if (result == Z_OK) {
            z_stream& stream = m_deflate.stream;
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            stream.avail_in = uInt(size);
            stream.next_out = m_compressed.data();
            stream.avail_out = uInt(m_compressed.size());
            // The whole slice and room for its bound: one call ends the stream, as in compress2.
            // Anything but the stream's end means the slice did not fit, as compress2 reports it.
            result = ::deflate(&stream, Z_FINISH);
            result = result == Z_STREAM_END ? Z_OK : result == Z_OK ? Z_BUF_ERROR : result;
            compressedSize = stream.total_out;
        }
        if (result != Z_OK)
            return failure(QStringLiteral("Cannot compress the package \"%1\": zlib error %2.").arg(m_packageName).arg(result));
        m_out.WriteLong(qint32(size));
        m_out.WriteLong(qint32(compressedSize));
        m_out.Write(QByteArray::fromRawData(reinterpret_cast<const char*>(m_compressed.data()), qsizetype(compressedSize)));
        return checkWritten();
    }

    static Status tooLarge(const FolderItem& item)
    {
        return failure(QStringLiteral("Cannot pack \"%1\": a package member must be smaller than 2 GB.").arg(native(item)));
    }

    BinaryStream& m_out;
    QString m_packageName;
    QString m_folder;
    std::vector<char> m_block = std::vector<char>(kBlockSize);
    std::vector<Bytef> m_compressed = std::vector<Bytef>(kCompressedBound);
    DeflateStream m_deflate;
};

} // namespace

namespace OrluGlobals {
Status makeMXP(const FolderItem& folder, const QString& name)
{
    if (!folder.Directory())
        return failure(QStringLiteral("Cannot write the package \"%1\": the build folder \"%2\" does not exist.")
                           .arg(name, native(folder)));

    // The member list is fixed before anything is written: no file of our own can become a member.
    QList<FolderItem> members;
    for (const FolderItem& item : folder.Items())
        if (!item.Name().startsWith(QLatin1Char('.')))
            members.append(item);
    const auto install = std::find_if(members.begin(), members.end(),
                                      [](const FolderItem& item) { return isInstallFile(item.Name()); });
    if (install != members.end())
        std::rotate(members.begin(), install, install + 1);

    const FolderItem temporary = SpecialFolder::Temporary();
    if (!temporary.Directory())
        return failure(QStringLiteral("Cannot write the package \"%1\": there is no temporary folder%2.")
                           .arg(name, temporary.isNil() ? QString() : QStringLiteral(" (\"%1\" does not exist)").arg(native(temporary))));
    // A folder of our own in the temporary folder: the package keeps its name there without
    // replacing anything of that name, and goes away with whatever is left on failure.
    QTemporaryDir work(temporary.path() + QLatin1String("/.parvelle-mxp-XXXXXX"));
    if (!work.isValid())
        return failure(QStringLiteral("Cannot write the package \"%1\" in the temporary folder \"%2\": %3")
                           .arg(name, native(temporary), work.errorString()));
    const FolderItem packageFile = FolderItem::fromPath(work.path()).Child(name);
    auto out = BinaryStream::CreateBinaryFile(packageFile, QStringLiteral("mxp"));
    if (!out)
        return failure(QStringLiteral("Cannot create the package \"%1\" in the temporary folder \"%2\".")
                           .arg(name, QDir::toNativeSeparators(work.path())));

    out->LittleEndian = true;
    out->WriteLong(3);
    out->WriteLong(1);
    PackageWriter writer(*out, name, native(temporary));
    if (Status written = writer.checkWritten(); !written)
        return written;
    for (const FolderItem& member : members)
        if (Status written = writer.writeMember(member); !written)
            return written;
    if (Status closed = out->Close(); !closed)
        return failure(QStringLiteral("Cannot write the package \"%1\" in the temporary folder \"%2\". %3")
                           .arg(name, native(temporary), closed.error()));
    out.reset();
    if (Status moved = packageFile.MoveFileTo(folder); !moved)
        return failure(QStringLiteral("Cannot write the package \"%1\" in the build folder \"%2\". %3")
                           .arg(name, native(folder), moved.error()));
    return {};
}
} // namespace OrluGlobals
