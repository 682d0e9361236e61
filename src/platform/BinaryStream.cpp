#include "platform/BinaryStream.h"

#include "platform/FileType.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

BinaryStream::BinaryStream(std::unique_ptr<QIODevice> device) : m_device(std::move(device)) {}

BinaryStream::~BinaryStream()
{
    // A created file that was never closed is dropped: no half file takes the real name.
    if (!m_closed)
        if (auto* save = qobject_cast<QSaveFile*>(m_device.get()))
            save->cancelWriting();
}

std::unique_ptr<BinaryStream> BinaryStream::OpenAsBinaryFile(const FolderItem& file, bool writable)
{
    if (file.isNil() || file.Directory())
        return nullptr;
    auto device = std::make_unique<QFile>(file.path());
    if (!device->open(writable ? QIODevice::ReadWrite : QIODevice::ReadOnly))
        return nullptr;
    auto stream = std::make_unique<BinaryStream>(std::move(device));
    stream->m_name = file.path();
    return stream;
}

std::unique_ptr<BinaryStream> BinaryStream::CreateBinaryFile(const FolderItem& file, const QString& typeName)
{
    if (file.isNil() || file.Directory())
        return nullptr;
    auto device = std::make_unique<QSaveFile>(file.path());
    device->setDirectWriteFallback(false);
    if (!device->open(QIODevice::WriteOnly))
        return nullptr;
    auto stream = std::make_unique<BinaryStream>(std::move(device));
    stream->m_name = file.path();
    if (const auto type = FileTypeRegistry::Find(typeName)) {
        QByteArray info(32, '\0');
        info.replace(0, qMin<qsizetype>(4, type->MacType.size()), type->MacType.left(4));
        info.replace(4, qMin<qsizetype>(4, type->MacCreator.size()), type->MacCreator.left(4));
        stream->m_typeCodes = info;
    }
    return stream;
}

void BinaryStream::Write(const QByteArray& bytes)
{
    if (m_failed || bytes.isEmpty())
        return;
    // The device's own error text can be empty by the time it is asked; errno is not.
    errno = 0;
    if (m_device->write(bytes) != bytes.size()) {
        m_failed = true;
        m_errno = errno;
    }
}

void BinaryStream::WriteLong(qint32 value)
{
    char buffer[4];
    if (LittleEndian)
        qToLittleEndian(value, buffer);
    else
        qToBigEndian(value, buffer);
    Write(QByteArray(buffer, 4));
}

void BinaryStream::WriteShort(qint16 value)
{
    char buffer[2];
    if (LittleEndian)
        qToLittleEndian(value, buffer);
    else
        qToBigEndian(value, buffer);
    Write(QByteArray(buffer, 2));
}

void BinaryStream::WritePString(const QByteArray& text)
{
    const QByteArray body = text.left(255);
    Write(QByteArray(1, char(quint8(body.size()))) + body);
}

qint32 BinaryStream::ReadLong()
{
    const QByteArray bytes = Read(4);
    if (bytes.size() < 4)
        return 0;
    return LittleEndian ? qFromLittleEndian<qint32>(bytes.constData()) : qFromBigEndian<qint32>(bytes.constData());
}

QByteArray BinaryStream::ReadPString()
{
    const QByteArray length = Read(1);
    if (length.isEmpty())
        return {};
    return Read(quint8(length.at(0)));
}

QByteArray BinaryStream::Read(qint64 count)
{
    if (count <= 0)
        return {};
    // Never allocate more than the file still holds, whatever a length field claims.
    const qint64 left = m_device->isSequential() ? count : qMax<qint64>(0, m_device->size() - m_device->pos());
    return m_device->read(qMin(count, left));
}

bool BinaryStream::Eof() const
{
    return m_device->atEnd();
}

qint64 BinaryStream::Length() const
{
    return m_device->size();
}

qint64 BinaryStream::Position() const
{
    return m_device->pos();
}

QString BinaryStream::errorString() const
{
    if (m_errno != 0)
        return QString::fromLocal8Bit(std::strerror(m_errno));
    return m_device->errorString();
}

Status BinaryStream::Close()
{
    if (m_closed)
        return {};
    m_closed = true;
    if (auto* save = qobject_cast<QSaveFile*>(m_device.get())) {
        if (m_failed) {
            const QString why = errorString();
            save->cancelWriting();
            return failure(QStringLiteral("Cannot write \"%1\": %2").arg(m_name, why));
        }
        if (!m_typeCodes.isEmpty()
            && ::fsetxattr(save->handle(), "user.com.apple.FinderInfo", m_typeCodes.constData(), m_typeCodes.size(), 0) != 0
            && errno != ENOTSUP && errno != EOPNOTSUPP) {
            save->cancelWriting();
            return failure(QStringLiteral("Cannot set the file type of \"%1\".").arg(m_name));
        }
        // A buffered write that fails only at the final flush must not pass for a whole file.
        errno = 0;
        if (!save->flush() || !save->commit()) {
            const int why = errno;
            save->cancelWriting();
            return failure(QStringLiteral("Cannot write \"%1\": %2")
                               .arg(m_name, why != 0 ? QString::fromLocal8Bit(std::strerror(why)) : save->errorString()));
        }
        return {};
    }
    if (m_failed)
        return failure(QStringLiteral("Cannot write \"%1\": %2").arg(m_name, m_device->errorString()));
    m_device->close();
    return {};
}
