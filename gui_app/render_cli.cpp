// lumerio-render: the engine from the command line, for scripts and batches. Checks its input the
// way the window does, renders one advert and reports on standard output as the job goes.
#include "job_input.h"
#include "render.h"
#include "settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <exception>

namespace {

constexpr int EXIT_RENDER_FAILED = 1;
constexpr int EXIT_BAD_INPUT = 2;

void print_error(const QString& text) {
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stderr);
}

QString help_text(const QList<QCommandLineOption>& options) {
    QString text = QStringLiteral(
        "Употреба: lumerio-render --hook ТЕКСТ --benefit ТЕКСТ [--benefit ТЕКСТ ...] --cta ТЕКСТ\n"
        "                         [--link ТЕКСТ] --photo ПЪТ [--photo ПЪТ ...] [--voice ГЛАС]\n"
        "                         [--music] [--out ПЪТ] [--publish]\n\n"
        "Прави една видеореклама (1080 × 1920, MP4) от текстовете и снимките.\n\nОпции:\n");
    for (const QCommandLineOption& option : options) {
        QString names = QStringLiteral("--") + option.names().join(QStringLiteral(", --"));
        if (!option.valueName().isEmpty()) names += QLatin1Char(' ') + option.valueName();
        text += QStringLiteral("  %1\n      %2\n").arg(names, option.description());
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ad_pipeline::init_settings();

    QStringList voice_ids;
    for (const lumerio::Voice& voice : lumerio::VOICES()) voice_ids << voice.id;
    const QList<QCommandLineOption> options{
        {QStringLiteral("hook"), QStringLiteral("Куката: първото изречение, грабва вниманието."),
         QStringLiteral("ТЕКСТ")},
        {QStringLiteral("benefit"), QStringLiteral("Едно предимство; може да се повтаря."),
         QStringLiteral("ТЕКСТ")},
        {QStringLiteral("cta"), QStringLiteral("Призив за действие (какво да направи зрителят)."),
         QStringLiteral("ТЕКСТ")},
        {QStringLiteral("link"),
         QStringLiteral("Линк или телефон, показва се на екрана (по избор)."),
         QStringLiteral("ТЕКСТ")},
        {QStringLiteral("photo"), QStringLiteral("Снимка на продукта; може да се повтаря."),
         QStringLiteral("ПЪТ")},
        {QStringLiteral("voice"),
         QStringLiteral("Глас: %1 (по подразбиране %2).")
             .arg(voice_ids.join(QStringLiteral(", ")), QLatin1String(ad_pipeline::DEFAULT_VOICE)),
         QStringLiteral("ГЛАС")},
        {QStringLiteral("music"), QStringLiteral("Добави фонова музика.")},
        {QStringLiteral("out"),
         QStringLiteral("Къде да се запише видеото (по подразбиране %1).")
             .arg(QDir::toNativeSeparators(
                 QDir(ad_pipeline::WORK_ROOT()).filePath(QStringLiteral("video_<дата_час>.mp4")))),
         QStringLiteral("ПЪТ")},
        {QStringLiteral("publish"),
         QStringLiteral("Копирай видеото и в %1.")
             .arg(QDir::toNativeSeparators(ad_pipeline::PUBLISH_READY_DIR()))},
        {QStringLiteral("help"), QStringLiteral("Показва тази помощ.")},
    };
    QCommandLineParser parser;
    parser.addOptions(options);
    if (!parser.parse(app.arguments()) || !parser.positionalArguments().isEmpty()) {
        print_error(QStringLiteral("Грешка в аргументите: %1\nВиж lumerio-render --help.")
                        .arg(parser.errorText().isEmpty()
                                 ? parser.positionalArguments().join(QLatin1Char(' '))
                                 : parser.errorText()));
        return EXIT_BAD_INPUT;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(help_text(options).toUtf8().constData(), stdout);
        return 0;
    }

    const lumerio::JobText text = lumerio::read_input(
        parser.value(QStringLiteral("hook")),
        parser.values(QStringLiteral("benefit")).join(QLatin1Char('\n')),
        parser.value(QStringLiteral("cta")), parser.value(QStringLiteral("link")));
    QStringList photos;
    for (const QString& photo : parser.values(QStringLiteral("photo")))
        photos << QFileInfo(photo).absoluteFilePath();
    if (const auto problem = lumerio::check_input(text, photos.size())) {
        print_error(QStringLiteral("%1: %2").arg(problem->title, problem->text));
        return EXIT_BAD_INPUT;
    }
    const QString voice = parser.value(QStringLiteral("voice")).trimmed().isEmpty()
                              ? QString::fromLatin1(ad_pipeline::DEFAULT_VOICE)
                              : parser.value(QStringLiteral("voice")).trimmed();
    if (!voice_ids.contains(voice)) {
        print_error(QStringLiteral("Непознат глас: %1. Избери един от: %2.")
                        .arg(voice, voice_ids.join(QStringLiteral(", "))));
        return EXIT_BAD_INPUT;
    }

    lumerio::Job job =
        lumerio::prepare_job(text, photos, QString(), parser.isSet(QStringLiteral("music")),
                             QDateTime::currentDateTime());
    job.voice = voice;
    if (parser.isSet(QStringLiteral("out")))
        job.out_path = QFileInfo(parser.value(QStringLiteral("out"))).absoluteFilePath();
    try {
        const bool ok = ad_pipeline::render_ad(job.work_key, job.hook, job.bullets, job.cta_spoken,
                                               job.cta_display, job.images, job.out_path, job.voice,
                                               job.music, parser.isSet(QStringLiteral("publish")));
        return ok ? 0 : EXIT_RENDER_FAILED;
    } catch (const std::exception& error) {
        print_error(QStringLiteral("ГРЕШКА: ") + QString::fromStdString(error.what()));
        return EXIT_RENDER_FAILED;
    }
}
