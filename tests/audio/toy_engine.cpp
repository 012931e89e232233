/*
 * Plays the toy model through the engine's C functions alone, giving tests a result to compare
 * with. Each function creates its own handle, loads the model from the folders under `root` and
 * destroys the handle before returning. A take goes through a fixed order: load, set prompts, wait
 * for them, set blend weights and buffer size, start, then read and fit one frame at a time.
 */
#include "toy_engine.h"

#include "quietlume/quietlume_core.h"

#include <QByteArray>

#include <chrono>
#include <thread>

namespace quietlume::testing {

namespace {

// Samples per channel in one frame, the unit in which audio is read and fitted.
constexpr std::uint64_t kFrame = 1920;

}  // namespace

QString toyModelUnloadableReason(const QString &root)
{
    const ql_handle handle = ql_create();
    // The paths are kept in named byte arrays because the pointers from constData() must stay
    // valid during ql_load().
    const QByteArray resources = (root + "/resources").toUtf8();
    const QByteArray model = (root + "/models/mrt2_small/mrt2_small.mlxfn").toUtf8();
    const bool loaded = ql_load(handle, resources.constData(), model.constData());
    ql_destroy(handle);
    return loaded ? QString() : QStringLiteral("the engine cannot load the toy music graph yet (ql_load failed)");
}

std::vector<quietlume_test::ToyFit> toyTakeUnder(const QString &root, const QStringList &anchors,
                                                 const std::vector<float> &weights, std::size_t frames)
{
    std::vector<quietlume_test::ToyFit> fits;
    const ql_handle handle = ql_create();
    const QByteArray resources = (root + "/resources").toUtf8();
    const QByteArray model = (root + "/models/mrt2_small/mrt2_small.mlxfn").toUtf8();
    std::vector<QByteArray> utf8;
    std::vector<const char *> texts;
    // `utf8` may reallocate as it grows, but moving a QByteArray keeps its character data in
    // place, so the pointers already in `texts` stay good.
    for (const QString &anchor : anchors) texts.push_back(utf8.emplace_back(anchor.toUtf8()).constData());
    // The count sent with the weights is that of the anchors, so `weights` needs at least one
    // entry per anchor.
    if (ql_load(handle, resources.constData(), model.constData()) &&
        ql_set_prompts(handle, texts.data(), weights.data(), std::int32_t(texts.size())) == 1) {
        // Status 1 means keep waiting and 2 means ready; with another value nothing is played and
        // the list stays empty.
        std::int32_t status = 1;
        while ((status = ql_prompt_status(handle)) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (status == 2) {
            ql_set_blend_weights(handle, weights.data(), std::int32_t(weights.size()));
            ql_set_buffer_size(handle, 3 * kFrame);
            ql_start(handle);
            std::vector<float> left(kFrame), right(kFrame);
            while (fits.size() < frames) {
                // Reading waits until a whole frame is there, since the fit needs all 1920 samples
                // of both channels.
                if (ql_buffer_available(handle) < kFrame) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                // A failed read ends the take early, so the caller may get fewer than `frames`
                // fits.
                if (!ql_read_audio(handle, left.data(), right.data(), kFrame)) break;
                fits.push_back(quietlume_test::fit_toy_frame(left.data(), right.data()));
            }
        }
    }
    ql_destroy(handle);
    return fits;
}

}  // namespace quietlume::testing
