/*
 * Reads a batch file whole, brings it to UTF-8 and takes its lines one at a time through
 * read_batch_line, check_advert, make_job and render_job. A line that fails at one of these steps
 * is reported with its number, and the loop goes on with the next. The counters and lists filled
 * on the way feed the closing summary and the exit status. The outputs claimed so far are kept
 * from line to line, so that two adverts cannot name the same video.
 */
#include "cli/render_cli_batch.h"

#include "cli/batch_input.h"
#include "cli/render_cli_job.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <utility>
#include <variant>
#include <vector>

namespace lumerio {

int render_batch(const QString& path, const ad_pipeline::RenderOptions& options) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        print_error(QStringLiteral("Файлът с реклами не може да се прочете: %1 (%2)")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
        return EXIT_BAD_INPUT;
    }
    // The adverts come from this copy, so editing the file during a long batch changes nothing in
    // the run.
    QByteArray text = file.readAll();
    // Windows' Notepad saves "Unicode" as UTF-16 with a byte-order mark; the lines are read as
    // UTF-8, as JSON Lines are.
    if (text.startsWith("\xFF\xFE") || text.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(text.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                         : QStringConverter::Utf16BE);
        // Taken before `text` is replaced: a UTF-16 unit has at least 2 bytes, so 7 bytes, mark
        // included, end in half a unit.
        const bool whole = text.size() % 2 == 0;
        // The decoder converts only as the QString is built, so hasError has to be asked after
        // this.
        text = QString(utf16.decode(text)).toUtf8();
        if (!whole || utf16.hasError()) {
            print_error(
                QStringLiteral("Файлът с реклами %1 не е цял текст в UTF-16. Запиши го като "
                               "UTF-8.")
                    .arg(QDir::toNativeSeparators(path)));
            return EXIT_BAD_INPUT;
        }
    }
    QBuffer lines(&text);
    lines.open(QIODevice::ReadOnly);
    // Relative paths in the lines start from the batch file's folder, not from the current one.
    const QDir folder = QFileInfo(path).absoluteDir();
    int adverts = 0;
    int made = 0;
    QStringList failed_lines;
    QStringList left_out;                          // the photos each made line was made without
    std::vector<std::pair<int, QString>> outputs;  // the videos named so far, by line
    for (int number = 1; !lines.atEnd(); ++number) {
        QByteArray line = lines.readLine();
        // A byte-order mark, as some editors write, is not part of the first line's JSON.
        if (number == 1 && line.startsWith("\xEF\xBB\xBF")) line.remove(0, 3);
        if (line.trimmed().isEmpty()) continue;
        ++adverts;
        // Each failing step calls this once and then continues, so a line is listed once and
        // `made` plus the failed lines equals `adverts`.
        const auto fail = [&](const QString& why) {
            print_error(QStringLiteral("Ред %1: %2").arg(number).arg(why));
            failed_lines << QString::number(number);
        };
        const std::variant<AdvertInput, QString> advert = read_batch_line(line);
        if (const QString* why = std::get_if<QString>(&advert)) {
            fail(*why + QLatin1Char('.'));
            continue;
        }
        const std::variant<CheckedAdvert, QString> checked =
            check_advert(std::get<AdvertInput>(advert), folder);
        if (const QString* why = std::get_if<QString>(&checked)) {
            fail(*why);
            continue;
        }
        const CheckedAdvert& line_advert = std::get<CheckedAdvert>(checked);
        const QString& out = line_advert.out;
        if (!out.isEmpty()) {
            // Neither the batch file itself nor another line's video may be written over.
            if (const std::optional<QString> why = output_over_input(out, {path})) {
                fail(*why);
                continue;
            }
            const auto earlier =
                std::find_if(outputs.begin(), outputs.end(),
                             [&](const auto& claimed) { return same_file(out, claimed.second); });
            if (earlier != outputs.end()) {
                fail(QStringLiteral("видеото „%1“ вече е на ред %2. Дай на всеки ред свое име "
                                    "на видеото („out“).")
                         .arg(QDir::toNativeSeparators(out))
                         .arg(earlier->first));
                continue;
            }
            outputs.emplace_back(number, out);
        }
        Job ready;
        try {
            ready = make_job(line_advert, options);
        } catch (const std::exception& raised) {
            fail(QStringLiteral("ГРЕШКА: ") + QString::fromStdString(raised.what()));
            continue;
        }
        if (!render_job(ready)) {
            fail(QStringLiteral("видеото не е направено."));
            continue;
        }
        ++made;
        print_out(QStringLiteral("Ред %1: готово: %2")
                      .arg(number)
                      .arg(QDir::toNativeSeparators(ready.out_path)));
        // Reached only for a made video, so a failed line's missing photos stay out of the
        // summary.
        if (!line_advert.missing_photos.isEmpty())
            left_out << QStringLiteral("ред %1 (%2)")
                            .arg(number)
                            .arg(quoted_paths(line_advert.missing_photos));
    }
    if (adverts == 0) {
        print_error(QStringLiteral("Във файла %1 няма нито една реклама.")
                        .arg(QDir::toNativeSeparators(path)));
        return EXIT_BAD_INPUT;
    }
    QString summary = QStringLiteral("Готови: %1 от %2 реклами.").arg(made).arg(adverts);
    if (!failed_lines.isEmpty())
        summary += QStringLiteral(" Не са направени: редове %1.")
                       .arg(failed_lines.join(QStringLiteral(", ")));
    if (!left_out.isEmpty())
        summary += QStringLiteral(" Пропуснати липсващи снимки: %1.")
                       .arg(left_out.join(QStringLiteral("; ")));
    print_out(summary);
    // One failed line is enough for EXIT_RENDER_FAILED, even when bad input was the cause.
    return made == adverts ? 0 : EXIT_RENDER_FAILED;
}

}  // namespace lumerio
