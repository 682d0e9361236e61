#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <expected>

// Reads an extension package back from its bytes alone, inflating every slice on its own.
// Type and creator bytes are taken as stored, never checked: real packages hold anything there.
namespace MxpReader {

struct Member final {
    QByteArray name;                        // as stored, no terminator
    std::array<int, 6> date{};              // year, month, day, hour, minute, second
    QByteArray type;                        // four bytes as stored (reversed code)
    QByteArray creator;                     // four bytes as stored (reversed code)
    QList<int> sliceSizes;                  // content bytes of each slice, in order
    QList<QByteArray> slices;               // compressed bytes of each slice, as stored
    QByteArray content;                     // every slice inflated, joined
};

// The members in package order, or what is wrong and at which byte offset.
std::expected<QList<Member>, QString> parse(const QByteArray& package);

} // namespace MxpReader
