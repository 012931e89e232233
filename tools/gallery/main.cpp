// qlm-gallery: renders every component of the design kit, in the light and the
// dark appearance, to PNG files in a folder, offscreen. Usage:
//   qlm-gallery <output folder>
// Exits non-zero when a page fails to build or anything warns while rendering.

#include "crate_fixture.h"
#include "notch_fixtures.h"
#include "panel_fixtures.h"
#include "studio_pages.h"
#include "theme.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QThread>
#include <QGuiApplication>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqml.h>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(Quietlume_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quietlume_PanelPlugin)
Q_IMPORT_QML_PLUGIN(Quietlume_CratePlugin)

namespace {

int g_warnings = 0;

void countWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        ++g_warnings;
        std::fprintf(stderr, "qlm-gallery: %s\n", qPrintable(message));
    }
}

bool renderPage(const QString &scene, bool dark, const QDir &out)
{
    quietlume::Theme::instance()->setAppearanceMode(dark ? quietlume::Theme::AppearanceMode::Dark
                                                         : quietlume::Theme::AppearanceMode::Light);
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    quietlume::PanelFixtures::addTo(view.rootContext());
    // The notch panel's pages need their objects in the page's state, and time
    // for the surface's springs to come to rest before the picture is taken.
    const bool notch = quietlume::NotchFixtures::hasScene(scene);
    if (notch) quietlume::NotchFixtures::addTo(view.rootContext())->prepare(scene);
    view.setInitialProperties({{QStringLiteral("scene"), scene}});
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    view.setSource(QUrl(QStringLiteral("qrc:/gallery/Gallery.qml")));
    if (view.status() != QQuickView::Ready || !view.rootObject()) return false;
    view.show();
    // Let layouts settle, springs come to rest and painted items render once.
    QElapsedTimer settling;
    settling.start();
    // Only the panel and crate pages move on showing (springs, the settle onto the rest
    // sleeve); the kit's still pages need no more than a layout pass.
    const int settleMs = notch ? 1500 : scene.startsWith(QLatin1String("crate-")) ? 700 : 100;
    while (settling.elapsed() < settleMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    const QImage image = view.grabWindow();
    const QString file = out.filePath(QStringLiteral("%1-%2.png").arg(scene, dark ? "dark" : "light"));
    if (image.isNull() || !image.save(file)) return false;
    std::printf("%s\n", qPrintable(file));
    return true;
}

}  // namespace

int main(int argc, char *argv[])
{
    // Pages name folders as a user sees them ("~/.local/share/Quietlume"), and what
    // the fixtures write stays out of the real home: the gallery has a home of its own.
    const QTemporaryDir home;
    if (home.isValid()) qputenv("HOME", QFile::encodeName(home.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qlm-gallery <output folder>\n");
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "qlm-gallery: cannot create %s\n", argv[1]);
        return 1;
    }
    qInstallMessageHandler(countWarnings);
    qmlRegisterType<quietlume::CrateGalleryModel>("Quietlume.Gallery", 1, 0, "CrateGalleryModel");

    bool ok = true;
    for (const char *scene : {"tokens",        "surfaces",    "notch",         "record",
                              "backdrops",     "curved-text", "panel-opening", "panel-summary",
                              "panel-tasks",   "notch-bar",   "notch-whisper", "notch-idle",
                              "notch-session", "notch-break", "notch-rest",    "notch-tasks-unsaved",
                              "crate-closed",  "crate-open",  "crate-riffled", "crate-naming",
                              "crate-applying"})
        for (bool dark : {false, true}) ok = renderPage(QString::fromLatin1(scene), dark, out) && ok;
    ok = renderStudioPages(out) && ok;
    if (!ok || g_warnings > 0) {
        std::fprintf(stderr, "qlm-gallery: %d warning(s)%s\n", g_warnings, ok ? "" : ", a page failed");
        return 1;
    }
    return 0;
}
