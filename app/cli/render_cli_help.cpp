/*
 * Builds the text of --help as one string: a fixed usage block, then the options, formats and
 * caption looks, and last the environment help. The options come from the caller's list and the
 * names from the engine's own tables, so a new option, format or look shows up without a change to
 * the loops. The usage block is written by hand and has to be kept in step with the options.
 */
#include "cli/render_cli_help.h"

#include "common/program_info.h"
#include "core/caption_look.h"
#include "core/format.h"

namespace lumerio {

// Only returns the text; main prints it as UTF-8 and exits with 0.
QString render_help_text(const QList<QCommandLineOption>& options) {
    QString text = QStringLiteral(
        "Употреба: lumerio-render --hook ТЕКСТ --benefit ТЕКСТ [--benefit ТЕКСТ ...] --cta ТЕКСТ\n"
        "                         [--link ТЕКСТ] --photo ПЪТ [--photo ПЪТ ...] [--voice ГЛАС]\n"
        "                         [--music] [--format ИМЕ] [--look ИМЕ] [--captions line|words]\n"
        "                         [--out ПЪТ] [--music-file ПЪТ] [--loudness LUFS|off] [--pace "
        "ПРОЦЕНТ]\n"
        "                         [--logo ПЪТ] [--logo-corner ЪГЪЛ] [--end-card СЕКУНДИ]\n"
        "                         [--publish] [--no-offline-fallback] [--max-encodes N] "
        "[--single-pass]\n"
        "                         [--no-cache] [--keep-work]\n"
        "       lumerio-render --batch ФАЙЛ [--captions line|words] [--publish]\n"
        "                         [--no-offline-fallback] [--max-encodes N] [--single-pass]\n"
        "                         [--no-cache] [--keep-work]\n"
        "       lumerio-render --help | --version\n\n"
        "Прави една видеореклама (MP4) от текстовете и снимките, или по една за всеки ред на "
        "файл\nс реклами.\n\nОпции:\n");
    for (const QCommandLineOption& option : options) {
        // Every name gets its dashes, the first from the literal and the others from the
        // separator: "one" and "two" with the value N give "--one, --two N". An option without a
        // value name is a plain switch.
        QString names = QStringLiteral("--") + option.names().join(QStringLiteral(", --"));
        if (!option.valueName().isEmpty()) names += QLatin1Char(' ') + option.valueName();
        text += QStringLiteral("  %1\n      %2\n").arg(names, option.description());
    }
    text += QStringLiteral("\nФормати (--format ИМЕ или \"format\" в ред на файл с реклами):\n");
    // Positive widths align right and negative ones left, so the sizes meet at the × sign and the
    // labels start in one column; a name over 14 characters is not cut but pushes its row to the
    // right.
    for (const ad_pipeline::Format& format : ad_pipeline::FORMATS())
        text += QStringLiteral("  %1 %2 × %3  %4\n")
                    .arg(format.name, -14)
                    .arg(format.frame.width(), 4)
                    .arg(format.frame.height(), -4)
                    .arg(format.label);
    // The names and the loudness are filled in from the engine, but the rest of what is said here
    // about the formats is fixed text that has to follow any change to them.
    text += QStringLiteral(
                "По подразбиране е %1: надписите са извън бутоните на приложенията, звукът е\n"
                "изравнен до %2 LUFS, а файлът е какъвто платформите искат при качване (индексът\n"
                "отпред, звук 48 kHz, ключов кадър на всеки 2 s или по-често). %3 е рекламата на\n"
                "първите версии. Цветовете на всички са по BT.709.\n")
                .arg(ad_pipeline::default_format().name)
                .arg(ad_pipeline::PLATFORM_LOUDNESS)
                .arg(ad_pipeline::standard_format().name);
    text +=
        QStringLiteral("\nВид на надписите (--look ИМЕ или \"look\" в ред на файл с реклами):\n");
    for (const ad_pipeline::CaptionLook& look : ad_pipeline::CAPTION_LOOKS())
        text += QStringLiteral("  %1 %2\n").arg(look.name, -14).arg(look.label);
    text += QLatin1Char('\n') + environment_help();
    return text;
}

}  // namespace lumerio
