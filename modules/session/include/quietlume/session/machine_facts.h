#pragma once

#include <QString>

#include <cstdint>

namespace quietlume {

// The processor's name as /proc/cpuinfo gives it ("model name"); empty when the
// file cannot be read or has no such line (some ARM kernels).
QString cpuBrandString(const QString &cpuinfoPath = QStringLiteral("/proc/cpuinfo"));

// Physical memory in bytes; 0 when the system does not say.
std::uint64_t physicalMemoryBytes();

}  // namespace quietlume
