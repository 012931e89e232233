#pragma once

// Which scene graph draws the app's windows. Qt Quick draws through OpenGL and
// renders a whole window for every frame; where that OpenGL rasterises on the
// CPU (Mesa's llvmpipe under Xvfb, in a virtual machine, over a remote desktop)
// a 15 px record taking a new angle costs the whole 640 x 705 panel, several
// times a second. Qt Quick's own software renderer repaints and sends to the X
// server only what changed, so on such a machine it is the thrifty choice; on
// a real GPU OpenGL stays.

#include <QByteArray>
#include <QString>

#include <functional>

namespace quietlume {

// Whether an OpenGL renderer string names a rasteriser that runs on the CPU.
bool rastersInSoftware(const QString &glRenderer);

struct SceneGraphInputs {
    QByteArray quickBackend;  // QT_QUICK_BACKEND: the user's own choice
    QByteArray rhiBackend;    // QSG_RHI_BACKEND: likewise
};

enum class SceneGraph {
    Default,   // what Qt picks (OpenGL on X11), or what the user chose
    Software,  // Qt Quick's software renderer
};

// `glRenderer` asks OpenGL for its renderer only when the choice depends on it;
// empty when no OpenGL context could be made at all.
SceneGraph chooseSceneGraph(const SceneGraphInputs &inputs, const std::function<QString()> &glRenderer);

// The renderer string of an OpenGL context made and dropped at once; empty when
// none can be made. Needs the QGuiApplication.
QString openGlRenderer();

// Chooses before the first window and says so in the log when it is the
// software renderer.
void chooseSceneGraphForThisMachine();

}  // namespace quietlume
