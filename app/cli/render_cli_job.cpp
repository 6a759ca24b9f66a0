/*
 * Turns the texts of one advert into a finished video in three steps, for a single advert and for
 * a batch line alike. check_advert parses and checks the fields and gives either a CheckedAdvert
 * or a message for the user; make_job joins that with the render options into a Job; render_job
 * runs the engine and routes its messages to the console. The small parsers at the top share one
 * pattern: a variant holding the value or the message. Checks stop at the first problem, before
 * anything is rendered.
 */
#include "cli/render_cli_job.h"

#include "cli/terminal_progress.h"
#include "common/photo_check.h"
#include "core/named_rows.h"
#include "render/input_checks.h"
#include "util/settings.h"

#include <QDateTime>
#include <QFileInfo>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>

namespace lumerio {
namespace {

// The row of `rows` named `name` (`fallback` when it is blank), or `unknown` with the name and the
// table's names when there is none.
template <typename Row>
std::variant<const Row*, QString> named(const QList<Row>& rows, const QString& name,
                                        const Row& fallback, const QString& unknown) {
    // The default is looked up by its name like a name the user gave, so the pointer returned is
    // to a row of `rows` and is good only as long as that table is.
    const QString chosen = name.trimmed().isEmpty() ? fallback.name : name.trimmed();
    if (const Row* row = ad_pipeline::find_named(rows, chosen)) return row;
    // Both texts go in with one arg call, so a "%2" typed by the user is not taken for a place
    // marker.
    return unknown.arg(chosen, ad_pipeline::names_of(rows).join(QStringLiteral(", ")));
}

std::variant<const ad_pipeline::Format*, QString> format_named(const QString& name) {
    return named(ad_pipeline::FORMATS(), name, ad_pipeline::default_format(),
                 QStringLiteral("Непознат формат: %1. Избери един от: %2."));
}

std::variant<const ad_pipeline::CaptionLook*, QString> look_named(const QString& name) {
    return named(ad_pipeline::CAPTION_LOOKS(), name, ad_pipeline::CAPTION_LOOKS().first(),
                 QStringLiteral("Непознат вид на надписите: %1. Избери един от: %2."));
}

// The loudness `text` asks for: LUFS, "off" for none, or blank for the format's default; or the
// message why it cannot be.
std::variant<std::optional<double>, QString> loudness_named(const QString& text,
                                                            const ad_pipeline::Format& format) {
    const QString chosen = text.trimmed();
    if (chosen.isEmpty()) return ad_pipeline::default_loudness(format);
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
    // toInt refuses fractions such as "5.5" and numbers too big for an int, clearing `number`;
    // "+10" reads as 10.
    const int percent = chosen.toInt(&number);
    if (!number || percent < ad_pipeline::MIN_PACE || percent > ad_pipeline::MAX_PACE)
        return QStringLiteral("Темпо %1: трябва да е цяло число от %2 до +%3 (процента).")
            .arg(chosen)
            .arg(ad_pipeline::MIN_PACE)
            .arg(ad_pipeline::MAX_PACE);
    return percent;
}

// The logo's corner named `name` (the default when it is blank), or the message why there is none.
std::variant<ad_pipeline::LogoCorner, QString> logo_corner_named(const QString& name) {
    const QString chosen = name.trimmed();
    // The first row of the corner table is the default, so the order of that table matters.
    if (chosen.isEmpty()) return ad_pipeline::LOGO_CORNERS().first().corner;
    if (const std::optional<ad_pipeline::LogoCorner> corner = ad_pipeline::find_logo_corner(chosen))
        return *corner;
    return QStringLiteral("Непозната позиция на логото: %1. Избери една от: %2.")
        .arg(chosen, ad_pipeline::logo_corner_names().join(QStringLiteral(", ")));
}

// The end card's seconds `text` asks for (blank or 0: none), or the message why it cannot be.
std::variant<int, QString> end_card_named(const QString& text) {
    const QString chosen = text.trimmed();
    if (chosen.isEmpty()) return 0;
    bool number = false;
    const int seconds = chosen.toInt(&number);
    // 0 is let past the range because it means no end card. `number` has to be tested too: toInt
    // gives 0 for "abc", which would otherwise pass as none.
    if (!number || (seconds != 0 && (seconds < ad_pipeline::MIN_END_CARD_SECONDS ||
                                     seconds > ad_pipeline::MAX_END_CARD_SECONDS)))
        return QStringLiteral(
                   "Финален кадър %1: трябва да е цяло число секунди от %2 до %3 (0 — "
                   "без финален кадър).")
            .arg(chosen)
            .arg(ad_pipeline::MIN_END_CARD_SECONDS)
            .arg(ad_pipeline::MAX_END_CARD_SECONDS);
    return seconds;
}

}  // namespace

void print_error(const QString& text) {
    // The UTF-8 bytes are a temporary that lives until fputs returns, so the pointer is good for
    // the whole call.
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stderr);
}

