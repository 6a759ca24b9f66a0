// lumerio-render: the engine from the command line, for scripts and batches. Checks its input the
// way the window does, renders one advert and reports on standard output as the job goes; on a
// terminal it also keeps a progress line on standard error.
#include "batch_input.h"
#include "job_input.h"
#include "loudness.h"
#include "music.h"
#include "named_rows.h"
#include "photo_check.h"
#include "program_info.h"
#include "progress.h"
#include "progress_text.h"
#include "render.h"
#include "settings.h"
#include "speech/speech_engines.h"
#include "speech_account.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <streambuf>
#include <variant>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Exit statuses besides 0. 1 covers a job folder that cannot be made and a render that fails, and
// also a batch in which at least one advert was not made, even if its line was merely malformed.
constexpr int EXIT_RENDER_FAILED = 1;
// Used for input refused before any job starts: wrong arguments, a single advert that fails its
// checks, or a batch file that cannot be opened or holds no advert.
constexpr int EXIT_BAD_INPUT = 2;

// Writes UTF-8 whatever the locale. The byte array is a temporary that lives until the end of the
// statement, so its pointer is valid for the whole fputs call.
void print_error(const QString& text) {
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stderr);
}

// False when standard error goes to a file or a pipe; render_job then leaves std::cout as it is
// and draws no progress line.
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
    // The clock starts here, so the time shown runs from the construction; render_job makes a new
    // object for each job. No put area is set up for the buffer, so text written to the stream
    // arrives at once in xsputn or overflow instead of waiting here.
    explicit TerminalProgress(std::streambuf* out) : m_out(out) { m_clock.start(); }

    // Keeps the share and the step as well as drawing them, because xsputn redraws from these
    // fields between two reports. The lock is needed as a report and a line of output may come
    // from different threads.
    void show(const ad_pipeline::Progress& progress) {
        const std::lock_guard lock(m_mutex);
        m_permille = lumerio::running_permille(progress.overall);
        m_step = lumerio::step_text(progress);
        draw();
    }

    // Draws the line a last time, full when the job succeeded, and leaves it.
    void finish(bool ok) {
        // A failed job keeps its last share and step on screen; only success moves the bar to
        // full. When nothing was reported before a failure, the step is still empty and not even
        // the newline is written.
        const std::lock_guard lock(m_mutex);
        if (ok) {
            m_permille = lumerio::FULL_PERMILLE;
            m_step = lumerio::done_text();
        }
        if (!m_step.isEmpty()) {
            draw();
            std::fputs("\n", stderr);
        }
        // The finished line now belongs to the terminal's history. With a width of 0, a later wipe
        // leaves it alone.
        m_drawn_width = 0;
    }

protected:
    // Order matters: the progress line is wiped, the text goes out through the real buffer, and
    // only then may the line come back below it. The count returned is the real buffer's own, so a
    // short write is seen by the stream.
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        const std::lock_guard lock(m_mutex);
        wipe();
        const std::streamsize written = m_out->sputn(data, count);
        // Standard output and standard error are separate streams, so the text must be flushed
        // before the line is redrawn; otherwise it could reach the screen later and land on top of
        // the bar.
        m_out->pubsync();
        // Text without a closing newline leaves the cursor in the middle of a line, and draw
        // begins with a carriage return that would overwrite it. The bar therefore waits for the
        // piece that ends the line.
        if (count > 0 && data[count - 1] == '\n') draw();
        return written;
    }
    // Receives single characters, such as the newline of std::endl, and hands them to xsputn so
    // that they get the same wiping and redrawing. It must not take the mutex itself: xsputn locks
    // it, and std::mutex cannot be locked twice by one thread.
    int_type overflow(int_type ch) override {
        // An end-of-file argument carries no character to write; by the streambuf convention
        // success is then any value other than eof.
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        const char text = traits_type::to_char_type(ch);
        return xsputn(&text, 1) == 1 ? ch : traits_type::eof();
    }
    // Passes a flush on without touching the progress line or the fields behind it, so no lock is
    // taken.
    int sync() override { return m_out->pubsync(); }

