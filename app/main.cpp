// Quietlume: the focus companion. One process per session: the tray menu (or,
// without a tray, the same menu on the notch's right click), the notch panel at
// the top centre of the primary screen, and the first-run download while the
// music model is not installed.

#include "app_delegate.h"
#include "display_check.h"
#include "log_lines.h"
#include "quit_signals.h"
#include "scene_graph_choice.h"
#include "single_instance.h"

#include "quietlume_qml_plugins.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    quietlume::writeLogLinesWhole();
    // Qt would abort on a display it cannot open; say why in one line instead.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QString problem = quietlume::unusableDisplayReason(qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"), platform,
                                                             quietlume::x11DisplayOpens);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    // A top-centre, always-on-top panel with an input shape needs X11; on a
    // Wayland session that means XWayland.
    if (platform.isEmpty()) qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quietlume"));
    QApplication::setOrganizationName(QStringLiteral("Quietlume"));
    QApplication::setApplicationVersion(QStringLiteral(QL_APP_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("quietlume"));
    // The app lives in the tray and the notch; closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    quietlume::SingleInstance instance;
    if (instance.claim() == quietlume::SingleInstance::Role::Secondary) {
        if (instance.askPrimaryToOpenPanel()) return 0;
        std::fprintf(stderr, "quietlume: another Quietlume is running but does not answer; end it and try again\n");
        return 1;
    }

    quietlume::chooseSceneGraphForThisMachine();
    quietlume::AppDelegate delegate;
    QObject::connect(&instance, &quietlume::SingleInstance::openPanelRequested, &delegate,
                     &quietlume::AppDelegate::openPanel);
    quietlume::quitOnTerminationSignals([&delegate] { delegate.quit(); });
    delegate.launch();
    return QApplication::exec();
}