void print_out(const QString& line) {
    // Flushed at each line, so that a script reading through a pipe sees the job as it goes and
    // not in blocks at the end.
    std::cout << (line + QLatin1Char('\n')).toStdString() << std::flush;
}

QStringList voice_ids() {
    QStringList ids;
    for (const Voice& voice : VOICES()) ids << voice.id;
    return ids;
}

bool same_file(const QString& path, const QString& other) {
    // Compared as text first, since the output often does not exist yet and the file system cannot
    // match a missing file. From /ads, "x/../a.mp4" and "a.mp4" are both /ads/a.mp4.
    if (QDir::cleanPath(QFileInfo(path).absoluteFilePath()) ==
        QDir::cleanPath(QFileInfo(other).absoluteFilePath()))
        return true;
    // Another name of the same file: a link, or a path through a linked folder.
    std::error_code error;
    // With `error` given, a missing or unreadable file makes this false instead of throwing.
    return std::filesystem::equivalent(std::filesystem::path(path.toStdU16String()),
                                       std::filesystem::path(other.toStdU16String()), error);
}

std::optional<QString> output_over_input(const QString& out, const QStringList& inputs) {
    for (const QString& input : inputs)
        if (same_file(out, input))
            return QStringLiteral(
                       "Видеото „%1“ ще се запише върху входния файл „%2“. Избери "
                       "друго име за видеото.")
                .arg(QDir::toNativeSeparators(out), QDir::toNativeSeparators(input));
    return std::nullopt;
}

// Only looks and creates nothing, so a refused advert leaves no empty folders behind.
std::optional<QString> output_problem(const QString& out) {
    const QFileInfo file(out);
    if (file.isDir())
        return QStringLiteral("„%1“ е папка: дай на видеото име на файл, например реклама.mp4.")
            .arg(QDir::toNativeSeparators(out));
    // The longest name most file systems take.
    constexpr qsizetype MAX_NAME_BYTES = 255;
    // Counted in UTF-8 bytes, not letters: a Cyrillic letter takes 2, so 130 of them with ".mp4"
    // make 264 and are refused.
    if (const qsizetype bytes = file.fileName().toUtf8().size(); bytes > MAX_NAME_BYTES)
        return QStringLiteral(
                   "Името на видеото е твърде дълго: %1 байта, а може да е най-много %2.")
            .arg(bytes)
            .arg(MAX_NAME_BYTES);
    // The folder is made when it is missing: the nearest one that exists must take it.
    QFileInfo folder(file.absolutePath());
    while (!folder.exists() && !folder.isRoot()) folder.setFile(folder.absolutePath());
    // For /a/b/c/ad.mp4 with only /a there, `folder` is now /a. isDir also catches a plain file
    // standing where a folder is needed.
    if (!folder.isDir() || !folder.isWritable())
        return QStringLiteral(
                   "Видеото „%1“ не може да се запише: в папката „%2“ няма права за запис.")
            .arg(QDir::toNativeSeparators(out), QDir::toNativeSeparators(folder.filePath()));
    return std::nullopt;
}

