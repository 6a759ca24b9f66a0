// Program entry: the engine's settings, the window, and its event loop until the window is closed.
#include "app.h"
#include "settings.h"
#include "speech_account.h"
#include "speech_engines.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Where the remembered choices are kept, and which desktop entry (and so icon) is ours.
    QApplication::setOrganizationName(QStringLiteral("Lumerio"));
    QApplication::setApplicationName(QStringLiteral("lumerio"));
    QApplication::setDesktopFileName(QStringLiteral("lumerio"));
    // The window speaks Bulgarian whatever the system's language, so the toolkit's own dialog
    // buttons do too; without the translation they stay in English.
    QTranslator toolkit_texts;
    if (toolkit_texts.load(QStringLiteral("qtbase_bg"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&toolkit_texts);
    ad_pipeline::init_settings();
    // The stored key is read while the window opens; the first job waits for it if need be.
    const auto account = std::make_shared<lumerio::SpeechAccount>(
        lumerio::platform_key_store(), ad_pipeline::speech_settings_from_environment());
    lumerio::App app(lumerio::engine_render(account), lumerio::standard_dialogs(account));
    app.show();
    const int status = QApplication::exec();
    // A job still running must not hold up the closed program.
    lumerio::end_if_job_running(app, status);
    return status;
}
