#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace quietlume {

// Why an operation on kept sounds failed, worded so that a status line can show it
// after its own prefix ("couldn't save preset: ...").
struct Failure {
    QString description;
};

// A value or the reason there is none. The presets module reports file and coding
// errors this way instead of throwing, so a caller cannot forget that a save can fail.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Failure failure) : m_failure(std::move(failure)) {}

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }

    const T &value() const & { return *m_value; }
    T &&value() && { return std::move(*m_value); }
    const QString &error() const { return m_failure.description; }

private:
    std::optional<T> m_value;
    Failure m_failure;
};

// A success without a value.
using Status = Result<std::monostate>;
inline Status succeeded() { return std::monostate{}; }

}  // namespace quietlume
