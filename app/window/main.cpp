// Program entry: the engine's settings, the window, and its event loop until the window is closed.
#include "common/program_info.h"
#include "common/speech_account.h"
#include "core/format.h"
#include "speech/speech_engines.h"
#include "util/settings.h"
#include "window/app.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int EXIT_BAD_ARGUMENTS = 2;

QString help_text() {
    QString text = QStringLiteral(
        "Употреба: lumerio [--help | --version] [ОПЦИИ НА QT]\n\n"
        "Отваря прозореца на Лумерио, който прави кратка видеореклама (MP4) от няколко реда\n"
        "текст и снимки на продукта, в един от форматите, които „Формат:“ предлага:\n");
    for (const ad_pipeline::Format& format : ad_pipeline::FORMATS())
        text += QStringLiteral("  %1 × %2  %3\n")
                    .arg(format.frame.width(), 4)
                    .arg(format.frame.height(), -4)
                    .arg(format.label);
    return text +
           QStringLiteral("Докато не избереш друг, форматът е „%1“.\n")
               .arg(ad_pipeline::default_format().label) +
           QStringLiteral(
               "\nБез прозорец същото прави lumerio-render.\n\n"
               "Опции:\n"
               "  --help\n      Показва тази помощ.\n"
               "  --version\n      Показва версията и лиценза.\n\n"
               "Приема и общите опции на Qt, напр. -platform ИМЕ или -style ИМЕ.\n\n") +
           lumerio::environment_help();
}

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toUtf8().constData(), stream);
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before the toolkit starts, so that they work where no window can open.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            print(stdout, help_text());
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            print(stdout, lumerio::version_text(QStringLiteral("lumerio")));
            return 0;
        }
    }
    QApplication application(argc, argv);
    // The toolkit has taken its own options; anything left is a mistake.
    if (const QStringList rest = QApplication::arguments().mid(1); !rest.isEmpty()) {
        print(stderr, QStringLiteral("Грешка в аргументите: %1\nВиж lumerio --help.\n")
                          .arg(rest.join(QLatin1Char(' '))));
        return EXIT_BAD_ARGUMENTS;
    }
    // Where the remembered choices are kept, and which desktop entry (and so icon) is ours.
    QApplication::setOrganizationName(QStringLiteral("Lumerio"));
    QApplication::setApplicationName(QStringLiteral("lumerio"));
    QApplication::setApplicationVersion(lumerio::program_version());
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
