// Entry of the window tests: a widget application, on the offscreen platform unless one is set,
// with its remembered choices in a temporary folder of its own, then GoogleTest.
#include "util/settings.h"

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Lumerio");
    QApplication::setApplicationName("lumerio");
    // The window's settings never reach the real user's.
    QStandardPaths::setTestModeEnabled(true);
    const QTemporaryDir settings_dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    ad_pipeline::init_settings();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
