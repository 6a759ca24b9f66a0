// Test entry: a Qt application object for the event loops and process handling, then GoogleTest.
#include "util/settings.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ad_pipeline::init_settings();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
