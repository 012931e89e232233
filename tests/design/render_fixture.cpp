/*
 * Gives the rendering tests their application, their scenes and their pixel comparison. RenderTest
 * creates the application before a test's body runs, or skips the test when the platform has no
 * display. A test then shows QML text in its own view, lets time pass with spin, and compares
 * grabs. The one application is shared by the whole process and taken down by a googletest
 * environment.
 */
#include "render_fixture.h"

#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Quietlume_DesignPlugin)

namespace quietlume::test {

namespace {
std::unique_ptr<QGuiApplication> g_app;
// QGuiApplication keeps a reference to the argument count and uses the argument array for its
// whole life, so both are static.
int g_argc = 1;
char g_name[] = "design-render-tests";
char *g_argv[] = {g_name, nullptr};
// The application must go before static destruction begins, while Qt's
// plugins and the QML engine's types are still in place.
class ApplicationTeardown : public testing::Environment {
public:
    void TearDown() override { g_app.reset(); }
};
// Registered during static initialisation, so it is in place before the tests run. googletest owns
// and deletes the object.
[[maybe_unused]] testing::Environment *const kTeardown = testing::AddGlobalTestEnvironment(new ApplicationTeardown);

}  // namespace

bool ensureApplication(std::string *whyNot)
{
    if (g_app) return true;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")) {
        *whyNot = "no DISPLAY: the X11 rendering tests need an X server (scripts/test.sh starts Xvfb)";
        return false;
    }
    // Offscreen runs the software renderer, as on machines without a GPU; xcb
    // keeps Qt's default, OpenGL through Mesa.
    if (platform == "offscreen") QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    g_app = std::make_unique<QGuiApplication>(g_argc, g_argv);
    return true;
}

QQuickItem *showScene(QQuickView &view, const QByteArray &qml)
{
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setColor(Qt::white);
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    QQmlComponent component(view.engine());
    // The two import lines come first, so line numbers in QML errors are two higher than in the
    // caller's text.
    component.setData("import QtQuick\nimport Quietlume.Design\n" + qml, QUrl(QStringLiteral("file:scene.qml")));
    if (!component.isReady()) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    auto *root = qobject_cast<QQuickItem *>(component.create(view.engine()->rootContext()));
    if (!root) {
        ADD_FAILURE() << "scene root is not an item";
        return nullptr;
    }
    // The component is passed as null because it is local and dies on return; the view gets only
    // the finished root item.
    view.setContent(QUrl(), nullptr, root);
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    spin(50);
    return root;
}

// One fixed format keeps comparisons independent of what the platform's grab returns.
QImage grab(QQuickView &view) { return view.grabWindow().convertToFormat(QImage::Format_ARGB32); }

// The region is in image pixels and must lie inside both images. Alpha is not compared.
int differingPixels(const QImage &a, const QImage &b, QRect region, int tolerance)
{
    int count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance)
                ++count;
        }
    return count;
}

void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void RenderTest::SetUp()
{
    std::string whyNot;
    if (!ensureApplication(&whyNot)) GTEST_SKIP() << whyNot;
}

}  // namespace quietlume::test
