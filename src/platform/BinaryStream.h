#pragma once

#include "platform/FolderItem.h"
#include "platform/Status.h"

#include <QByteArray>
#include <QIODevice>
#include <memory>
#include <optional>

// Reads and writes bytes, 16- and 32-bit integers and length-prefixed strings on a device.
// Big-endian unless LittleEndian is set. A write that fails is remembered: Close() reports it.
class BinaryStream final {
public:
    explicit BinaryStream(std::unique_ptr<QIODevice> device);
    explicit BinaryStream(FileIO::Writer writer);
    ~BinaryStream();
    BinaryStream(const BinaryStream&) = delete;
    BinaryStream& operator=(const BinaryStream&) = delete;

    // Opens a file for reading through the one reader: the whole file, read in one state, is held
    // in memory. Every write replaces a file whole, so writable true opens nothing; nor does a
    // file that is no regular file or cannot be read. nullptr on failure.
    static std::unique_ptr<BinaryStream> OpenAsBinaryFile(const FolderItem& file, bool writable);
    // Creates a file anew through the one writer, under a registered file type's name, which
    // gives it that type's codes. The file appears, replacing whatever stood at the name (a link
    // itself, never what it points at), only when Close() succeeds; nullptr when the file cannot
    // be started.
    // why, when given, gets what the system said.
    static std::unique_ptr<BinaryStream> CreateBinaryFile(const FolderItem& file, const QString& typeName,
                                                          QString* why = nullptr);

    bool LittleEndian = false;

    void WriteLong(qint32 value);
    void WriteShort(qint16 value);
    void WritePString(const QByteArray& text);   // one length byte: at most 255 bytes are written
    void Write(const QByteArray& bytes);

    qint32 ReadLong();                           // 0 past the end
    QByteArray ReadPString();                    // what is there, when the file ends early
    QByteArray Read(qint64 count);               // at most what is left
    bool Eof() const;
    qint64 Length() const;
    qint64 Position() const;

    bool hasFailed() const { return m_failed; }
    QString errorString() const;
    Status Close();

private:
    std::unique_ptr<QIODevice> m_device;         // a stream that reads
    std::optional<FileIO::Writer> m_writer;      // a created file until it is closed
    QString m_name;
    bool m_failed = false;
    QString m_error;                             // what failed, with what the system said
    bool m_closed = false;
};
