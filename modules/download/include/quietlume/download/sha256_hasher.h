#pragma once

#include "quietlume/download/system_error.h"

#include <QString>

#include <functional>
#include <variant>

namespace quietlume {

// Streamed SHA-256 of a file: memory stays at one chunk however large the file.
namespace SHA256Hasher {

inline constexpr qint64 kChunkBytes = 1048576;

// Told the size of each chunk as it is hashed; returning false stops the hash
// (the result is then an error), so a long hash can be abandoned.
using ChunkObserver = std::function<bool(qint64 chunkBytes)>;

// 64 lower-case hexadecimal digits, or the error that stopped the read.
std::variant<QString, SystemError> hexDigest(const QString &path, const ChunkObserver &observer = {});

bool matches(const QString &path, const QString &expected);

}  // namespace SHA256Hasher

}  // namespace quietlume
