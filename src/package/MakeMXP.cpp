#include "package/MakeMXP.h"

#include "package/BSClassExtensions.h"
#include "platform/BinaryStream.h"
#include "platform/FileIO.h"

#include <QDir>
#include <QtEndian>

#include <algorithm>
#include <ctime>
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
// A slice's record: its size and its compressed size, then the compressed bytes.
constexpr qsizetype kSliceHeader = 8;

bool isInstallFile(const QString& name)
{
    return name.right(4).compare(QLatin1String(".mxi"), Qt::CaseInsensitive) == 0;
}

// The type and the creator code, each stored last character first: finder information holds
// them in its first eight bytes.
QByteArray reversedCodes(QByteArrayView info)
{
    QByteArray bytes = info.first(8).toByteArray();
    std::reverse(bytes.begin(), bytes.begin() + 4);
    std::reverse(bytes.begin() + 4, bytes.end());
    return bytes;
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
    PackageWriter(BinaryStream& out, const QString& packageName) : m_out(out), m_packageName(packageName) {}

    Status writeMember(const FolderItem& item)
    {
        // Opened once, without waiting on a pipe or device: what is packed is this file, and its
        // size, date and codes come from it, not from whatever stands at the name later.
        auto file = FileIO::Reader::open(item.path());
        if (!file)
            return failure(file.error());
        if (file->size() > kLargestMember)
            return failure(QStringLiteral("Cannot pack \"%1\": a package member must be smaller than 2 GB.").arg(item.NativePath()));
        BSClassExtensions::writeMXIString(m_out, item.Name());
        BSClassExtensions::WriteDate(m_out, Date::fromDateTime(file->creationDate()));
        m_out.Write(reversedCodes(file->finderInfo()));   // both codes from one look

        // The bytes the file held when it was opened, in whole blocks: a file cut short shows
        // here, one written to or grown meanwhile at the check after.
        for (qint64 left = file->size(); left > 0;) {
            const qint64 wanted = std::min(kBlockSize, left);
            const qint64 got = file->read(m_block.data(), wanted);
            if (got < 0)
                return failure(file->error());
            if (got < wanted)
                return failure(FileIO::describe(QStringLiteral("Cannot read"), file->path(),
                                                QStringLiteral("it changed while it was read")));
            for (qint64 offset = 0; offset < got; offset += kSliceSize)
                if (Status written = writeSlice(m_block.data() + offset, std::min(kSliceSize, got - offset)); !written)
                    return written;
            left -= got;
        }
        if (Status same = file->checkUnchanged(); !same)
            return same;
        m_out.Write(QByteArray(kSliceHeader, '\0'));   // a record of no slice ends the member
        return checkWritten();
    }

    // The stream's own message names the file and says what the system said.
    Status checkWritten() const
    {
        if (!m_out.hasFailed())
            return {};
        return failure(m_out.errorString());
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
            stream.next_out = reinterpret_cast<Bytef*>(m_record.data() + kSliceHeader);
            stream.avail_out = uInt(kCompressedBound);
            // The whole slice and room for its bound: one call ends the stream, as in compress2.
            // Anything but the stream's end means the slice did not fit, as compress2 reports it.
            result = ::deflate(&stream, Z_FINISH);
            result = result == Z_STREAM_END ? Z_OK : result == Z_OK ? Z_BUF_ERROR : result;
            compressedSize = stream.total_out;
        }
        if (result != Z_OK)
            return failure(QStringLiteral("Cannot compress the package \"%1\": zlib error %2.").arg(m_packageName).arg(result));
        // The record whole, in the package's byte order, in one write.
        qToLittleEndian(qint32(size), m_record.data());
        qToLittleEndian(qint32(compressedSize), m_record.data() + 4);
        m_out.Write(QByteArray::fromRawData(m_record.data(), kSliceHeader + qsizetype(compressedSize)));
        return checkWritten();
    }

    BinaryStream& m_out;
    QString m_packageName;
    std::vector<char> m_block = std::vector<char>(kBlockSize);
    std::vector<char> m_record = std::vector<char>(kSliceHeader + kCompressedBound);
    DeflateStream m_deflate;
};

} // namespace

namespace OrluGlobals {
Status makeMXP(const FolderItem& folder, const QString& name)
{
    if (!folder.Directory())
        return failure(QStringLiteral("Cannot write the package \"%1\": the build folder \"%2\" does not exist.")
                           .arg(name, folder.NativePath()));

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
                           .arg(name, temporary.isNil() ? QString() : QStringLiteral(" (\"%1\" does not exist)").arg(temporary.NativePath())));
    // A folder of our own in the temporary folder: the package keeps its name there without
    // replacing anything of that name, and goes away with whatever is left on failure, or at the
    // next start after a run that was ended.
    auto work = FileIO::WorkFolder::make(temporary.path());
    if (!work)
        return failure(QStringLiteral("Cannot write the package \"%1\" in the temporary folder: %2").arg(name, work.error()));
    const FolderItem packageFile = FolderItem::fromPath(work->path()).Child(name);
    QString why;
    auto out = BinaryStream::CreateBinaryFile(packageFile, QStringLiteral("mxp"), &why);
    if (!out)
        return failure(why.isEmpty() ? QStringLiteral("Cannot create the package \"%1\" in the temporary folder \"%2\".")
                                           .arg(name, QDir::toNativeSeparators(work->path()))
                                     : why);

    // The time zone, read once for every member's date.
    ::tzset();
    out->LittleEndian = true;
    out->WriteLong(3);
    out->WriteLong(1);
    PackageWriter writer(*out, name);
    if (Status written = writer.checkWritten(); !written)
        return written;
    for (const FolderItem& member : members)
        if (Status written = writer.writeMember(member); !written)
            return written;
    if (Status closed = out->Close(); !closed)
        return closed;
    out.reset();
    if (Status moved = packageFile.MoveFileTo(folder); !moved)
        return failure(QStringLiteral("The package \"%1\" could not be put in the build folder \"%2\". %3")
                           .arg(name, folder.NativePath(), moved.error()));
    return {};
}
} // namespace OrluGlobals
