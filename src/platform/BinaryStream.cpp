/*
 * Implements a byte stream over one of two backings. For reading, it holds an in-memory copy of a
 * whole file; for writing, it wraps a FileIO::Writer whose file appears only when Close succeeds.
 * Integers use the byte order set in LittleEndian at each call. Write records the first failure
 * and ignores every write after it, so callers can write many fields and then check hasFailed or
 * Close once.
 */
#include "platform/BinaryStream.h"

#include "platform/FileType.h"

#include <QBuffer>
#include <QtEndian>

namespace {
// An integer's bytes in the stream's order.
template <typename T>
QByteArray integerBytes(T value, bool littleEndian)
{
    QByteArray bytes(qsizetype(sizeof(T)), Qt::Uninitialized);
    if (littleEndian)
        qToLittleEndian(value, bytes.data());
    else
        qToBigEndian(value, bytes.data());
    return bytes;
}
} // namespace

BinaryStream::BinaryStream(std::unique_ptr<QIODevice> device) : m_device(std::move(device)) {}

// This works only because m_writer is declared before m_name: it is already built when m_name
// reads its path.
BinaryStream::BinaryStream(FileIO::Writer writer) : m_writer(std::move(writer)), m_name(m_writer->path()) {}

// A created file that was never closed is dropped with its writer: no half file takes the name.
BinaryStream::~BinaryStream() = default;

std::unique_ptr<BinaryStream> BinaryStream::OpenAsBinaryFile(const FolderItem& file, bool writable)
{
    // A writable request or a nil item opens nothing.
    if (file.isNil() || writable)
        return nullptr;
    std::expected<QByteArray, QString> bytes = file.ReadAll();
    if (!bytes)
        return nullptr;
    // The bytes are held in a QBuffer, so later reads never touch the file and Length is the size
    // that was read.
    auto device = std::make_unique<QBuffer>();
    device->setData(std::move(*bytes));
    device->open(QIODevice::ReadOnly);
    auto stream = std::make_unique<BinaryStream>(std::move(device));
    stream->m_name = file.path();
    return stream;
}

std::unique_ptr<BinaryStream> BinaryStream::CreateBinaryFile(const FolderItem& file, const QString& typeName, QString* why)
{
    // Close() gives no state of the file, so no digest of its bytes is made.
    auto writer = FileIO::Writer::open(file.path());
    if (!writer) {
        if (why)
            *why = writer.error();
        return nullptr;
    }
    // An unregistered type name still creates the file, only without the codes.
    if (const auto type = FileTypeRegistry::Find(typeName))
        writer->setFinderInfo(FileIO::finderInfo(type->MacType, type->MacCreator));
    return std::make_unique<BinaryStream>(std::move(*writer));
}

void BinaryStream::Write(const QByteArray& bytes)
{
    // After the first failure nothing more is written, so m_error keeps the first cause. Empty
    // writes do nothing.
    if (m_failed || bytes.isEmpty())
        return;
    if (m_writer) {
        if (Status put = m_writer->write(bytes); !put) {
            m_failed = true;
            m_error = put.error();
        }
        return;
    }
    // A short write counts as a failure, as does a stream with neither a writer nor a device. A
    // reading stream's read-only buffer refuses the write.
    if (!m_device || m_device->write(bytes) != bytes.size()) {
        m_failed = true;
        m_error = QStringLiteral("Cannot write \"%1\": %2").arg(m_name, m_device ? m_device->errorString() : QString());
    }
}

void BinaryStream::WriteLong(qint32 value)
{
    Write(integerBytes(value, LittleEndian));
}

void BinaryStream::WriteShort(qint16 value)
{
    Write(integerBytes(value, LittleEndian));
}

void BinaryStream::WritePString(const QByteArray& text)
{
    // Cut to 255 bytes so the length fits in one byte: 300 bytes of text write the length byte
    // 255, then the first 255 bytes.
    const QByteArray body = text.left(255);
    Write(QByteArray(1, char(quint8(body.size()))) + body);
}

qint32 BinaryStream::ReadLong()
{
    const QByteArray bytes = Read(4);
    // A short read at the end gives 0 and still consumes the one to three bytes that were there.
    if (bytes.size() < 4)
        return 0;
    return LittleEndian ? qFromLittleEndian<qint32>(bytes.constData()) : qFromBigEndian<qint32>(bytes.constData());
}

QByteArray BinaryStream::ReadPString()
{
    const QByteArray length = Read(1);
    if (length.isEmpty())
        return {};
    // quint8 keeps lengths above 127 positive; Read gives fewer bytes if the data ends first.
    return Read(quint8(length.at(0)));
}

QByteArray BinaryStream::Read(qint64 count)
{
    if (count <= 0 || !m_device)
        return {};
    // Never allocate more than the file still holds, whatever a length field claims.
    const qint64 left = m_device->isSequential() ? count : qMax<qint64>(0, m_device->size() - m_device->pos());
    return m_device->read(qMin(count, left));
}

bool BinaryStream::Eof() const
{
    return !m_device || m_device->atEnd();
}

qint64 BinaryStream::Length() const
{
    return m_device ? m_device->size() : 0;
}

qint64 BinaryStream::Position() const
{
    return m_device ? m_device->pos() : 0;
}

QString BinaryStream::errorString() const
{
    return m_error;
}

Status BinaryStream::Close()
{
    // Only the first Close does anything; any later call returns success.
    if (m_closed)
        return {};
    m_closed = true;
    if (m_writer) {
        // The writer is moved out first, so on every return it is destroyed when this function
        // ends and the stream holds no writer afterwards.
        std::optional<FileIO::Writer> writer = std::move(m_writer);
        m_writer.reset();
        if (m_failed)
            return failure(m_error);   // the writer goes with its temporary file
        // commit is the step that makes the file appear; its failure is stored so that errorString
        // reports it.
        if (Status done = writer->commit(); !done) {
            m_failed = true;
            m_error = done.error();
            return done;
        }
        return {};
    }
    if (m_failed)
        return failure(m_error);
    if (m_device)
        m_device->close();
    return {};
}