// `folder` is where relative paths start: the current folder for the command line, the batch
// file's folder for a batch. The paths kept in the result are absolute, so later steps do not
// depend on it.
std::variant<CheckedAdvert, QString> check_advert(const AdvertInput& input, const QDir& folder) {
    CheckedAdvert advert;
    advert.text =
        read_input(input.hook, input.benefits.join(QLatin1Char('\n')), input.cta, input.link);
    advert.music = input.music;
    for (const QString& photo : input.photos) advert.photos << folder.absoluteFilePath(photo);
    // The photos are counted before any is looked up, so missing ones count here too.
    if (const auto problem = check_input(advert.text, advert.photos.size()))
        return QStringLiteral("%1: %2").arg(problem->title, problem->text);
    // As the window refuses them when they are added; one that does not exist is the engine's to
    // pass over.
    for (const QString& photo : advert.photos) {
        if (!QFileInfo::exists(photo)) {
            // A missing photo stays in `photos` and is also noted here, which lets the batch
            // summary name it. One that exists but is unsuitable refuses the whole advert.
            advert.missing_photos << photo;
            continue;
        }
        if (const std::optional<QString> why = photo_problem(photo))
            return QStringLiteral(
                       "Неподходящ файл: Файлът „%1“ %2. Избери снимка във формат "
                       "JPEG, PNG или WebP.")
                .arg(QDir::toNativeSeparators(photo), *why);
    }
    // With 2 of 3 photos missing the advert goes on; with 3 of 3 it is refused.
    if (advert.missing_photos.size() == advert.photos.size())
        return QStringLiteral("Нито една от снимките не съществува: %1. Провери пътищата им.")
            .arg(quoted_paths(advert.missing_photos));
    // The default voice passes through the same check as a named one.
    advert.voice = input.voice.trimmed().isEmpty() ? QString::fromLatin1(ad_pipeline::DEFAULT_VOICE)
                                                   : input.voice.trimmed();
    if (!voice_ids().contains(advert.voice))
        return QStringLiteral("Непознат глас: %1. Избери един от: %2.")
            .arg(advert.voice, voice_ids().join(QStringLiteral(", ")));
    const std::variant<const ad_pipeline::Format*, QString> format = format_named(input.format);
    if (const QString* why = std::get_if<QString>(&format)) return *why;
    advert.format = std::get<const ad_pipeline::Format*>(format);
    const std::variant<const ad_pipeline::CaptionLook*, QString> look = look_named(input.look);
    if (const QString* why = std::get_if<QString>(&look)) return *why;
    advert.look = std::get<const ad_pipeline::CaptionLook*>(look);
    // Has to come after the format is settled: a blank loudness takes that format's default.
    const std::variant<std::optional<double>, QString> loudness =
        loudness_named(input.loudness, *advert.format);
    if (const QString* why = std::get_if<QString>(&loudness)) return *why;
    advert.loudness = std::get<std::optional<double>>(loudness);
    const std::variant<int, QString> pace = pace_named(input.pace);
    if (const QString* why = std::get_if<QString>(&pace)) return *why;
    advert.pace = std::get<int>(pace);
    if (!input.music_file.isEmpty()) {
        if (input.music)
            return QStringLiteral("Избери или синтезирана музика, или музика от файл, не и двете.");
        advert.music_file = folder.absoluteFilePath(input.music_file);
        if (const std::optional<QString> why = ad_pipeline::music_file_problem(advert.music_file))
            return *why;
    }
    if (!input.logo.isEmpty()) {
        advert.logo = folder.absoluteFilePath(input.logo);
        // The hazard is reported only for a logo that exists; otherwise readable_logo decides,
        // with its own message.
        if (const std::optional<QString> why = ad_pipeline::picture_hazard(advert.logo);
            why && QFileInfo::exists(advert.logo))
            return QStringLiteral(
                       "Неподходящ файл: Файлът „%1“ %2. Избери картина във формат PNG, "
                       "WebP, JPEG или SVG.")
                .arg(QDir::toNativeSeparators(advert.logo), *why);
        if (!readable_logo(advert.logo))
            return QStringLiteral(
                       "Неподходящ файл: Файлът „%1“ не е лого, което програмата може да прочете. "
                       "Избери картина във формат PNG, WebP, JPEG или SVG.")
                .arg(QDir::toNativeSeparators(advert.logo));
    }
    const std::variant<ad_pipeline::LogoCorner, QString> corner =
        logo_corner_named(input.logo_corner);
    if (const QString* why = std::get_if<QString>(&corner)) return *why;
    advert.logo_corner = std::get<ad_pipeline::LogoCorner>(corner);
    const std::variant<int, QString> end_card = end_card_named(input.end_card);
    if (const QString* why = std::get_if<QString>(&end_card)) return *why;
    advert.end_card_seconds = std::get<int>(end_card);
    if (!input.out.isEmpty()) {
        advert.out = QDir::cleanPath(folder.absoluteFilePath(input.out));
        // The output is held against every file the advert reads, a missing photo's path included.
        // The batch file is not known here, so render_batch checks that itself.
        QStringList inputs = advert.photos;
        for (const QString& file : {advert.logo, advert.music_file})
            if (!file.isEmpty()) inputs << file;
        if (const std::optional<QString> why = output_over_input(advert.out, inputs)) return *why;
        if (const std::optional<QString> why = output_problem(advert.out)) return *why;
    }
    return advert;
}

