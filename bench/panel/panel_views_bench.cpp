// The expanded notch panel on the software renderer, as CI and machines without
// a GPU draw it: frames per second and CPU time per frame while the record turns
// and the ceiling light drifts, and the time from a click on the bar to the
// expanded panel (its content built, then its spring at rest), timed from the
// mode change the bar's tap makes.
// Prints median and p95; QT_QPA_PLATFORM defaults to offscreen.

#include "app_preferences.h"
#include "notch_presenter.h"
#include "quietlume/appmodel/app_model.h"
#include "task_store.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

Q_IMPORT_QML_PLUGIN(Quietlume_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quietlume_PanelPlugin)
Q_IMPORT_QML_PLUGIN(Quietlume_CratePlugin)

using namespace quietlume;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool spin(const std::function<bool()> &until, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!until()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

void run(int ms)
{
    spin([] { return false; }, ms);
}

// By class or by object name, through the item tree.
QQuickItem *findIn(QQuickItem *item, const char *name)
{
    if (item->inherits(name) || item->objectName() == QLatin1String(name)) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findIn(child, name)) return found;
    return nullptr;
}

void printStats(const char *name, std::vector<double> values, const char *unit)
{
    std::sort(values.begin(), values.end());
    std::printf("%-44s median %8.2f %s  p95 %8.2f %s  (%zu runs)\n", name, values[values.size() / 2], unit,
                values[values.size() * 95 / 100], unit, values.size());
}

}  // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);

    QTemporaryDir folder;
    QSettings settings(folder.filePath(QStringLiteral("Quietlume.conf")), QSettings::IniFormat);
    AppModel::Services services = AppModel::Services::defaults();
    services.settings =
        std::make_shared<QSettings>(folder.filePath(QStringLiteral("model.conf")), QSettings::IniFormat);
    services.presetDirectory = folder.filePath(QStringLiteral("presets"));
    services.journalPath = folder.filePath(QStringLiteral("journal.json"));
    AppModel model(std::move(services));
    NotchPresenter presenter(&settings);
    AppPreferences prefs(&settings);
    TaskStore store(folder.filePath(QStringLiteral("tasks")));
    for (const char *title : {"draft the release notes", "call the printer", "water the plants"})
        store.add(QString::fromLatin1(title));

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setInitialProperties({{"appModel", QVariant::fromValue<QObject *>(&model)},
                               {"presenter", QVariant::fromValue<QObject *>(&presenter)},
                               {"taskStore", QVariant::fromValue<QObject *>(&store)},
                               {"preferences", QVariant::fromValue<QObject *>(&prefs)}});
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Quietlume/Panel/NotchRootView.qml")));
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "panel_views_bench: the root view did not load\n");
        return 1;
    }
    view.resize(640, 520);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        std::fprintf(stderr, "panel_views_bench: the window was never shown\n");
        return 1;
    }
    auto *surface = view.rootObject()->property("surface").value<QQuickItem *>();
    int frames = 0;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] { ++frames; });

    // Click to expanded: from the click on the bar to the working panel built,
    // and to the surface at its measured height.
    std::vector<double> built, settled;
    for (int i = 0; i < 12; ++i) {
        presenter.collapse();
        spin([&] { return surface->width() <= 250.5 && surface->height() < 40; }, 3000);
        run(200);
        // What the bar's tap does; synthetic pointer events do not reach its
        // tap handler on the offscreen platform, and dispatching one costs
        // microseconds beside what is measured here.
        QElapsedTimer t;
        t.start();
        presenter.expand();
        if (!spin([&] { return presenter.isExpanded() && findIn(view.rootObject(), "taskZone"); }, 3000)) {
            std::fprintf(stderr, "panel_views_bench: the click did not expand the panel (%g x %g at %g, mode %d)\n",
                         surface->width(), surface->height(), surface->mapToScene({0, 0}).x(), int(presenter.mode()));
            return 1;
        }
        built.push_back(double(t.nsecsElapsed()) / 1e6);
        spin(
            [&] {
                return std::abs(surface->height() - presenter.contentSize().height()) < 0.5 &&
                       std::abs(surface->width() - presenter.contentSize().width()) < 0.5;
            },
            3000);
        settled.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    printStats("click to expanded: content built", built, "ms");
    printStats("click to expanded: spring at rest", settled, "ms");

    // The record turning at a middling energy and the ceiling light drifting.
    if (QQuickItem *record = findIn(view.rootObject(), "quietlume::VinylView")) {
        record->setProperty("energy", 0.6);
        record->setProperty("isSpinning", true);
    }
    run(500);
    std::vector<double> fps, cpu;
    for (int second = 0; second < 8; ++second) {
        frames = 0;
        const double cpuBefore = cpuSeconds();
        QElapsedTimer t;
        t.start();
        run(1000);
        const double wall = double(t.nsecsElapsed()) / 1e9;
        fps.push_back(frames / wall);
        cpu.push_back(frames > 0 ? (cpuSeconds() - cpuBefore) * 1000 / frames : 0);
    }
    printStats("expanded, record turning: frames per second", fps, "fps");
    printStats("expanded, record turning: CPU per frame", cpu, "ms");
    return 0;
}
