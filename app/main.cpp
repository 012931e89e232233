// Quietlume: the focus companion's application. For now it shows the collapsed
// notch tab, with its turning record, at the top centre of the primary screen.

#include "display_check.h"
#include "notch_outline.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QRegion>
#include <QScreen>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(Quietlume_DesignPlugin)

namespace {
// The collapsed tab on a screen without a camera housing.
constexpr int kTabWidth = 240;
constexpr int kTabHeight = 24;
constexpr double kTabShoulder = 11;
constexpr double kTabFlare = 11;
} // namespace

int main(int argc, char *argv[])
{
    const QString problem = quietlume::missingDisplayReason(qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"),
                                                            qgetenv("QT_QPA_PLATFORM"));
    if (!problem.isEmpty()) {
        // Qt would abort without a display; say why in one line instead.
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    // A top-centre, always-on-top panel with an input shape needs X11; on a
    // Wayland session that means XWayland.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Quietlume"));
    QGuiApplication::setOrganizationName(QStringLiteral("Quietlume"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quietlume"));

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.setInitialProperties({{QStringLiteral("width"), kTabWidth},
                                 {QStringLiteral("height"), kTabHeight},
                                 {QStringLiteral("shoulder"), kTabShoulder},
                                 {QStringLiteral("flare"), kTabFlare}});
    engine.load(QUrl(QStringLiteral("qrc:/quietlume/NotchTab.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return 1;

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    window->setPosition(screen.x() + (screen.width() - kTabWidth) / 2, screen.y());
    // Without a compositor the transparent corners would show black, and clicks
    // beside the tab must reach the desktop: shape the window to the outline.
    const QPainterPath outline = quietlume::notchOutline(kTabWidth, kTabHeight, kTabShoulder, kTabFlare);
    window->setMask(QRegion(outline.toFillPolygon().toPolygon(), Qt::WindingFill));
    window->show();
    return QGuiApplication::exec();
}
