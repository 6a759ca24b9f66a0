// lumerio-render: the engine from the command line, for scripts and batches. Checks its input the
// way the window does, renders one advert and reports on standard output as the job goes; on a
// terminal it also keeps a progress line on standard error.
#include "espeak_speech.h"
#include "job_input.h"
#include "progress.h"
#include "progress_text.h"
#include "render.h"
#include "settings.h"
#include "speech_account.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <streambuf>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int EXIT_RENDER_FAILED = 1;
constexpr int EXIT_BAD_INPUT = 2;

void print_error(const QString& text) {
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stderr);
}

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// The job's progress as one line on a terminal's standard error that rewrites itself: a bar, the
// whole job's share in percent, the step in words and the time taken. It also stands in front of
// standard output, where the engine's lines go: it passes them on unchanged, wiping its line before
// each and drawing it again after, so the two never mix on one screen.
class TerminalProgress : public std::streambuf {
public:
    explicit TerminalProgress(std::streambuf* out) : m_out(out) { m_clock.start(); }

    void show(const ad_pipeline::Progress& progress) {
        const std::lock_guard lock(m_mutex);
        m_permille = lumerio::running_permille(progress.overall);
        m_step = lumerio::step_text(progress);
        draw();
    }

    // Draws the line a last time, full when the job succeeded, and leaves it.
    void finish(bool ok) {
        const std::lock_guard lock(m_mutex);
        if (ok) {
            m_permille = lumerio::FULL_PERMILLE;
            m_step = lumerio::done_text();
        }
        if (!m_step.isEmpty()) {
            draw();
            std::fputs("\n", stderr);
        }
        m_drawn_width = 0;
    }

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        const std::lock_guard lock(m_mutex);
        wipe();
        const std::streamsize written = m_out->sputn(data, count);
        m_out->pubsync();
        if (count > 0 && data[count - 1] == '\n') draw();
        return written;
    }
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        const char text = traits_type::to_char_type(ch);
        return xsputn(&text, 1) == 1 ? ch : traits_type::eof();
    }
    int sync() override { return m_out->pubsync(); }

private:
    static constexpr int BAR_CELLS = 20;

    void draw() {
        if (m_step.isEmpty()) return;
        const int filled = m_permille * BAR_CELLS / lumerio::FULL_PERMILLE;
        const QString line =
            QStringLiteral("[%1%2] %3 %  %4")
                .arg(QString(filled, QLatin1Char('#')),
                     QString(BAR_CELLS - filled, QLatin1Char('-')))
                .arg(m_permille / 10, 3)
                .arg(lumerio::bar_text(m_step, std::chrono::milliseconds(m_clock.elapsed())));
        if (m_drawn_width > 0 && line == m_drawn_line) return;
        const auto width = static_cast<int>(line.toUcs4().size());
        // Spaces cover what is left of a longer line before.
        const QString padding(std::max(m_drawn_width - width, 0), QLatin1Char(' '));
        std::fputs((QLatin1Char('\r') + line + padding).toUtf8().constData(), stderr);
        std::fflush(stderr);
        m_drawn_line = line;
        m_drawn_width = width;
    }

    void wipe() {
        if (m_drawn_width == 0) return;
        const QString blank(m_drawn_width, QLatin1Char(' '));
        std::fputs((QLatin1Char('\r') + blank + QLatin1Char('\r')).toUtf8().constData(), stderr);
        std::fflush(stderr);
        m_drawn_width = 0;
    }

    std::mutex m_mutex;
    std::streambuf* m_out;
    QElapsedTimer m_clock;
    int m_permille = 0;
    QString m_step;
    QString m_drawn_line;
    int m_drawn_width = 0;  // characters of the line on screen, 0 when none is
};

