#pragma once

#include <QString>

#include <memory>

namespace quietlume {

// A failure reported by the operating system or a library, with the error it wraps
// (if any), so that a full disk is recognised however deeply a caller nested it.
struct SystemError {
    enum class Domain { Posix, Curl, Other };

    Domain domain = Domain::Other;
    int code = 0;
    QString description;
    std::shared_ptr<const SystemError> underlying;

    static SystemError posix(int errnoValue, const QString &context = {});
};

}  // namespace quietlume