private:
    static constexpr int BAR_CELLS = 20;

    // Expects the caller to hold m_mutex. The elapsed time is read here, so it moves on only when
    // a report, a finished line of output or finish causes a drawing.
    void draw() {
        // Before the first report there is no step to show, and output passes through with no bar
        // around it.
        if (m_step.isEmpty()) return;
        // Integer division rounds down, so the last cell fills only at the full value. If
        // FULL_PERMILLE is 1000, a share of 455 gives 455 * 20 / 1000 = 9 filled cells, 11 empty
        // ones and 45 percent.
        const int filled = m_permille * BAR_CELLS / lumerio::FULL_PERMILLE;
        const QString line =
            QStringLiteral("[%1%2] %3 %  %4")
                .arg(QString(filled, QLatin1Char('#')),
                     QString(BAR_CELLS - filled, QLatin1Char('-')))
                .arg(m_permille / 10, 3)
                .arg(lumerio::bar_text(m_step, std::chrono::milliseconds(m_clock.elapsed())));
        // Skips a rewrite that would change nothing on screen. The width test is needed because
        // wipe sets the width to 0 but keeps m_drawn_line: after a wipe even an identical line has
        // to be drawn again.
        if (m_drawn_width > 0 && line == m_drawn_line) return;
        // Counts code points rather than UTF-16 units, so a character stored as a surrogate pair
        // counts once.
        const auto width = static_cast<int>(line.toUcs4().size());
        // Spaces cover what is left of a longer line before.
        const QString padding(std::max(m_drawn_width - width, 0), QLatin1Char(' '));
        // The carriage return puts the new line over the old one. After a line of 60 characters,
        // one of 55 gets 5 spaces of padding, which erase the old tail.
        std::fputs((QLatin1Char('\r') + line + padding).toUtf8().constData(), stderr);
        std::fflush(stderr);
        m_drawn_line = line;
        // The width without the padding is enough to remember, since the padding has left only
        // blanks there.
        m_drawn_width = width;
    }

    // Expects the caller to hold m_mutex. Blanks the line and returns the cursor to the first
    // column, where the passed-on text then begins. With nothing drawn it writes nothing, so the
    // start of an unfinished line of output survives the next piece.
    void wipe() {
        if (m_drawn_width == 0) return;
        const QString blank(m_drawn_width, QLatin1Char(' '));
        std::fputs((QLatin1Char('\r') + blank + QLatin1Char('\r')).toUtf8().constData(), stderr);
        std::fflush(stderr);
        m_drawn_width = 0;
    }

    // Guards the share, the step and the record of what is drawn, and keeps wiping, writing and
    // redrawing together as one action.
    std::mutex m_mutex;
    // The real buffer behind standard output. It is borrowed, not owned, and must outlive this
    // object.
    std::streambuf* m_out;
    QElapsedTimer m_clock;
    int m_permille = 0;
    // Empty until the first report, which draw and finish take as nothing to show.
    QString m_step;
    QString m_drawn_line;
    int m_drawn_width = 0;  // characters of the line on screen, 0 when none is
};

// Built from the same list that the parser gets, so an option added there appears in the help too.
// Formats and looks are read from the engine's tables for the same reason.
QString help_text(const QList<QCommandLineOption>& options) {
    QString text = QStringLiteral(
        "Употреба: lumerio-render --hook ТЕКСТ --benefit ТЕКСТ [--benefit ТЕКСТ ...] --cta ТЕКСТ\n"
        "                         [--link ТЕКСТ] --photo ПЪТ [--photo ПЪТ ...] [--voice ГЛАС]\n"
        "                         [--music] [--format ИМЕ] [--look ИМЕ] [--captions line|words]\n"
        "                         [--out ПЪТ] [--music-file ПЪТ] [--loudness LUFS|off] [--pace "
        "ПРОЦЕНТ]\n"
        "                         [--publish] [--no-offline-fallback] [--max-encodes N] "
        "[--single-pass]\n"
        "                         [--no-cache]\n"
        "       lumerio-render --batch ФАЙЛ [--captions line|words] [--publish]\n"
        "                         [--no-offline-fallback] [--max-encodes N] [--single-pass]\n"
        "                         [--no-cache]\n"
        "       lumerio-render --help | --version\n\n"
        "Прави една видеореклама (MP4) от текстовете и снимките, или по една за всеки ред на "
        "файл\nс реклами.\n\nОпции:\n");
    for (const QCommandLineOption& option : options) {
        QString names = QStringLiteral("--") + option.names().join(QStringLiteral(", --"));
        // An option without a value name is a plain switch, such as --music, and is listed by its
        // name alone.
        if (!option.valueName().isEmpty()) names += QLatin1Char(' ') + option.valueName();
        // Both texts go into one arg call, which fills the places in a single pass; a percent sign
        // followed by a digit inside a description is left as it stands.
        text += QStringLiteral("  %1\n      %2\n").arg(names, option.description());
    }
    text += QStringLiteral("\nФормати (--format ИМЕ или \"format\" в ред на файл с реклами):\n");
    for (const ad_pipeline::Format& format : ad_pipeline::FORMATS())
        text += QStringLiteral("  %1 %2 × %3  %4\n")
                    .arg(format.name, -14)
                    .arg(format.frame.width(), 4)
                    .arg(format.frame.height(), -4)
                    .arg(format.label);
    text +=
        QStringLiteral("\nВид на надписите (--look ИМЕ или \"look\" в ред на файл с реклами):\n");
    for (const ad_pipeline::CaptionLook& look : ad_pipeline::CAPTION_LOOKS())
        text += QStringLiteral("  %1 %2\n").arg(look.name, -14).arg(look.label);
    text += QLatin1Char('\n') + lumerio::environment_help();
    return text;
}

