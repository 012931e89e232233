/*
 * Turns one reading of the download into everything the screen shows. The result depends on the
 * reading alone: each call starts from a default state and fills in what the phase needs, so no
 * text or button lingers from an earlier phase, and two results can be compared to see whether the
 * screen has to change.
 */
#include "download_screen_state.h"

#include "download_texts.h"

#include <algorithm>

namespace quietlume {

double DownloadScreenState::fractionOf(qint64 completed, qint64 total)
{
    // Also keeps the division away from zero while the size is still unknown. With a size, 50 of
    // 200 gives 0.25 and 250 of 200 is held at 1.
    if (total < 1) return 0;
    return std::min(static_cast<double>(completed) / static_cast<double>(total), 1.0);
}

DownloadScreenState DownloadScreenState::of(const DownloadReading &reading)
{
    using Phase = DownloadReading::Phase;
    using download_texts::formatted;
    DownloadScreenState state;
    state.headLine = reading.phase == Phase::Finished ? QStringLiteral("Everything runs on this computer from here")
                                                      : QStringLiteral("Setting up on-device music for your computer");
    // Set in every phase, even where the bar is indeterminate or hidden; `bar` decides whether it
    // counts.
    state.fraction = fractionOf(reading.completedBytes, reading.totalBytes);
    // There is no default case, so a compiler that checks enum switches can point out a phase that
    // was added without a screen.
    switch (reading.phase) {
        case Phase::Idle:
        case Phase::Preparing:
            state.statusLine = QStringLiteral("Preparing your download…");
            state.bar = Bar::Indeterminate;
            break;
        case Phase::Downloading: {
            // Only "base" reads as the full model; every other tier name, an empty one included,
            // reads as compact.
            const QString model =
                reading.tier == QLatin1String("base") ? QStringLiteral("full") : QStringLiteral("compact");
            state.statusLine = QStringLiteral("Downloading the ") + model + QStringLiteral(" sound model. ") +
                               formatted(reading.totalBytes) + QStringLiteral(" once, then never again.");
            state.bar = Bar::Fraction;
            state.row = Row::Progress;
            state.progressDone =
                formatted(reading.completedBytes) + QStringLiteral(" of ") + formatted(reading.totalBytes);
            // The rate is an empty string when nothing flows, which leaves this side blank until
            // bytes arrive.
            state.progressRight = reading.waitingToReconnect ? QStringLiteral("connection lost, reconnecting…")
                                                             : download_texts::rate(reading.bytesPerSecond);
            break;
        }
        case Phase::Verifying:
            state.statusLine = QStringLiteral("Verifying and installing…");
            state.bar = Bar::Fraction;
            break;
        case Phase::Finished:
            state.statusLine = QStringLiteral("Downloaded! You're ready to go.");
            state.bar = Bar::Fraction;
            state.row = Row::Play;
            break;
        case Phase::Failed:
            state.statusLine = reading.failure;
            state.statusIsFailure = true;
            state.bar = Bar::None;
            state.row = Row::Retry;
            // The kept amount is the reading's completed bytes, the same figure the progress row
            // shows while downloading.
            state.keptSoFar = formatted(reading.completedBytes) +
                              QStringLiteral(" downloaded so far. It will pick up where it left off.");
            break;
    }
    return state;
}

}  // namespace quietlume
