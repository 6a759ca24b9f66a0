// Entry of the window tests: a widget application, on the offscreen platform unless one is set,
// then GoogleTest.
#include "settings.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ad_pipeline::init_settings();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
