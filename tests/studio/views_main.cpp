#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Quietlume_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quietlume_StudioPlugin)
Q_IMPORT_QML_PLUGIN(Quietlume_GuidePlugin)
Q_IMPORT_QML_PLUGIN(Quietlume_FirstRunPlugin)

// The views run in real windows on the X server that scripts/test.sh starts.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return RUN_ALL_TESTS();  // every test skips itself
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QUIETLUME_REDUCE_MOTION", "1");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
