#include <QCoreApplication>

#include <gtest/gtest.h>

// The coordinator resumes its work through the Qt event loop, so these tests need
// an application object; QCoro::waitFor() runs the loop while a test waits.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
