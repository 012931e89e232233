// How long one frame of each moving drawing takes on the CPU, against the
// period it repaints at while it drifts (one picture a second).
// Prints median and p95 over many runs after a warm-up.

#include "backdrops.h"
#include "disc.h"
#include "groove_geometry.h"
#include "motion_rules.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Runs `frame` five times untimed, then 60 times with a fresh timer for each call, so first-use
// costs stay out of the figures. A `periodMs` of 0 marks work with no repaint rhythm and leaves
// out the percentage.
void measure(const char *name, double periodMs, const std::function<void()> &frame)
{
    for (int i = 0; i < 5; ++i) frame();
    std::vector<double> ms;
    for (int i = 0; i < 60; ++i) {
        QElapsedTimer t;
        t.start();
        frame();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    // With 60 sorted samples the median is index 30, the upper of the two middle values, and p95
    // is index 60 * 95 / 100 = 57, which leaves two slower runs above it.
    const double median = ms[ms.size() / 2];
    const double p95 = ms[ms.size() * 95 / 100];
    std::printf("%-36s median %7.3f ms  p95 %7.3f ms", name, median, p95);
    if (periodMs > 0) std::printf("  (%4.1f %% of its %.0f ms frame)", 100 * median / periodMs, periodMs);
    std::printf("\n");
}

// The fill is part of the measured time. Without it each translucent frame would blend over the
// one before, since all runs of a measurement share one image.
template <typename Item>
void paintItem(Item &item, QImage &image)
{
    image.fill(Qt::transparent);
    QPainter painter(&image);
    item.paint(&painter);
}

}  // namespace

int main(int argc, char *argv[])
{
    // Has to come before the QGuiApplication, which picks its platform plugin while it is
    // constructed. A platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    measure("groove rings 800x560 (geometry only)", 0, [] { (void)quietlume::grooveRings({800, 560}, 0.6, 1.3); });

    QImage wide(800, 560, QImage::Format_ARGB32_Premultiplied);
    quietlume::GroovePaths grooves;
    grooves.setSize({800, 560});
    grooves.setEnergy(0.6);
    grooves.setAnimated(true);
    measure("GroovePaths 800x560", quietlume::kBackdropStepMs, [&] { paintItem(grooves, wide); });

    QImage panel(560, 300, QImage::Format_ARGB32_Premultiplied);
    quietlume::Watercolour blooms;
    blooms.setSize({560, 300});
    blooms.setEnergy(0.6);
    blooms.setAnimated(true);
    blooms.setDark(true);
    measure("Watercolour 560x300", quietlume::kBackdropStepMs, [&] { paintItem(blooms, panel); });

    quietlume::CeilingLight ceiling;
    ceiling.setSize({560, 300});
    ceiling.setEnergy(0.6);
    ceiling.setLit(true);
    ceiling.setAnimated(true);
    ceiling.setDark(true);
    // Shares `panel` with the watercolour above, which works because paintItem clears the image
    // before every paint.
    measure("CeilingLight 560x300 (all layers)", quietlume::kBackdropStepMs, [&] { paintItem(ceiling, panel); });

    QImage record(148, 148, QImage::Format_ARGB32_Premultiplied);
    quietlume::Disc disc;
    disc.setSize({148, 148});
    disc.setTitle(QStringLiteral("QUIETLUME"));
    measure("Disc 148 (once per change, not per frame)", 0, [&] { paintItem(disc, record); });
    return 0;
}
