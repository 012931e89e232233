#pragma once

#include "quietlume/download/download_error.h"

#include <QString>

#include <variant>

namespace quietlume {

// A failure of the transfer itself (libcurl's code and its description), as
// opposed to one the download decided on (a status, a write, a cancel).
struct TransportError {
    int curlCode = 0;
    QString description;

    bool operator==(const TransportError &) const = default;
};

using FetchFailure = std::variant<DownloadError, TransportError>;

// Worth a reconnect: a timed-out, throttled or failing server (408, 429, 5xx) and
// the transport failures that a later attempt can cure (a dropped or refused
// connection, a stall, a lookup failure, a failed TLS handshake).
bool isTransientNetworkFailure(const FetchFailure &failure);

}  // namespace quietlume
