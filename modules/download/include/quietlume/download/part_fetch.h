#pragma once

#include "quietlume/download/cancel_token.h"
#include "quietlume/download/fetch_failure.h"
#include "quietlume/download/hub_session.h"
#include "quietlume/download/weights_manifest.h"

#include <functional>
#include <memory>
#include <optional>

namespace quietlume {

// Fetches one file into its ".part" file, resuming from the bytes already there
// with an open-ended byte range. Blocking: it runs on a worker thread.
struct PartFetchRequest {
    WeightFile file;
    QString url;  // empty: the address could not be formed
    QString partPath;
    HubSession session;
    qint64 bufferFlush = 1048576;
    qint64 remainingForRun = 0;  // what a full disk reports
    std::shared_ptr<const CancelToken> token;
};

enum class ProgressSource {
    AlreadyOnDisk,  // bytes a resumed fetch found in the part file
    Transferred,    // bytes this fetch received and wrote
};

// Told of every chunk written (and of the part file's size when a fetch resumes),
// on the worker thread, in order.
using ProgressSink = std::function<void(qint64 bytes, ProgressSource source)>;

// Nothing on success: the part file holds the body of one good response, was
// already complete, or the server said the range is past its end (416).
std::optional<FetchFailure> fetchToPart(const PartFetchRequest &request, const ProgressSink &progress);

}  // namespace quietlume
