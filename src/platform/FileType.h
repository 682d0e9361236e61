#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// A file type the program registers at start-up and later names when it creates a file.
struct FileType final {
    QString Name;
    QString Extensions;
    QByteArray MacType;
    QByteArray MacCreator;
};

namespace FileTypeRegistry {
void Register(const FileType& type);
std::optional<FileType> Find(const QString& name);   // names compare without regard to case
void Clear();
}
