#pragma once

#include <QString>
#include <expected>

// The outcome of a file operation: nothing, or a message that says what failed and where.
using Status = std::expected<void, QString>;

inline Status failure(const QString& message)
{
    return std::unexpected(message);
}
