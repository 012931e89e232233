/*
 * Sorts a failed fetch into worth retrying or final, so that the reconnect loop spends its
 * attempts on faults of the line or of a struggling server.
 */
#include "quietlume/download/fetch_failure.h"

#include <curl/curl.h>

namespace quietlume {

bool isTransientNetworkFailure(const FetchFailure &failure)
{
    if (const auto *error = std::get_if<DownloadError>(&failure)) {
        if (error->kind() != DownloadError::Kind::HttpError) return false;
        const int status = error->status();
        // A 404 is final, while a 503 or a 429 may pass if the request is made again.
        return status == 408 || status == 429 || (status >= 500 && status <= 599);
    }
    switch (static_cast<CURLcode>(std::get<TransportError>(failure).curlCode)) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return true;
        default: return false;
    }
}

}  // namespace quietlume
