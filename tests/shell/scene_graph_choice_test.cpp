/*
 * Runs chooseSceneGraph over a table of renderer names and backend settings, checking the choice
 * and whether the renderer callback ran at all. Rows that name a renderer leave both backend
 * settings empty, while rows with a backend set carry a null renderer, which stands for a callback
 * that must not run.
 */
#include "scene_graph_choice.h"

#include <gtest/gtest.h>

namespace quietlume {
namespace {

TEST(SceneGraphChoice, SoftwareRenderingWhereOpenGlRunsOnTheCpu)
{
    struct Row {
        const char *name;
        QByteArray quickBackend, rhiBackend;
        const char *glRenderer;  // nullptr: never asked
        SceneGraph choice;
    };
    // An empty renderer string still counts as asked and leads to Software, unlike nullptr. The
    // AMD row contains "LLVM 15.0.6" just as the llvmpipe row does yet expects Default, so a match
    // on LLVM alone would fail.
    const Row rows[] = {
        {"llvmpipe", "", "", "llvmpipe (LLVM 15.0.6, 256 bits)", SceneGraph::Software},
        {"softpipe", "", "", "softpipe", SceneGraph::Software},
        {"swrast", "", "", "Software Rasterizer", SceneGraph::Software},
        {"noOpenGlAtAll", "", "", "", SceneGraph::Software},
        {"intelGpu", "", "", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", SceneGraph::Default},
        {"nvidiaGpu", "", "", "NVIDIA GeForce RTX 3060/PCIe/SSE2", SceneGraph::Default},
        {"amdGpu", "", "", "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", SceneGraph::Default},
        {"userChoseOpenGl", "opengl", "", nullptr, SceneGraph::Default},
        {"userChoseSoftwareThemselves", "software", "", nullptr, SceneGraph::Default},
        {"userChoseAnRhiBackend", "", "vulkan", nullptr, SceneGraph::Default},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        bool asked = false;
        const SceneGraph choice = chooseSceneGraph({row.quickBackend, row.rhiBackend}, [&] {
            asked = true;
            return QString::fromUtf8(row.glRenderer ? row.glRenderer : "");
        });
        EXPECT_EQ(choice, row.choice);
        EXPECT_EQ(asked, row.glRenderer != nullptr) << "a user's own choice spares making a context";
    }
}

}  // namespace
}  // namespace quietlume
