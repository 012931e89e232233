#pragma once

#include <QString>

#include <string_view>

namespace quietlume {

// Raw enum strings are ASCII literals.
inline QString toQString(std::string_view raw)
{
    return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

}  // namespace quietlume