QStringList voice_ids() {
    QStringList ids;
    for (const lumerio::Voice& voice : lumerio::VOICES()) ids << voice.id;
    return ids;
}

// The order has to be that of CAPTION_STYLES: caption_style takes a name's position in this list
// as the row's index in the table.
QStringList caption_names() { return ad_pipeline::names_of(lumerio::CAPTION_STYLES()); }

// The row of `rows` named `name` (the first, the default, when it is blank), or `unknown` with the
// name and the table's names when there is none.
template <typename Row>
std::variant<const Row*, QString> named(const QList<Row>& rows, const QString& name,
                                        const QString& unknown) {
    // The table must have at least one row, as first() requires. A name made only of spaces counts
    // as blank.
    const QString chosen = name.trimmed().isEmpty() ? rows.first().name : name.trimmed();
    // Gives out a pointer to a row, not a copy, so the table has to live at least as long as the
    // result is used.
    if (const Row* row = ad_pipeline::find_named(rows, chosen)) return row;
    // Name and list are filled in by one arg call, so a typed name that itself contains "%2" is
    // shown literally.
    return unknown.arg(chosen, ad_pipeline::names_of(rows).join(QStringLiteral(", ")));
}

std::variant<const ad_pipeline::Format*, QString> format_named(const QString& name) {
    return named(ad_pipeline::FORMATS(), name,
                 QStringLiteral("Непознат формат: %1. Избери един от: %2."));
}

std::variant<const ad_pipeline::CaptionLook*, QString> look_named(const QString& name) {
    return named(ad_pipeline::CAPTION_LOOKS(), name,
                 QStringLiteral("Непознат вид на надписите: %1. Избери един от: %2."));
}

// The caption style named `name` (the first when it is blank), or the message why there is none.
std::variant<ad_pipeline::CaptionStyle, QString> caption_style(const QString& name) {
    const QString chosen = name.trimmed().isEmpty() ? caption_names().first() : name.trimmed();
    // Whole names are compared and case counts, so "Words" is not taken for "words".
    const qsizetype index = caption_names().indexOf(chosen);
    if (index < 0)
        return QStringLiteral("Непознат вид надписи: %1. Избери един от: %2.")
            .arg(chosen, caption_names().join(QStringLiteral(", ")));
    return lumerio::CAPTION_STYLES().at(index).style;
}

// One advert's input checked as the window checks its form and for a known voice, format and look,
// relative paths taken from a folder: what its job is made of.
struct CheckedAdvert {
    lumerio::JobText text;
    // Full paths. A photo that does not exist may be among them, since check_advert refuses only
    // existing files that cannot be read as photos.
    QStringList photos;
    QString voice;
    bool music = false;
    QString music_file;  // a full path, or empty for none
    // Empty means no levelling, whether asked for with "off" or given by the format's default.
    std::optional<double> loudness;
    int pace = 0;
    QString out;  // a full path, or empty for the job's own
    // These two pointers start at the defaults and are replaced only by rows that were found, so
    // make_job can follow them without a null test.
    const ad_pipeline::Format* format = &ad_pipeline::default_format();
    const ad_pipeline::CaptionLook* look = &ad_pipeline::default_look();
};

