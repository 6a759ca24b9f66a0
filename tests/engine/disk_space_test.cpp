// Room on the disks: the estimate a job is checked against, a full disk told apart from other
// failures, and a step that leaves its output empty. lumerio-render's tests fill real small disks.
#include "util/disk_space.h"

#include "render/render.h"
#include "support/standin_job.h"
#include "support/test_support.h"
#include "util/settings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>
#include <system_error>

using namespace ad_pipeline;
using standin_job::KEY;
using standin_job::VOICE;
using test_support::CoutCapture;

namespace {

constexpr qint64 MIB = 1024 * 1024;

// Adds up file lengths through all subfolders, hidden files included, so the sum is of contents
// and not of the blocks they take on the disk. A folder with no files gives 0.
qint64 bytes_under(const QString& folder) {
    qint64 total = 0;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();) {
        // The iterator starts before the first entry, so it has to step forward before fileInfo()
        // describes a file.
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

}  // namespace

// Both forms of write_failure are covered, the one taking an error code and the one taking a
// tool's or Qt's text. The messages are built while the table is filled, and the loop only
// compares them.
TEST(disk_space, a_full_disk_is_told_apart_from_other_failures) {
    QTemporaryDir dir;
    const QString file = dir.filePath("файл");
    struct Case {
        const char* what;
        QString said;
        QString expected;
    };
    // Texts for ENOSPC, EROFS and the uncommon error are asked of the system here instead of being
    // spelled out. In the last row the text alone does not speak of a full disk; it is the wanted
    // size of 2^60 bytes that turns the answer into one.
    const Case cases[] = {
        {"the system's error for a full disk",
         write_failure(file, std::make_error_code(std::errc::no_space_on_device)),
         "няма място на диска"},
        {"no permission, in the system's words",
         write_failure(file, std::make_error_code(std::errc::permission_denied)),
         "няма права за запис"},
        {"Qt's text for a full disk", write_failure(file, qt_error_string(ENOSPC)),
         "няма място на диска"},
        {"Qt's text for a read-only disk", write_failure(file, qt_error_string(EROFS)),
         "дискът е само за четене"},
        {"a folder in the way", write_failure(file, "Is a directory"), "на това място има папка"},
        {"too long a name", write_failure(file, "File name too long"), "името е твърде дълго"},
        {"an uncommon error, kept as the system says it",
         write_failure(file, std::make_error_code(std::errc::io_error)),
         "системата съобщава: " +
             QString::fromLocal8Bit(std::make_error_code(std::errc::io_error).message())},
        {"more room wanted than any disk has", write_failure(file, "Input/output error", 1LL << 60),
         "няма място на диска"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.said, c.expected);
    }
    // The telling words are found inside a longer line, after the tool's own prefix and file name.
    EXPECT_TRUE(
        says_no_space("[out#0/wav] Error writing trailer of seg_0.wav: No space left on device"));
    EXPECT_FALSE(says_no_space("seg_0_raw.mp3: No such file or directory"));
    // Sizes as the user reads them.
    EXPECT_EQ(describe_size(0), "0,0 МБ");
    EXPECT_EQ(describe_size(3 * MIB), "3,0 МБ");
    // From 120 MiB the decimal is gone, and the one extra byte does not round the figure up to
    // 121.
    EXPECT_EQ(describe_size(120 * MIB + 1), "120 МБ");
    // 1536 / 1024 = 1.5, so this size has moved on to the larger unit, still with a decimal comma.
    EXPECT_EQ(describe_size(1536 * MIB), "1,5 ГБ");
}

// The three figures are the needs of the job folder, the finished video and the cache, in that
// order. All the paths lie under one temporary folder, hence on one disk, and an empty result
// means there is room.
TEST(disk_space, each_disk_is_checked_once_with_all_it_gets) {
    QTemporaryDir dir;
    const QString job = dir.filePath("работа/_work_x");
    const QString out = dir.filePath("готови");  // neither exists yet: their disk is dir's
    // 2^60 bytes is more than a disk holds, yet far enough below the qint64 limit of 2^63 - 1 that
    // adding the other needs cannot overflow.
    const qint64 beyond = 1LL << 60;
    EXPECT_EQ(check_space({1, 1, 1}, job, out, dir.filePath("кеш")), std::nullopt);
    // The finished video is renamed on the job folder's disk: no room of its own there.
    EXPECT_EQ(check_space({1, beyond, 1}, job, out, dir.filePath("кеш")), std::nullopt);
    // The cache on the same disk counts with the job.
    const std::optional<QString> no_room =
        check_space({1, 1, beyond}, job, out, dir.filePath("кеш"));
    // Must stop the test when empty, since the next checks dereference the value.
    ASSERT_TRUE(no_room.has_value());
    // The job folder is named although the cache is what asks for too much, because the two share
    // a disk. The free amount differs between machines, so only the text around it is compared.
    EXPECT_TRUE(no_room->startsWith("Няма достатъчно място на диска: в «" + job + "» са свободни "))
        << no_room->toStdString();
    EXPECT_TRUE(no_room->endsWith(" ГБ.")) << no_room->toStdString();
    // With an empty cache path the third figure is left out, however large.
    EXPECT_EQ(check_space({1, 1, beyond}, job, out, QString()), std::nullopt) << "no cache";
}

TEST(disk_space, every_composite_is_counted_at_the_formats_frame) {
    // Step by step as PNG files, in a single pass as raw frames.
    for (const bool single_pass : {false, true}) {
        SCOPED_TRACE(single_pass);
        // Only the frame varies between calls, so subtracting two results cancels whatever does
        // not depend on it.
        const auto work_for = [single_pass](QSize frame) {
            return estimate_space({.spoken = {"Кука"},
                                   .photos = 4,
                                   .frame = frame,
                                   .single_pass = single_pass})
                .work;
        };
        // Four photos, 840 more rows of 1080 pixels and 3 bytes a pixel: 4 * 1080 * 840 * 3 =
        // 10,886,400 bytes more for the taller frame.
        EXPECT_EQ(work_for({1080, 1920}) - work_for({1080, 1080}), 4LL * 1080 * (1920 - 1080) * 3);
        // Turning the frame on its side keeps the pixel count, so the estimate must not change.
        EXPECT_EQ(work_for({1920, 1080}), work_for({1080, 1920}));
    }
}

// Adds nothing to the fixture; it gives the job tests a suite name of their own.
class disk_space_job : public standin_job::StandInJob {};

// Renders a whole advertisement in each mode, then compares the bytes on disk with the estimate
// for the same texts, photo count and music. The estimate is an upper limit, so the checks are "at
// most" and not "equal".
TEST_F(disk_space_job, the_estimate_holds_what_a_job_writes) {
    standin_job::make_photo(base.filePath("пейзаж.jpg"), {1600, 1200});
    standin_job::make_photo(base.filePath("портрет.png"), {900, 1600}, "testsrc2");
    speech_standin::Knobs knobs = server->knobs();
    // The voices' pace: about 0.065 s a character.
    knobs.seconds_per_char = 0.065;
    server->set_knobs(knobs);
    const QStringList bullets{"Термочашата пази напитката гореща цели дванайсет часа.",
                              "Капакът не пропуска нито капка, дори в чантата."};
    const QString hook = "Още ли пиете изстинало кафе по пътя за работа?";
    const QString cta = "Поръчайте днес с безплатна доставка.";
    // Step by step and in a single pass, each job with a cache of its own.
    for (const bool single_pass : {false, true}) {
        SCOPED_TRACE(single_pass);
        QDir(job_dir()).removeRecursively();
        const QString out = base.filePath(QString("готови/реклама_%1.mp4").arg(single_pass));
        RenderOptions options = job_options();
        options.single_pass = single_pass;
        // A shared cache would hold the first run's files during the second, and the bytes counted
        // there would no longer be one job's.
        options.cache.folder = base.filePath(QString("кеш_%1").arg(single_pass));
        CoutCapture log;
        ASSERT_TRUE(
            render_ad({.hook = hook,
                       .bullets = bullets,
                       .cta = cta,
                       .link = "0888 123 456",
                       .images = {base.filePath("пейзаж.jpg"), base.filePath("портрет.png")},
                       .voice = VOICE,
                       .music = true},
                      out, options))
            << log.text().toStdString();
        const SpaceNeeds needs =
            estimate_space({.spoken = QStringList{hook} + bullets + QStringList{cta},
                            .photos = 2,
                            .music = true,
                            .single_pass = single_pass,
                            .cache = true});
        const qint64 work = bytes_under(job_dir());
        const qint64 kept = bytes_under(options.cache.folder);
        const qint64 video = QFileInfo(out).size();
        // Printed on passing runs too, so the margin left under each estimate can be read.
        std::cerr << "written / estimated: job folder " << work << " / " << needs.work << ", cache "
                  << kept << " / " << needs.cache << ", video " << video << " / "
                  << needs.destination << '\n';
        EXPECT_LE(work + video, needs.work) << "the finished video is first made in the job folder";
        EXPECT_LE(kept, needs.cache);
        EXPECT_LE(video, needs.destination);
    }
}

// The script placed as ffmpeg looks for an argument ending in seg_0.wav. Without one it hands the
// call on unchanged; with one it runs the tool, passes on a real failure, and otherwise empties
// that file, prints the chosen text on standard error and still exits with success. The renderer
// therefore has to notice the empty file itself, as the exit status tells it nothing.
TEST_F(disk_space_job, a_step_that_leaves_its_output_empty_fails_there) {
    standin_job::make_photo(base.filePath("снимка.jpg"));
    struct Case {
        const char* what;
        QString said;  // on standard error, besides leaving the padded line empty
        QString cause;
    };
    // The same empty file leads to two causes: when the tool's text speaks of no space, the disk
    // is blamed and the job folder named; with no text, the file itself is named.
    const Case cases[] = {
        {"the disk filled", "Error writing trailer of seg_0.wav: No space left on device",
         "ГРЕШКА: няма място на диска: " + job_dir()},
        {"for no reason told", "", "ГРЕШКА: seg_0.wav липсва или е празен след записа."},
    };
    // The padded line is the padding run's only file step by step, and one of the voice track
    // run's files in a single pass.
    test_support::write_script(base.filePath("bin"), "ffmpeg",
                               "padded=\n"
                               "for arg; do case \"$arg\" in *seg_0.wav) padded=$arg;; esac; done\n"
                               "[ -n \"$padded\" ] || exec ffmpeg \"$@\"\n"
                               "ffmpeg \"$@\" 2>/dev/null || exit\n"
                               ": > \"$padded\"; printf '%s\\n' \"$LUMERIO_TEST_SAID\" >&2");
    init_settings(base.path());
    for (const bool single_pass : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(single_pass);
            QDir(job_dir()).removeRecursively();
            // Has to be set before render_ad, because the script reads it from the environment it
            // inherits.
            qputenv("LUMERIO_TEST_SAID", c.said.toUtf8());
            RenderOptions options = job_options(1);
            options.single_pass = single_pass;
            CoutCapture log;
            EXPECT_FALSE(render_ad({.hook = "Кука",
                                    .bullets = {"Второ"},
                                    .cta = "Купи",
                                    .images = {base.filePath("снимка.jpg")},
                                    .voice = VOICE},
                                   base.filePath("реклама.mp4"), options));
            // The tool's error output and the line break that ends the failed run's report.
            const QString told = c.said.isEmpty() ? QString() : c.said + '\n';
            EXPECT_TRUE(log.text().endsWith(told + '\n' + c.cause + '\n'))
                << log.text().toStdString();
            // This text would mean that the run went on to measure the empty file instead of
            // stopping at the step that left it.
            EXPECT_FALSE(log.text().contains("неуспешно измерване")) << log.text().toStdString();
            EXPECT_FALSE(QFile::exists(base.filePath("реклама.mp4")));
            // The raw speech is still there, so the run got past fetching it and the failed job
            // kept its folder.
            EXPECT_TRUE(QFile::exists(in_job("seg_0_raw.mp3")));
        }
    }
    // The environment belongs to the whole process, so the variable would otherwise stay set for
    // tests that run later.
    qunsetenv("LUMERIO_TEST_SAID");
}
