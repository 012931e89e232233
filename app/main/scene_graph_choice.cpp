/*
 * Picks Qt Quick's software renderer when OpenGL is missing or runs on the CPU, and otherwise
 * leaves the default. chooseSceneGraph() decides on passed-in values and a callback alone.
 * chooseSceneGraphForThisMachine() feeds it the environment and a real OpenGL probe, then applies
 * and logs the result.
 */
#include "scene_graph_choice.h"

#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

namespace quietlume {

namespace {
Q_LOGGING_CATEGORY(lcSceneGraph, "quietlume.scenegraph")
}

bool rastersInSoftware(const QString &glRenderer)
{
    // Mesa's CPU drivers name themselves so ("llvmpipe (LLVM 15.0.6, 256 bits)",
    // "softpipe", "Software Rasterizer" of swrast); Microsoft's is GDI Generic.
    static const char *const kSoftware[] = {"llvmpipe", "softpipe", "software rasterizer", "swrast", "gdi generic"};
    // The word list is lower case, so the name is lowered first: "Software Rasterizer" then
    // matches "software rasterizer".
    const QString name = glRenderer.toLower();
    for (const char *word : kSoftware)
        if (name.contains(QLatin1String(word))) return true;
    return false;
}

SceneGraph chooseSceneGraph(const SceneGraphInputs &inputs, const std::function<QString()> &glRenderer)
{
    if (!inputs.quickBackend.isEmpty() || !inputs.rhiBackend.isEmpty()) return SceneGraph::Default;
    const QString renderer = glRenderer();
    // Without OpenGL at all Qt Quick could not draw through it either.
    return renderer.isEmpty() || rastersInSoftware(renderer) ? SceneGraph::Software : SceneGraph::Default;
}

QString openGlRenderer()
{
    QOpenGLContext context;
    if (!context.create()) return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    // glGetString() needs a current context, and a context is made current on a surface, hence the
    // offscreen one in the context's own format.
    if (!surface.isValid() || !context.makeCurrent(&surface)) return {};
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    // The string belongs to OpenGL, so it is copied while the context is still current.
    QString renderer = name ? QString::fromUtf8(name) : QString();
    context.doneCurrent();
    return renderer;
}

void chooseSceneGraphForThisMachine()
{
    // Filled by the callback as a side effect, so that the log line can name the renderer; empty
    // means OpenGL gave none.
    QString renderer;
    const SceneGraph choice = chooseSceneGraph({qgetenv("QT_QUICK_BACKEND"), qgetenv("QSG_RHI_BACKEND")}, [&] {
        renderer = openGlRenderer();
        return renderer;
    });
    if (choice != SceneGraph::Software) return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qCInfo(lcSceneGraph).noquote() << "drawing with Qt Quick's software renderer: OpenGL here"
                                   << (renderer.isEmpty() ? QStringLiteral("is not available")
                                                          : QStringLiteral("rasterises on the CPU (%1)").arg(renderer));
}

}  // namespace quietlume