// The loudness `text` asks for: LUFS, "off" for none, or blank for the format's default; or the
// message why it cannot be.
std::variant<std::optional<double>, QString> loudness_named(const QString& text,
                                                            const ad_pipeline::Format& format) {
    // Three outcomes share the result: a number, an empty optional for no levelling, and a
    // message. An empty optional is thus a valid answer, not an error.
    const QString chosen = text.trimmed();
    if (chosen.isEmpty()) return ad_pipeline::default_loudness(format);
    // Only this exact spelling counts; "OFF" goes on to the number test and is refused there.
    if (chosen == QStringLiteral("off")) return std::nullopt;
    bool number = false;
    const double lufs = chosen.toDouble(&number);
    if (!number || !(lufs >= ad_pipeline::MIN_LOUDNESS && lufs <= ad_pipeline::MAX_LOUDNESS))
        return QStringLiteral(
                   "Сила на звука %1: трябва да е число от %2 до %3 (LUFS), например "
                   "-14, или off.")
            .arg(chosen)
            .arg(ad_pipeline::MIN_LOUDNESS)
            .arg(ad_pipeline::MAX_LOUDNESS);
    return lufs;
}

// The pace `text` asks for in percent (blank: 0), or the message why it cannot be.
std::variant<int, QString> pace_named(const QString& text) {
    const QString chosen = text.trimmed();
    if (chosen.isEmpty()) return 0;
    bool number = false;
    // Whole numbers only, with an optional sign: "10" and "+10" both give 10, while "10.5" and
    // "10%" are refused. Both limits are allowed.
    const int percent = chosen.toInt(&number);
    if (!number || percent < ad_pipeline::MIN_PACE || percent > ad_pipeline::MAX_PACE)
        return QStringLiteral("Темпо %1: трябва да е цяло число от %2 до +%3 (процента).")
            .arg(chosen)
            .arg(ad_pipeline::MIN_PACE)
            .arg(ad_pipeline::MAX_PACE);
    return percent;
}

// `input` checked, with relative paths taken from `folder`; or, when it cannot be rendered, the
// message why.
std::variant<CheckedAdvert, QString> check_advert(const lumerio::AdvertInput& input,
                                                  const QDir& folder) {
    // The checks run in a fixed order and the first problem ends them, so the user gets one
    // message at a time. Nothing is rendered and no job folder is made here.
    CheckedAdvert advert;
    // The benefits are joined with newlines because read_input takes them as one text.
    advert.text = lumerio::read_input(input.hook, input.benefits.join(QLatin1Char('\n')), input.cta,
                                      input.link);
    advert.music = input.music;
    // A relative path is joined to the folder and a full one stays as it is: with the folder /ads,
    // "a.jpg" becomes /ads/a.jpg. Resolving them here makes the job independent of the current
    // directory.
    for (const QString& photo : input.photos) advert.photos << folder.absoluteFilePath(photo);
    if (const auto problem = lumerio::check_input(advert.text, advert.photos.size()))
        return QStringLiteral("%1: %2").arg(problem->title, problem->text);
    // As the window refuses them when they are added; one that does not exist is the engine's to
    // pass over.
    for (const QString& photo : advert.photos)
        if (QFileInfo::exists(photo) && !lumerio::readable_photo(photo))
            return QStringLiteral(
                       "Неподходящ файл: Файлът „%1“ не е снимка, която програмата може "
                       "да прочете. Избери снимка във формат JPEG, PNG или WebP.")
                .arg(QDir::toNativeSeparators(photo));
    advert.voice = input.voice.trimmed().isEmpty() ? QString::fromLatin1(ad_pipeline::DEFAULT_VOICE)
                                                   : input.voice.trimmed();
    if (!voice_ids().contains(advert.voice))
        return QStringLiteral("Непознат глас: %1. Избери един от: %2.")
            .arg(advert.voice, voice_ids().join(QStringLiteral(", ")));
    // The format must be settled before the loudness, since a blank loudness takes the default of
    // the chosen format.
    const std::variant<const ad_pipeline::Format*, QString> format = format_named(input.format);
    // The message lies inside the local variant; returning it by value copies it out before the
    // variant goes. The same pattern serves the look, the loudness and the pace below.
    if (const QString* why = std::get_if<QString>(&format)) return *why;
    advert.format = std::get<const ad_pipeline::Format*>(format);
    const std::variant<const ad_pipeline::CaptionLook*, QString> look = look_named(input.look);
    if (const QString* why = std::get_if<QString>(&look)) return *why;
    advert.look = std::get<const ad_pipeline::CaptionLook*>(look);
    const std::variant<std::optional<double>, QString> loudness =
        loudness_named(input.loudness, *advert.format);
    if (const QString* why = std::get_if<QString>(&loudness)) return *why;
    advert.loudness = std::get<std::optional<double>>(loudness);
    const std::variant<int, QString> pace = pace_named(input.pace);
    if (const QString* why = std::get_if<QString>(&pace)) return *why;
    advert.pace = std::get<int>(pace);
    if (!input.music_file.isEmpty()) {
        // The two kinds of music exclude each other, and asking for both is refused instead of one
        // being preferred.
        if (input.music)
            return QStringLiteral("Избери или синтезирана музика, или музика от файл, не и двете.");
        advert.music_file = folder.absoluteFilePath(input.music_file);
        // Judged by the full path, which is also the one the job will use.
        if (const std::optional<QString> why = ad_pipeline::music_file_problem(advert.music_file))
            return *why;
    }
    if (!input.out.isEmpty()) advert.out = folder.absoluteFilePath(input.out);
    return advert;
}