QString help_text(const QList<QCommandLineOption>& options) {
    QString text = QStringLiteral(
        "Употреба: lumerio-render --hook ТЕКСТ --benefit ТЕКСТ [--benefit ТЕКСТ ...] --cta ТЕКСТ\n"
        "                         [--link ТЕКСТ] --photo ПЪТ [--photo ПЪТ ...] [--voice ГЛАС]\n"
        "                         [--music] [--captions line|words] [--out ПЪТ] [--publish]\n"
        "                         [--no-offline-fallback] [--single-pass]\n\n"
        "Прави една видеореклама (1080 × 1920, MP4) от текстовете и снимките.\n\nОпции:\n");
    for (const QCommandLineOption& option : options) {
        QString names = QStringLiteral("--") + option.names().join(QStringLiteral(", --"));
        if (!option.valueName().isEmpty()) names += QLatin1Char(' ') + option.valueName();
        text += QStringLiteral("  %1\n      %2\n").arg(names, option.description());
    }
    text += QStringLiteral(
        "\nПроменливи на средата (четат се веднъж, при старта):\n"
        "  LUMERIO_AZURE_SPEECH_KEY\n"
        "      Ключ на ресурс Speech в Azure: невронните гласове идват първо от официалната "
        "услуга,\n"
        "      после от безплатната. Без него и без ключ, запазен в прозореца, се ползва само\n"
        "      безплатната.\n"
        "  LUMERIO_AZURE_SPEECH_REGION\n"
        "      Регионът на ресурса, напр. westeurope (иначе регионът, запазен в прозореца).\n"
        "  LUMERIO_AZURE_SPEECH_URL\n"
        "      Адрес https:// или http:// вместо този на региона (за тестове и прокси).\n"
        "  LUMERIO_SPEECH_URL\n"
        "      Адрес ws:// или wss:// вместо този на безплатната услуга (за тестове и прокси).\n");
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The window's settings, where its key dialog keeps the region.
    QCoreApplication::setOrganizationName(QStringLiteral("Lumerio"));
    QCoreApplication::setApplicationName(QStringLiteral("lumerio"));
    ad_pipeline::init_settings();
    lumerio::SpeechAccount account(lumerio::platform_key_store(),
                                   ad_pipeline::speech_settings_from_environment());

    QStringList voice_ids;
    for (const lumerio::Voice& voice : lumerio::VOICES()) voice_ids << voice.id;
    QStringList caption_names;
    for (const lumerio::CaptionChoice& style : lumerio::CAPTION_STYLES())
        caption_names << style.name;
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
         QStringLiteral("Глас: %1 (по подразбиране %2; %3 е офлайн гласът, без интернет).")
             .arg(voice_ids.join(QStringLiteral(", ")), QLatin1String(ad_pipeline::DEFAULT_VOICE),
                  QLatin1String(ad_pipeline::OFFLINE_VOICE)),
         QStringLiteral("ГЛАС")},
        {QStringLiteral("music"), QStringLiteral("Добави фонова музика.")},
        {QStringLiteral("captions"),
         QStringLiteral("Надписи: line — всеки ред се показва цял (по подразбиране), words — и "
                        "всяка дума светва в жълто, когато бъде изговорена."),
         caption_names.join(QLatin1Char('|'))},
        {QStringLiteral("out"),
         QStringLiteral("Къде да се запише видеото (по подразбиране %1).")
             .arg(QDir::toNativeSeparators(
                 QDir(ad_pipeline::WORK_ROOT()).filePath(QStringLiteral("video_<дата_час>.mp4")))),
         QStringLiteral("ПЪТ")},
        {QStringLiteral("publish"),
         QStringLiteral("Копирай видеото и в %1.")
             .arg(QDir::toNativeSeparators(ad_pipeline::PUBLISH_READY_DIR()))},
        {QStringLiteral("no-offline-fallback"),
         QStringLiteral("Без офлайн глас: ако гласовата услуга е недостъпна, видеото не се прави "
                        "(иначе го озвучава офлайн гласът).")},
        {QStringLiteral("single-pass"),
         QStringLiteral("Бърз запис в един проход: видеото се прави направо от снимките и всеки "
                        "кадър се кодира веднъж (около два пъти по-бързо).")},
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

    QString captions = parser.value(QStringLiteral("captions")).trimmed();
    if (captions.isEmpty()) captions = caption_names.first();
    const qsizetype caption_style = caption_names.indexOf(captions);
    if (caption_style < 0) {
        print_error(QStringLiteral("Непознат вид надписи: %1. Избери един от: %2.")
                        .arg(captions, caption_names.join(QStringLiteral(", "))));
        return EXIT_BAD_INPUT;
    }

    lumerio::Job job =
        lumerio::prepare_job(text, photos, QString(), parser.isSet(QStringLiteral("music")),
                             QDateTime::currentDateTime());
    job.voice = voice;
    if (parser.isSet(QStringLiteral("out")))
        job.out_path = QFileInfo(parser.value(QStringLiteral("out"))).absoluteFilePath();

    // A script that reads standard error gets only the error messages; people watching a
    // terminal also see how far the job is.
    std::optional<TerminalProgress> terminal;
    std::optional<ad_pipeline::ProgressRedirect> to_terminal;
    std::streambuf* const original_out = std::cout.rdbuf();
    if (stderr_is_terminal()) {
        terminal.emplace(original_out);
        std::cout.rdbuf(&*terminal);
        to_terminal.emplace(
            [&terminal](const ad_pipeline::Progress& progress) { terminal->show(progress); });
    }
    ad_pipeline::RenderOptions render_options;
    render_options.speech = account.settings();
    if (const QString warning = account.warning(); !warning.isEmpty())
        ad_pipeline::write_progress(warning);
    render_options.offline_fallback = !parser.isSet(QStringLiteral("no-offline-fallback"));
    render_options.single_pass = parser.isSet(QStringLiteral("single-pass"));
    render_options.captions = lumerio::CAPTION_STYLES().at(caption_style).style;
    bool ok = false;
    QString error;
    try {
        ok = ad_pipeline::render_ad(job.work_key, job.hook, job.bullets, job.cta_spoken,
                                    job.cta_display, job.images, job.out_path, job.voice, job.music,
                                    parser.isSet(QStringLiteral("publish")), render_options);
    } catch (const std::exception& raised) {
        error = QStringLiteral("ГРЕШКА: ") + QString::fromStdString(raised.what());
    }
    if (terminal) {
        to_terminal.reset();
        std::cout.rdbuf(original_out);
        terminal->finish(ok);
    }
    if (!error.isEmpty()) print_error(error);
    return ok ? 0 : EXIT_RENDER_FAILED;
}