// `options` is a copy, so the format and look of one batch line do not carry over to the next.
// Exceptions pass through; both callers catch them.
Job make_job(const CheckedAdvert& advert, ad_pipeline::RenderOptions options) {
    options.format = *advert.format;
    options.look = *advert.look;
    Job job = prepare_job(advert.text, advert.photos, QString(), advert.music,
                          QDateTime::currentDateTime(), options);
    // These fields are not among prepare_job's arguments, so they are set on the finished job.
    job.advert.voice = advert.voice;
    job.advert.music_file = advert.music_file;
    job.advert.loudness = advert.loudness;
    job.advert.pace = advert.pace;
    job.advert.logo = advert.logo;
    job.advert.logo_corner = advert.logo_corner;
    job.advert.end_card_seconds = advert.end_card_seconds;
    // Without a path of its own the advert keeps the one prepare_job chose.
    if (!advert.out.isEmpty()) job.out_path = advert.out;
    return job;
}

bool render_job(const Job& job) {
    // How the job goes is on standard output, errors and warnings on standard error; people
    // watching a terminal also see how far the job is.
    std::optional<TerminalProgress> terminal;
    // A copy, as `job` is const and the observers belong to this run. It is declared after
    // `terminal` and so destroyed first, which matters because the observers below hold a
    // reference to `terminal`.
    ad_pipeline::RenderOptions options = job.options;
    options.observer.line = print_out;
    options.observer.problem = print_error;
    // Away from a terminal the plain printers set above stay, and no progress observer is added
    // here.
    if (stdout_is_terminal()) {
        terminal.emplace();
        options.observer.line = [&terminal](const QString& line) { terminal->line(line); };
        options.observer.problem = [&terminal](const QString& line) { terminal->problem(line); };
        options.observer.progress = [&terminal](const ad_pipeline::Progress& progress) {
            terminal->show(progress);
        };
    }
    bool ok = false;
    QString error;
    try {
        ok = ad_pipeline::render_ad(job.advert, job.out_path, options);
    } catch (const std::exception& raised) {
        // Kept for later rather than printed here, so that the terminal display is finished first.
        // `ok` is still false, so finish is told of the failure.
        error = QStringLiteral("ГРЕШКА: ") + QString::fromStdString(raised.what());
    }
    if (terminal) terminal->finish(ok);
    if (!error.isEmpty()) print_error(error);
    // The caller gets only success or failure; the cause of an exception has been printed by now.
    return ok;
}

}  // namespace lumerio