// The job of a checked advert with `options` in its format, with a job folder of its own
// (lumerio::prepare_job); throws when that cannot be made.
lumerio::Job make_job(const CheckedAdvert& advert, ad_pipeline::RenderOptions options) {
    // The options are this function's own copy, so the format and look of one batch line do not
    // carry over to the next.
    options.format = *advert.format;
    options.look = *advert.look;
    lumerio::Job job = lumerio::prepare_job(advert.text, advert.photos, QString(), advert.music,
                                            QDateTime::currentDateTime(), options);
    // These values are not among prepare_job's arguments, so they are set on the finished job,
    // before anything reads it.
    job.advert.voice = advert.voice;
    job.advert.music_file = advert.music_file;
    job.advert.loudness = advert.loudness;
    job.advert.pace = advert.pace;
    // Without an output path of the advert's own, the one chosen by prepare_job stays.
    if (!advert.out.isEmpty()) job.out_path = advert.out;
    return job;
}

// Renders `job`, on a terminal with its progress line. True when the video is made; an error the
// engine raised is written on standard error.
bool render_job(const lumerio::Job& job) {
    // A script that reads standard error gets only the error messages; people watching a
    // terminal also see how far the job is.
    std::optional<TerminalProgress> terminal;
    // Declared after the terminal line, hence destroyed before it: the redirect's callback holds a
    // reference to that line and must not outlive it.
    std::optional<ad_pipeline::ProgressRedirect> to_terminal;
    // Kept so that the stream can be given back its own buffer after the job, and used as the
    // target that the progress line writes through.
    std::streambuf* const original_out = std::cout.rdbuf();
    if (stderr_is_terminal()) {
        terminal.emplace(original_out);
        // From here on, whatever is written to std::cout during the job passes through the
        // progress line.
        std::cout.rdbuf(&*terminal);
        to_terminal.emplace(
            [&terminal](const ad_pipeline::Progress& progress) { terminal->show(progress); });
    }
    bool ok = false;
    QString error;
    try {
        // False without an exception is a failure too; in that case no message is added here, and
        // the caller learns of it from the result.
        ok = ad_pipeline::render_ad(job.advert, job.out_path, job.options);
    } catch (const std::exception& raised) {
        error = QStringLiteral("ГРЕШКА: ") + QString::fromStdString(raised.what());
    }
    if (terminal) {
        // Reports stop first, then std::cout gets its own buffer back, and only then is the last
        // line drawn. The buffer must be restored before this function returns, or std::cout would
        // point at a destroyed object in the next print_out.
        to_terminal.reset();
        std::cout.rdbuf(original_out);
        terminal->finish(ok);
    }
    // Printed after finish, whose newline ends the progress line; earlier, the message would be
    // appended to the bar.
    if (!error.isEmpty()) print_error(error);
    return ok;
}

// Flushes after every line, so that a script reading the output through a pipe learns of each
// outcome when it happens and not at the end of the batch.
void print_out(const QString& line) {
    std::cout << (line + QLatin1Char('\n')).toStdString() << std::flush;
}

// Renders one advert per line of the batch file `path`, one after another, and tells each one's
// outcome with its line number and at the end how many were made, each with `options` in its own
// format. Returns the exit status.
int render_batch(const QString& path, const ad_pipeline::RenderOptions& options) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        print_error(QStringLiteral("Файлът с реклами не може да се прочете: %1 (%2)")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
        return EXIT_BAD_INPUT;
    }
    // Relative paths in the file are taken from the file's own folder, so a batch gives the same
    // result from whatever directory it is started.
    const QDir folder = QFileInfo(path).absoluteDir();
    int adverts = 0;
    int made = 0;
    QStringList failed_lines;
    for (int number = 1; !file.atEnd(); ++number) {
        QByteArray line = file.readLine();
        // A byte-order mark, as some editors write, is not part of the first line's JSON.
        if (number == 1 && line.startsWith("\xEF\xBB\xBF")) line.remove(0, 3);
        if (line.trimmed().isEmpty()) continue;
        // Counted before the line is parsed, so a malformed line is part of the total in the
        // summary and keeps the exit status from being 0.
        ++adverts;
        // Reports and records a failed line; the loop then goes on, so one bad advert does not
        // stop those after it. The reason is filled in last, which leaves percent signs within it
        // untouched.
        const auto fail = [&](const QString& why) {
            print_error(QStringLiteral("Ред %1: %2").arg(number).arg(why));
            failed_lines << QString::number(number);
        };
        const std::variant<lumerio::AdvertInput, QString> advert = lumerio::read_batch_line(line);
        if (const QString* why = std::get_if<QString>(&advert)) {
            // The messages of read_batch_line get their full stop here; those of check_advert are
            // printed as they come.
            fail(*why + QLatin1Char('.'));
            continue;
        }
        const std::variant<CheckedAdvert, QString> checked =
            check_advert(std::get<lumerio::AdvertInput>(advert), folder);
        if (const QString* why = std::get_if<QString>(&checked)) {
            fail(*why);
            continue;
        }
        // Declared outside the try block because both the render and the success message need it
        // afterwards.
        lumerio::Job ready;
        try {
            ready = make_job(std::get<CheckedAdvert>(checked), options);
        } catch (const std::exception& raised) {
            fail(QStringLiteral("ГРЕШКА: ") + QString::fromStdString(raised.what()));
            continue;
        }
        if (!render_job(ready)) {
            // An exception from the engine has already been printed by render_job; this second
            // message ties the failure to its line number.
            fail(QStringLiteral("видеото не е направено."));
            continue;
        }
        ++made;
        print_out(QStringLiteral("Ред %1: готово: %2")
                      .arg(number)
                      .arg(QDir::toNativeSeparators(ready.out_path)));
    }
    // A file with only blank lines counts as wrong input, not as a batch that succeeded with
    // nothing to do.
    if (adverts == 0) {
        print_error(QStringLiteral("Във файла %1 няма нито една реклама.")
                        .arg(QDir::toNativeSeparators(path)));
        return EXIT_BAD_INPUT;
    }
    QString summary = QStringLiteral("Готови: %1 от %2 реклами.").arg(made).arg(adverts);
    if (!failed_lines.isEmpty())
        summary += QStringLiteral(" Не са направени: редове %1.")
                       .arg(failed_lines.join(QStringLiteral(", ")));
    print_out(summary);
    // With 3 adverts of which 2 were made, the summary names the failed line and the status is 1;
    // it is 0 only when the two counts agree.
    return made == adverts ? 0 : EXIT_RENDER_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The window's settings, where its key dialog keeps the region.
    QCoreApplication::setOrganizationName(QStringLiteral("Lumerio"));
    // Both names match those set by the window's program, so the two programs share one place for
    // settings. They are set before init_settings and the account, which come next.
    QCoreApplication::setApplicationName(QStringLiteral("lumerio"));
    ad_pipeline::init_settings();
    lumerio::SpeechAccount account(lumerio::platform_key_store(),
                                   ad_pipeline::speech_settings_from_environment());

    // One list feeds both the parser and help_text. Several descriptions take their limits, names
    // and defaults from the engine, so these follow the engine when it changes.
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
             .arg(voice_ids().join(QStringLiteral(", ")), QLatin1String(ad_pipeline::DEFAULT_VOICE),
                  QLatin1String(ad_pipeline::OFFLINE_VOICE)),
         QStringLiteral("ГЛАС")},
        {QStringLiteral("music"), QStringLiteral("Добави синтезирана фонова музика.")},
        {QStringLiteral("music-file"),
         QStringLiteral("Собствена музика под гласа (MP3, WAV, OGG, FLAC, M4A): отрязва се или се "
                        "повтаря до дължината на рекламата и се отдръпва с 12 dB, докато гласът "
                        "говори."),
         QStringLiteral("ПЪТ")},
        {QStringLiteral("loudness"),
         QStringLiteral("Изравни силата на звука до LUFS (от %1 до %2; социалните мрежи пускат "
                        "видеата при -14) с връх до -1.5 dBTP; off — без изравняване. По "
                        "подразбиране: off за формат %3, -14 за останалите.")
             .arg(ad_pipeline::MIN_LOUDNESS)
             .arg(ad_pipeline::MAX_LOUDNESS)
             .arg(ad_pipeline::default_format().name),
         QStringLiteral("LUFS")},
        {QStringLiteral("pace"),
         QStringLiteral("Темпо на гласа в проценти, от %1 (по-бавно) до +%2 (по-бързо); по "
                        "подразбиране 0.")
             .arg(ad_pipeline::MIN_PACE)
             .arg(ad_pipeline::MAX_PACE),
         QStringLiteral("ПРОЦЕНТ")},
        {QStringLiteral("format"),
         QStringLiteral("Формат на видеото: %1 (по подразбиране %2; виж „Формати“ по-долу).")
             .arg(ad_pipeline::format_names().join(QStringLiteral(", ")),
                  ad_pipeline::default_format().name),
         QStringLiteral("ИМЕ")},
        {QStringLiteral("look"),
         QStringLiteral("Вид на надписите: %1 (по подразбиране %2; виж „Вид на надписите“ "
                        "по-долу).")
             .arg(ad_pipeline::look_names().join(QStringLiteral(", ")),
                  ad_pipeline::default_look().name),
         QStringLiteral("ИМЕ")},
        {QStringLiteral("captions"),
         QStringLiteral("Надписи: line — всеки ред се показва цял (по подразбиране), words — и "
                        "всяка дума светва в жълто, когато бъде изговорена."),
         caption_names().join(QLatin1Char('|'))},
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
        {QStringLiteral("max-encodes"),
         QStringLiteral(
             "Най-много толкова кодирания с FFmpeg наведнъж (по подразбиране %1, колкото "
             "ядра има компютърът; 1 прави стъпките една след друга).")
             .arg(ad_pipeline::default_max_encodes()),
         QStringLiteral("N")},
        {QStringLiteral("no-cache"),
         QStringLiteral("Без кеша: всички реплики се озвучават и всички снимки се обработват "
                        "наново, и нищо не се запазва (иначе се взема готовото от %1).")
             .arg(QDir::toNativeSeparators(ad_pipeline::CACHE_DIR()))},
        {QStringLiteral("batch"),
         QStringLiteral(
             "Прави по една реклама за всеки ред на ФАЙЛ, една след друга. Всеки ред е JSON обект: "
             "{\"hook\": \"…\", \"benefits\": [\"…\", …], \"cta\": \"…\", \"link\": \"…\", "
             "\"photos\": [\"…\", …], \"voice\": \"…\", \"music\": true, \"look\": \"…\", "
             "\"out\": \"…\", \"format\": \"…\"}, а може и с \"music_file\": \"…\", "
             "\"loudness\": -14 (или false) и \"pace\": 10 като опциите им; всички освен hook, "
             "benefits, cta и photos не са "
             "задължителни, "
             "относителните пътища са спрямо папката на ФАЙЛ. За всеки ред се казва дали видеото "
             "е готово; изходът е 0 само когато всички са готови."),
         QStringLiteral("ФАЙЛ")},
        {QStringLiteral("help"), QStringLiteral("Показва тази помощ.")},
        {QStringLiteral("version"), QStringLiteral("Показва версията и лиценза.")},
    };
    // Help and version are ordinary options in the list and are handled below by hand, so their
    // texts are the program's own.
    QCommandLineParser parser;
    parser.addOptions(options);
    // Returns the status as well as printing, so that a caller can report and leave main in one
    // statement.
    const auto bad_input = [](const QString& why) {
        print_error(why);
        return EXIT_BAD_INPUT;
    };
    // For mistakes in the command line itself; it adds a pointer to the help. Faults in an
    // advert's content go through bad_input, without that hint.
    const auto bad_arguments = [&bad_input](const QString& why) {
        return bad_input(
            QStringLiteral("Грешка в аргументите: %1\nВиж lumerio-render --help.").arg(why));
    };
    // Uses parse and not process, which would print its own message and end the program with its
    // own status. Stray words are no error to the parser, so errorText is empty for them and the
    // words themselves are shown.
    if (!parser.parse(app.arguments()) || !parser.positionalArguments().isEmpty())
        return bad_arguments(parser.errorText().isEmpty()
                                 ? parser.positionalArguments().join(QLatin1Char(' '))
                                 : parser.errorText());
    // Comes after parsing but before any check of the advert, so --help works without the required
    // texts, while an unknown option beside it is still reported. Given together with --version,
    // the help wins.
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(help_text(options).toUtf8().constData(), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::fputs(lumerio::version_text(QStringLiteral("lumerio-render")).toUtf8().constData(),
                   stdout);
        return 0;
    }

    ad_pipeline::RenderOptions render_options;
    render_options.speech = account.settings();
    // Said once the input is known to be good, before the first job.
    const auto warn = [&account] {
        if (const QString warning = account.warning(); !warning.isEmpty())
            ad_pipeline::write_progress(warning);
    };
    // The switch is phrased as a refusal, so its absence turns the fallback on.
    render_options.offline_fallback = !parser.isSet(QStringLiteral("no-offline-fallback"));
    render_options.single_pass = parser.isSet(QStringLiteral("single-pass"));
    // With --no-cache the folder is left at its default instead of being set to the engine's
    // cache.
    if (!parser.isSet(QStringLiteral("no-cache")))
        render_options.cache.folder = ad_pipeline::CACHE_DIR();
    if (parser.isSet(QStringLiteral("max-encodes"))) {
        bool number = false;
        render_options.max_encodes = parser.value(QStringLiteral("max-encodes")).toInt(&number);
        // Refuses text that is no number as well as 0 and negative values. Without the option, the
        // default in RenderOptions stays in force.
        if (!number || render_options.max_encodes < 1)
            return bad_arguments(QStringLiteral("--max-encodes иска цяло число от 1 нагоре."));
    }
    render_options.publish_ready = parser.isSet(QStringLiteral("publish"));
    // Every advert's captions; a single advert's own input is checked before them.
    const std::variant<ad_pipeline::CaptionStyle, QString> captions =
        caption_style(parser.value(QStringLiteral("captions")));
    // A bad name is not reported yet. Both paths below test for it and return before a job is
    // made, so the default style left here is not rendered by mistake.
    if (const auto* style = std::get_if<ad_pipeline::CaptionStyle>(&captions))
        render_options.captions = *style;

    if (parser.isSet(QStringLiteral("batch"))) {
        // Each line names its own advert.
        for (const char* advert_option :
             {"hook", "benefit", "cta", "link", "photo", "voice", "music", "out", "format", "look",
              "music-file", "loudness", "pace"})
            if (parser.isSet(QLatin1String(advert_option)))
                return bad_arguments(QStringLiteral("--batch не се съчетава с --%1.")
                                         .arg(QLatin1String(advert_option)));
        if (const QString* why = std::get_if<QString>(&captions)) return bad_input(*why);
        warn();
        return render_batch(parser.value(QStringLiteral("batch")), render_options);
    }

    // An option that was not given yields an empty string, which check_advert takes as the default
    // where one exists. A repeated --benefit or --photo keeps its order; of a repeated single
    // option the parser returns the last value.
    const lumerio::AdvertInput input{.hook = parser.value(QStringLiteral("hook")),
                                     .benefits = parser.values(QStringLiteral("benefit")),
                                     .cta = parser.value(QStringLiteral("cta")),
                                     .link = parser.value(QStringLiteral("link")),
                                     .photos = parser.values(QStringLiteral("photo")),
                                     .voice = parser.value(QStringLiteral("voice")),
                                     .music = parser.isSet(QStringLiteral("music")),
                                     .out = parser.value(QStringLiteral("out")),
                                     .format = parser.value(QStringLiteral("format")),
                                     .music_file = parser.value(QStringLiteral("music-file")),
                                     .loudness = parser.value(QStringLiteral("loudness")),
                                     .pace = parser.value(QStringLiteral("pace")),
                                     .look = parser.value(QStringLiteral("look"))};
    // Relative paths start from the current directory here, unlike in a batch, where the file's
    // folder is used.
    const std::variant<CheckedAdvert, QString> checked = check_advert(input, QDir::current());
    if (const QString* why = std::get_if<QString>(&checked)) return bad_input(*why);
    // Reported after the advert's own problems, so a missing text is mentioned before a wrong
    // caption style.
    if (const QString* why = std::get_if<QString>(&captions)) return bad_input(*why);
    lumerio::Job job;
    try {
        job = make_job(std::get<CheckedAdvert>(checked), render_options);
    } catch (const std::exception& raised) {
        print_error(QStringLiteral("ГРЕШКА: ") + QString::fromStdString(raised.what()));
        // The input was accepted and only preparing the job failed, hence the status of a failed
        // render and not of bad input.
        return EXIT_RENDER_FAILED;
    }
    warn();
    return render_job(job) ? 0 : EXIT_RENDER_FAILED;
}
