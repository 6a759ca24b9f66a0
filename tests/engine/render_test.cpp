/*
 * Runs render_ad on whole adverts and checks what comes out of it: the video, the files left in
 * the job folder, the lines told, the progress reports and what the speech service heard. The
 * fixture makes the photos once for the suite and sets the length of several spoken lines before
 * each test, from which the expected timeline is worked out; with the offline voice the padded
 * clips are measured after the render instead. Failures are brought about through the service's
 * knobs, a script put in place of a tool, or files and folders standing where the job wants to
 * write. Such changes have to be made before render_ad is called.
 */
#include "render/render.h"

#include "plan/timeline.h"
#include "speech/espeak_speech.h"
#include "steps/captions.h"
#include "steps/music.h"
#include "steps/narration.h"
#include "steps/single_pass.h"
#include "support/standin_job.h"
#include "support/test_support.h"
#include "support/voice_timeline.h"
#include "util/progress.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace ad_pipeline;
using standin_job::expect_advert;
using standin_job::job_line;
using standin_job::job_lines;
using standin_job::KEY;
using standin_job::VOICE;
using test_support::CoutCapture;
using test_support::luma_psnr;
using test_support::probe_stream;
using test_support::read_file;
using test_support::timeline_of;
using test_support::write_script;

namespace {

const QString OFFLINE = QString::fromLatin1(ad_pipeline::OFFLINE_VOICE);

}  // namespace

// The photos are shared by the whole suite and are to be read only; what a test writes belongs
// under base or in a temporary folder of its own, so that the tests do not depend on their order.
class render : public standin_job::StandInJob {
protected:
    // A pointer, because the folder has to be made in SetUpTestSuite and removed in
    // TearDownTestSuite: deleting a QTemporaryDir deletes its folder with the photos in it.
    static inline QTemporaryDir* photos = nullptr;

    // This static function hides the base's one of the same name, and GoogleTest calls just the
    // one it finds in the fixture, so the base's setup has to be called by hand. The same holds
    // for TearDownTestSuite.
    static void SetUpTestSuite() {
        StandInJob::SetUpTestSuite();
        photos = new QTemporaryDir;
        // The spaces and quotes in the two names are there to go through every command line and
        // list the job writes. The shapes differ as well, 4:3 lying and 3:7 standing, so neither
        // matches an upright advert and both have to be fitted.
        standin_job::make_photo(photos->filePath("пейзаж с интервал.jpg"), {1200, 900});
        standin_job::make_photo(photos->filePath("портрет 'кавички'.png"), {600, 1400}, "testsrc2");
    }
    // Takes things down in the reverse order of SetUpTestSuite. The pointer is cleared so that a
    // repeated run of the suite starts from null again.
    static void TearDownTestSuite() {
        delete photos;
        photos = nullptr;
        StandInJob::TearDownTestSuite();
    }

    // Runs before each test, so knobs changed by one test are put back to these for the next.
    void SetUp() override {
        StandInJob::SetUp();
        speech_standin::Knobs knobs;
        // Lengths in seconds by spoken text. "Купи" and "Трето" have none here, so a test that
        // works out its timeline with standin_timeline has to keep to these four texts.
        knobs.durations = {
            {"Кука", 1.2}, {"Първо предимство", 0.9}, {"Второ", 0.7}, {"Купи сега", 1.0}};
        // Hands over a whole set of knobs. Tests that want one more setting start from
        // server->knobs() and change a field, as a new set would lose the lengths above.
        server->set_knobs(knobs);
    }

    // Builds the path without looking for the file, so it also serves for the photos that are
    // meant to be missing.
    static QString photo(const char* name) { return photos->filePath(QString::fromUtf8(name)); }

    // The job folder of `key`, when it is not KEY.
    static QString job_dir_of(const QString& key) {
        return QDir(WORK_ROOT()).filePath("_work_" + key);
    }

    // The voice track's timeline, worked out from its padded lines' lengths apart from the
    // planner.
    using Timeline = test_support::VoiceTimeline;
    // The stand-in's lines, each as long as it was told to make it, in whole MP3 frames of 24 ms
    // as it sends them, and padded.
    static Timeline standin_timeline(const QList<double>& spoken) {
        // 0.9 s is 37.5 frames, so 38 are sent and the line lasts 0.912 s; 0.7 s becomes 30 frames
        // or 0.72 s. The 1e-9 is for lengths that are whole already: 1.2 / 0.024 is 50, and a
        // rounding error just above it would otherwise make 51. TAIL_PAD is added after the
        // rounding, since the padding is not made of MP3 frames.
        QList<double> padded;
        for (const double seconds : spoken)
            padded << std::ceil(seconds / 0.024 - 1e-9) * 0.024 + TAIL_PAD;
        return timeline_of(padded);
    }
    // The offline voice's `count` lines, as long as their padded clips in `job_folder` measure.
    static Timeline measured_timeline(int count, const QString& job_folder) {
        // Needs the job folder to be still there, so it is called after a render that keeps its
        // work. The seg files hold the padding already, and TAIL_PAD is not added again.
        QList<double> padded;
        for (int i = 0; i < count; ++i)
            padded << probe_stream(QDir(job_folder).filePath(QStringLiteral("seg_%1.wav").arg(i)),
                                   "a", "duration")
                          .toDouble();
        return timeline_of(padded);
    }

    // The captions of `job_folder` show when `timeline` says, to a hundredth of a second.
    static void expect_captions_timed_to(const Timeline& timeline, const QString& job_folder) {
        // The script's times have two decimals, which costs up to a hundredth; the 1e-9 keeps a
        // difference of just that much from failing through binary rounding.
        const double within = 0.01 + 1e-9;
        const QList<QPair<double, double>> spans =
            test_support::caption_spans(QDir(job_folder).filePath("captions.ass"));
        // A fatal check, as the loop indexes both lists by the length of the first. It leaves this
        // helper and not the test that called it.
        ASSERT_EQ(spans.size(), timeline.captions.size());
        for (qsizetype i = 0; i < spans.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(spans[i].first, timeline.captions[i].first, within);
            EXPECT_NEAR(spans[i].second, timeline.captions[i].second, within);
        }
    }

    // The length the job told in `lines`, "обща дължина: <seconds>s", checked against `total` to
    // its tenth; the seconds as told, so that the line can be compared whole.
    static QString told_total(const QStringList& lines, double total) {
        // The final "s$" ties the match to the end of the line, so a line that goes on after the
        // length is not taken for it.
        static const QRegularExpression told("обща дължина: (\\d+\\.\\d)s$");
        for (const QString& line : lines) {
            const QRegularExpressionMatch match = told.match(line);
            if (!match.hasMatch()) continue;
            // Rounding to a tenth moves a number by 0.05 at most: 4.04 is told as 4.0 and passes,
            // while 4.2 told as 4.0 fails.
            EXPECT_NEAR(match.captured(1).toDouble(), total, 0.05 + 1e-9);
            return match.captured(1);
        }
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // one, so the failure is added by hand. The empty string then makes the caller's
        // comparison of lines fail too.
        ADD_FAILURE() << "no length told";
        return {};
    }
};

TEST_F(render, a_whole_advert_from_texts_and_photos) {
    // Nobody has made this folder: the job has to make it. The quotes in the file's name test the
    // delivery as the photos' names test the input.
    const QString out = base.filePath("нова папка/реклама 'първа'.mp4");
    const QStringList bullets{"Първо предимство", "Второ"};
    CoutCapture log;
    const Advert advert{.hook = "Кука",
                        .bullets = bullets,
                        .cta = "Купи сега",
                        .link = "0888 123 456",
                        .images = {photo("пейзаж с интервал.jpg"), photo("няма такава.jpg"),
                                   photo("портрет 'кавички'.png")},
                        .voice = VOICE};
    ASSERT_TRUE(render_ad(advert, out, job_options())) << log.text().toStdString();

    // The lines as long as the stand-in was told to speak them.
    const Timeline timeline = standin_timeline({1.2, 0.9, 0.7, 1.0});
    const QStringList lines = job_lines(log.text());
    // The list is compared whole, so an extra line or another order fails. The missing photo is
    // told before any line is spoken. told_total checks the length against the timeline and hands
    // it back as printed, because the expected line needs the job's own digits.
    EXPECT_EQ(
        lines,
        (QStringList{job_line("Снимката „" + photo("няма такава.jpg") + "“ липсва и е пропусната."),
                     job_line("озвучавам 4 реплики (bg-BG-KalinaNeural)..."),
                     job_line("обща дължина: " + told_total(lines, timeline.total) + "s"),
                     job_line("Готово: " + out)}));
    expect_advert(out, timeline.total);
    expect_captions_timed_to(timeline, job_dir());
    // "\N" is a hard line break in the caption script: the link is a second line of the last
    // caption, in the same size as the call to action.
    EXPECT_TRUE(QString::fromUtf8(read_file(in_job("captions.ass")))
                    .contains("\\fs60}Купи сега\\N0888 123 456"));

    // The missing photo was skipped, as the first line said: two slides share the voice.
    for (const char* name :
         {"seg_0_raw.mp3", "seg_3_raw.mp3", "seg_0.wav", "seg_3.wav", "gap_0.wav", "gap_2.wav",
          "concat_list.txt", "voice.wav", "comp_0.png", "comp_1.png", "slide_0.mp4", "slide_1.mp4",
          "concat_video.txt", "base.mp4", "captions.ass"})
        EXPECT_TRUE(QFile::exists(in_job(name))) << name;
    // Names that would show a mistake in counting or cleaning up: four lines have three pauses, 0
    // to 2; two photos have no third composite; final.mp4 is gone once the video is delivered; and
    // no music was asked for.
    for (const char* name : {"gap_3.wav", "comp_2.png", "final.mp4", "music.wav"})
        EXPECT_FALSE(QFile::exists(in_job(name))) << name;
    // The names are bare, so the list is valid only as long as it lies beside the slides.
    EXPECT_EQ(read_file(in_job("concat_video.txt")),
              QByteArrayLiteral("file 'slide_0.mp4'\nfile 'slide_1.mp4'\n"));
    // Without publish_ready the job does not even make the folder.
    EXPECT_FALSE(QDir(PUBLISH_READY_DIR()).exists());

    // What the speech service heard: the spoken call to action, without the shown second line.
    const speech_standin::Counters heard = server->counters();
    // Fatal because requests[3] is read next. The four texts are the hook, two bullets and the
    // call to action.
    ASSERT_EQ(heard.requests.size(), 4);
    EXPECT_EQ(heard.requests[3].text, "Купи сега");
    EXPECT_EQ(heard.requests[0].voice, VOICE);
}

TEST_F(render, music_and_a_publish_copy_replacing_an_earlier_video) {
    const QString out = QDir(WORK_ROOT()).filePath(KEY + ".mp4");
    QDir().mkpath(WORK_ROOT());
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Text, not video, so expect_advert further down could not pass on a file that was left as it
    // was.
    old.write("an earlier video");
    old.close();

    CoutCapture log;
    const Advert advert{.hook = "Кука",
                        .bullets = {"Второ"},
                        .cta = "Купи сега",
                        .images = {photo("портрет 'кавички'.png")},
                        .voice = VOICE,
                        .music = true};
    RenderOptions options = job_options();
    options.publish_ready = true;
    ASSERT_TRUE(render_ad(advert, out, options)) << log.text().toStdString();

    // The lengths of "Кука", "Второ" and "Купи сега", in the order they are spoken; they must be
    // the ones given in SetUp.
    const Timeline timeline = standin_timeline({1.2, 0.7, 1.0});
    const QString copy = QDir(PUBLISH_READY_DIR()).filePath(KEY + ".mp4");
    const QStringList lines = job_lines(log.text());
    // The order is part of the check: the music starts after the length is known, and the copy is
    // told after the finished video.
    EXPECT_EQ(lines,
              (QStringList{job_line("озвучавам 3 реплики (bg-BG-KalinaNeural)..."),
                           job_line("обща дължина: " + told_total(lines, timeline.total) + "s"),
                           job_line("генерирам музикален фон..."), job_line("Готово: " + out),
                           job_line("Копирано за публикуване: " + copy)}));
    expect_advert(out, timeline.total);
    // The bed is built in stages, and each leaves its file: the chords, the list that joins them,
    // the raw track and the finished one.
    for (const char* name :
         {"chord_0.wav", "chord_3.wav", "concat_music.txt", "music_raw.wav", "music.wav"})
        EXPECT_TRUE(QFile::exists(in_job(name))) << name;
    EXPECT_EQ(read_file(copy), read_file(out));
    // A newly written file gets the present time, so equal times mean that the copy was given the
    // time of the video.
    EXPECT_EQ(QFileInfo(copy).lastModified(), QFileInfo(out).lastModified());
}

TEST_F(render, progress_goes_through_every_step_in_order_beside_the_same_lines) {
    // Declared outside the block, so that it outlives the options whose callback holds a reference
    // to it.
    std::vector<Progress> reports;
    CoutCapture log;
    {
        RenderOptions options = job_options();
        // The vector is filled without a lock, which counts on the reports arriving one at a time.
        options.observer.progress = [&reports](const Progress& p) { reports.push_back(p); };
        ASSERT_TRUE(
            render_ad({.hook = "Кука",
                       .bullets = {"Второ"},
                       .cta = "Купи сега",
                       .images = {photo("пейзаж с интервал.jpg"), photo("портрет 'кавички'.png")},
                       .voice = VOICE,
                       .music = true},
                      base.filePath("out.mp4"), options))
            << log.text().toStdString();
    }
    // The voice, the length, the music and the finished video. Progress goes to the observer and
    // adds nothing to the output.
    EXPECT_EQ(job_lines(log.text()).size(), 4);  // the progress lines are the ones they always were

    // The items in order, each once, however often an encode reported within it.
    QStringList items;
    // Drops repeats that follow each other: reports at 0.2 and 0.6 of the first slide give one "2
    // 1/2". An item that came back after another one would be listed twice and fail the comparison
    // below.
    for (const Progress& p : reports) {
        const QString item =
            QStringLiteral("%1 %2/%3").arg(static_cast<int>(p.step)).arg(p.index).arg(p.count);
        if (items.isEmpty() || items.last() != item) items << item;
    }
    // The first number is the Step's value in the enum. Three spoken lines come first, then the
    // photo and the slide in turn for each of two photos, then the music and the final encode.
    EXPECT_EQ(items, QStringList({"0 1/3", "0 2/3", "0 3/3", "1 1/2", "2 1/2", "1 2/2", "2 2/2",
                                  "3 1/1", "4 1/1"}));
    // Equal neighbours count as sorted, so the bar may stand still but must not go back.
    EXPECT_TRUE(
        std::is_sorted(reports.begin(), reports.end(),
                       [](const Progress& a, const Progress& b) { return a.overall < b.overall; }));
    // Both kinds of encode told their progress from FFmpeg's statistics as they went.
    for (const Step encode : {Step::Slide, Step::Final}) {
        // Both ends are left out: a step that told just its start and its finish would have
        // fractions of 0 and 1 and would not pass.
        const bool moved = std::any_of(reports.begin(), reports.end(), [encode](const Progress& p) {
            return p.step == encode && p.fraction > 0.0 && p.fraction < 1.0;
        });
        EXPECT_TRUE(moved) << static_cast<int>(encode);
    }
    // Compared exactly, as the first report comes before any work is done. The last one need not
    // be a full 1.0.
    EXPECT_EQ(reports.front().overall, 0.0);
    EXPECT_GT(reports.back().overall, 0.9);
}

TEST_F(render, an_observer_gets_the_lines_standard_output_gets_without_one_and_it_gets_none) {
    // A photo the composite's run cannot read: its report is written on a step's thread.
    const QString broken = base.filePath("не е снимка.jpg");
    {
        // The block closes the file, so its text is on the disk before FFmpeg opens it.
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a photo");
    }
    const Advert advert{.hook = "Кука",
                        .cta = "Купи",
                        .images = {photo("пейзаж с интервал.jpg"), broken},
                        .voice = VOICE};
    const QString out = base.filePath("out.mp4");
    // FFmpeg's report names its objects by address, which differs between runs.
    const auto without_addresses = [](QString text) {
        // "[png @ 0x55d0c8]" becomes "[png @ 0x]". Both outputs go through this, otherwise they
        // would differ on every run.
        return text.replace(QRegularExpression("@ 0x[0-9a-f]+"), "@ 0x");
    };
    // One step at a time, so that both jobs get as far before the failure.
    QString printed;
    {
        const CoutCapture log;
        // No observer here, so this run's lines are the reference for the second one. Both runs
        // use the same advert, target and single step at a time, so that the observer is the one
        // difference between them.
        EXPECT_FALSE(render_ad(advert, out, job_options(1)));
        printed = without_addresses(log.text());
    }
    QStringList observed;
    // Begun after the first run's capture has ended; it holds what the second run prints despite
    // its observer, which must be nothing.
    const CoutCapture log;
    RenderOptions options = job_options(1);
    options.observer.line = [&observed](const QString& line) { observed << line; };
    EXPECT_FALSE(render_ad(advert, out, options));
    EXPECT_EQ(log.text(), "");
    // Makes sure that the output compared below holds FFmpeg's report at all, and once: two runs
    // that both lost it would also be equal.
    EXPECT_EQ(
        printed.split('\n').filter(QRegularExpression("^ГРЕШКА: " + FFMPEG_BIN() + ' ')).size(), 1)
        << printed.toStdString();
    // The observer gets its lines without line ends. "a" and "b" are joined to "a\nb", and the
    // last line end is added to give what was printed.
    EXPECT_EQ(without_addresses(observed.join('\n') + '\n'), printed);
}

// The script looks for "sine=" anywhere in its joined arguments, so the runs that make tones fail
// with exit code 1. All other runs are handed on to the ffmpeg found on the PATH, with their
// arguments unchanged.
TEST_F(render, a_failed_music_bed_only_drops_the_music_and_a_failed_copy_only_warns) {
    // A stand-in ffmpeg that refuses to make tones, and a file where the publish folder should be.
    write_script(base.filePath("bin"), "ffmpeg",
                 "case \"$*\" in *sine=*) echo 'no tones today' >&2; exit 1;; esac\n"
                 "exec ffmpeg \"$@\"");
    // Called again after the script is written, so that the render picks up the tool in base's bin
    // folder.
    init_settings(base.path());
    // QFile::open makes no folders, so the work root has to be there before a file is put at the
    // publish folder's path.
    QDir().mkpath(WORK_ROOT());
    QFile blocker(PUBLISH_READY_DIR());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const QString out = base.filePath("out.mp4");
    CoutCapture log;
    const Advert advert{.hook = "Кука",
                        .cta = "Купи сега",
                        .images = {photo("пейзаж с интервал.jpg")},
                        .voice = VOICE,
                        .music = true};
    RenderOptions options = job_options();
    options.publish_ready = true;
    ASSERT_TRUE(render_ad(advert, out, options)) << log.text().toStdString();
    const QStringList lines = job_lines(log.text());
    // In order: the voice, the length, the music's start, its failure, the finished video and the
    // copy's warning. Fatal, since the lines are read by index below.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[3], job_line("музиката се провали, продължавам без нея."));
    EXPECT_EQ(lines[4], job_line("Готово: " + out));
    // Just the beginning is compared, because the reason after the colon comes from outside the
    // test.
    EXPECT_TRUE(lines[5].startsWith(job_line(
        QStringLiteral("Предупреждение: неуспешно копиране в %1: ").arg(PUBLISH_READY_DIR()))));
    // What the failing tool wrote to its standard error is passed on, so the cause can be seen
    // though the job goes on.
    EXPECT_TRUE(log.text().contains("no tones today"));
    EXPECT_FALSE(QFile::exists(in_job("music.wav")));
    // The sound must last as long as the two lines even without a bed; 0.04 s is one frame at 25
    // frames a second.
    EXPECT_NEAR(probe_stream(out, "a", "duration").toDouble(), standin_timeline({1.2, 1.0}).total,
                0.04 + 1e-9);
}

TEST_F(render, a_video_finished_on_another_file_system_replaces_the_earlier_one_whole) {
    // Memory-backed storage, where a rename from the job folder cannot reach.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/lumerio-XXXXXX"));
    ASSERT_TRUE(elsewhere.isValid());
    // A rename works within one file system. If both folders share one, the copying is never
    // reached and a pass would mean nothing, so the test is skipped.
    if (QStorageInfo(elsewhere.path()).device() == QStorageInfo(base.path()).device())
        GTEST_SKIP() << "/dev/shm is on the same file system as " << base.path().toStdString();
    const QString out = elsewhere.filePath("реклама.mp4");
    // Something has to stand at the target, so that the delivery must replace it and not just make
    // a new file.
    test_support::write_bytes(out, "an earlier video");
    CoutCapture log;
    ASSERT_TRUE(render_ad({.hook = "Кука",
                           .cta = "Купи сега",
                           .images = {photo("пейзаж с интервал.jpg")},
                           .voice = VOICE},
                          out, job_options()))
        << log.text().toStdString();
    EXPECT_EQ(job_lines(log.text()).last(), job_line("Готово: " + out));
    expect_advert(out);
    // Copied across whole, then taken from the job folder; nothing half-made beside it.
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"реклама.mp4"});
    // After a copy the source would still be there, unlike after a rename, so the job has to
    // remove it itself.
    EXPECT_FALSE(QFile::exists(in_job("final.mp4")));
}

TEST_F(render, a_publish_copy_that_cannot_be_written_only_warns_and_leaves_its_folder_alone) {
    // The folder is there; where the copy belongs stands a folder of the same name.
    const QString out = base.filePath("реклама.mp4");
    // mkpath makes the publish folder on the way, so the copy fails at its own name and not at the
    // folder, unlike in the music test above.
    const QString blocked = QDir(PUBLISH_READY_DIR()).filePath("реклама.mp4");
    ASSERT_TRUE(QDir().mkpath(blocked));
    // A copy from an earlier job, there to show that the failed one does not clear the folder.
    test_support::write_bytes(QDir(PUBLISH_READY_DIR()).filePath("по-ранна.mp4"), "earlier");
    CoutCapture log;
    RenderOptions options = job_options();
    options.publish_ready = true;
    // The failed copy must not count as a failed job: the work folder is removed as after any
    // delivered video.
    options.keep_work = false;
    ASSERT_TRUE(render_ad({.hook = "Кука",
                           .cta = "Купи сега",
                           .images = {photo("пейзаж с интервал.jpg")},
                           .voice = VOICE},
                          out, options))
        << log.text().toStdString();
    // The job's folder is gone once its video was delivered and the copy tried; nothing else.
    EXPECT_FALSE(QFileInfo::exists(job_dir()));
    const QStringList lines = job_lines(log.text());
    // Guards the index below: with fewer than two lines, size() - 2 would be negative.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2], job_line("Готово: " + out));
    EXPECT_TRUE(lines.last().startsWith(job_line(
        QStringLiteral("Предупреждение: неуспешно копиране в %1: ").arg(PUBLISH_READY_DIR()))))
        << lines.last().toStdString();
    expect_advert(out);
    // Hidden entries are listed too, so a half-written copy under a dotted name would show up. The
    // list is sorted by name.
    EXPECT_EQ(
        QDir(PUBLISH_READY_DIR()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList{"по-ранна.mp4", "реклама.mp4"}));
    EXPECT_TRUE(QFileInfo(blocked).isDir());
    // The copy must not land inside the folder that has its name either.
    EXPECT_EQ(QDir(blocked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_EQ(read_file(QDir(PUBLISH_READY_DIR()).filePath("по-ранна.mp4")), "earlier");
}

TEST_F(render, no_existing_photo_fails_before_anything_is_made) {
    CoutCapture log;
    RenderOptions options = job_options();
    // Switched on to show that not even the publish folder's parents are made when the job fails
    // this early.
    options.publish_ready = true;
    EXPECT_FALSE(render_ad({.hook = "Кука",
                            .bullets = {"Второ"},
                            .cta = "Купи",
                            .images = {photo("няма.jpg")},
                            .voice = VOICE},
                           base.filePath("out.mp4"), options));
    // The whole output and not its lines: the two messages and nothing else, line ends included.
    EXPECT_EQ(log.text(),
              job_line("Снимката „" + photo("няма.jpg") + "“ липсва и е пропусната.\n") +
                  job_line("Провал: нито една снимка не съществува.\n"));
    EXPECT_FALSE(QDir(WORK_ROOT()).exists());
    // The photos are checked before the voice service is even connected to.
    EXPECT_EQ(server->counters().connections, 0);

    // The folder the front ends reserved for it goes too, unless something was put in it.
    for (const bool holds_a_file : {false, true}) {
        SCOPED_TRACE(holds_a_file);
        options.work_key = reserve_work_key(KEY);
        ASSERT_EQ(options.work_key, KEY);
        if (holds_a_file) test_support::write_bytes(in_job("бележка.txt"), "не е на задачата");
        EXPECT_FALSE(render_ad({.hook = "Кука", .cta = "Купи", .images = {photo("няма.jpg")}},
                               base.filePath("out.mp4"), options));
        // The folder stays exactly when a file was put in it: false for the first round, true for
        // the second.
        EXPECT_EQ(QFileInfo(job_dir()).isDir(), holds_a_file);
    }
    EXPECT_EQ(read_file(in_job("бележка.txt")), "не е на задачата");
}

TEST_F(render, a_refused_line_stops_the_job_and_keeps_what_was_made) {
    speech_standin::Knobs knobs = server->knobs();
    knobs.refused_texts = {"Второ"};
    server->set_knobs(knobs);
    CoutCapture log;
    // One step at a time, so that what was made before the failure is known to the file; the
    // folder is kept for a second try without being asked.
    RenderOptions options = job_options(1);
    // A failed job keeps its folder even so; the checks on its files below depend on that.
    options.keep_work = false;
    EXPECT_FALSE(render_ad({.hook = "Кука",
                            .bullets = {"Второ", "Трето"},
                            .cta = "Купи",
                            .images = {photo("пейзаж с интервал.jpg")},
                            .voice = VOICE},
                           base.filePath("out.mp4"), options));
    EXPECT_TRUE(log.text().contains("ГРЕШКА при озвучаване: ")) << log.text().toStdString();
    EXPECT_EQ(job_lines(log.text()).last(), job_line("TTS провал на реплика 1."));
    for (const char* name : {"seg_0_raw.mp3", "seg_0.wav", "gap_0.wav"})
        EXPECT_TRUE(QFile::exists(in_job(name))) << name;
    // The refused line leaves no partial download behind, and the voice track is not put together
    // from the lines that were made.
    for (const char* name : {"seg_1_raw.mp3", "seg_1.wav", "gap_1.wav", "voice.wav"})
        EXPECT_FALSE(QFile::exists(in_job(name))) << name;
    EXPECT_FALSE(QFile::exists(base.filePath("out.mp4")));
}

TEST_F(render, a_clip_that_cannot_be_measured_stops_the_job) {
    // The script succeeds, exit code 0, but prints no number. The job must therefore look at the
    // text and not just at the tool's success.
    write_script(base.filePath("bin"), "ffprobe", "echo N/A");
    init_settings(base.path());
    CoutCapture log;
    // One step at a time: side by side the second line may be measured first.
    EXPECT_FALSE(render_ad({.hook = "Кука",
                            .bullets = {"Второ"},
                            .cta = "Купи",
                            .images = {photo("пейзаж с интервал.jpg")},
                            .voice = VOICE},
                           base.filePath("out.mp4"), job_options(1)));
    EXPECT_EQ(job_lines(log.text()).last(),
              job_line("ГРЕШКА: неуспешно измерване на дължината на реплика 0."));
    // Shows where the job stops: the clip is padded, then measured, and the pause after it is made
    // once its length is known.
    EXPECT_TRUE(QFile::exists(in_job("seg_0.wav")));
    EXPECT_FALSE(QFile::exists(in_job("gap_0.wav")));
}

TEST_F(render, an_ffmpeg_that_cannot_be_started_raises) {
    write_script(base.filePath("bin"), "ffmpeg", "exit 0");
    // Takes away the right to execute, so the process cannot be started at all. A tool that starts
    // and fails makes render_ad return false; one that cannot start makes it throw.
    QFile::setPermissions(base.filePath("bin/ffmpeg"), QFileDevice::ReadOwner);
    init_settings(base.path());
    CoutCapture log;
    EXPECT_THROW(render_ad({.hook = "Кука",
                            .cta = "Купи",
                            .images = {photo("пейзаж с интервал.jpg")},
                            .voice = VOICE},
                           base.filePath("out.mp4"), job_options()),
                 std::runtime_error);
}

TEST_F(render, an_advert_with_the_offline_voice_needs_no_voice_service) {
    const QString out = base.filePath("офлайн.mp4");
    const Advert advert{.hook = "Кафе!",
                        .bullets = {"Само 49,90 лв."},
                        .cta = "Обади се",
                        .link = "0888 123 456",
                        .images = {photo("пейзаж с интервал.jpg")},
                        .voice = OFFLINE};
    // Kept outside the capture, which has to end before the loudness is written to std::cout
    // below, or that line would be swallowed.
    QString output;
    {
        CoutCapture log;
        ASSERT_TRUE(render_ad(advert, out, job_options())) << log.text().toStdString();
        output = log.text();
    }

    // eSpeak's lengths are not set by the test, so the timeline comes from the clips. It still
    // checks the job, as the pauses and the sum are worked out here.
    const Timeline timeline = measured_timeline(3, job_dir());
    const QStringList lines = job_lines(output);
    EXPECT_EQ(lines,
              (QStringList{job_line("озвучавам 3 реплики (espeak-ng:bg)..."),
                           job_line("обща дължина: " + told_total(lines, timeline.total) + "s"),
                           job_line("Готово: " + out)}));
    expect_advert(out, timeline.total);
    expect_captions_timed_to(timeline, job_dir());
    std::cout
        << "[ loudness ] "
        << test_support::expect_voice_under_captions(out, in_job("captions.ass")).toStdString()
        << '\n';
    // Three clips, since the link is shown and not spoken. They are WAV files, as the voice makes
    // them, where the online service's are MP3.
    EXPECT_EQ(QDir(job_dir()).entryList({"seg_*_raw.*"}, QDir::Files, QDir::Name),
              QStringList({"seg_0_raw.wav", "seg_1_raw.wav", "seg_2_raw.wav"}));
    EXPECT_EQ(probe_stream(in_job("seg_0_raw.wav"), "a", "codec_name"), "pcm_s16le");
    // Connections and not requests are counted: the offline voice must not even try the service.
    EXPECT_EQ(server->counters().connections, 0);
}

TEST_F(render, word_by_word_the_highlight_follows_the_offline_voice) {
    // A black photo: whatever is bright in the caption's band is the caption.
    const QString black = base.filePath("черна.png");
    standin_job::make_photo(black, {640, 480}, "color");
    const QString out = base.filePath("дума по дума.mp4");
    RenderOptions options = job_options();
    options.captions = CaptionStyle::Words;
    // Six words of different lengths, enough for two lines of caption; the checks on the pixels
    // below rest on the first word being the smaller part of it.
    const QString hook = "Разкошната кафе машина за вашия дом";
    {
        CoutCapture log;
        ASSERT_TRUE(render_ad({.hook = hook,
                               .bullets = {"Бързо"},
                               .cta = "Купи",
                               .images = {black},
                               .voice = OFFLINE},
                              out, options))
            << log.text().toStdString();
    }
    expect_advert(out);

    // The hook's caption: when it starts, and each syllable with the text lit at its start.
    const QString line = QString::fromUtf8(read_file(in_job("captions.ass")))
                             .split('\n')
                             .filter(QRegularExpression("^Dialogue: "))
                             .value(0);
    const QStringList time = line.section(',', 1, 1).split(':');
    const double start = time[0].toDouble() * 3600 + time[1].toDouble() * 60 + time[2].toDouble();
    QList<double> lit;  // when each word lights, seconds from the start of the video
    QStringList words;
    double at = start;
    // Each "{\kNN}" lasts NN hundredths of a second. A syllable without text is a pause that moves
    // the time and lights nothing: from 0.10, "{\k30}{\k40}кафе" lights the word at 0.40 and ends
    // at 0.80.
    for (QRegularExpressionMatchIterator syllables =
             QRegularExpression(R"(\{\\k(\d+)\}([^{]*))").globalMatch(line);
         syllables.hasNext();) {
        const QRegularExpressionMatch syllable = syllables.next();
        if (!syllable.captured(2).isEmpty()) {
            words << syllable.captured(2);
            lit << at;
        }
        // Added after the word is noted, since a syllable lights at its start and not at its end.
        at += syllable.captured(1).toInt() / 100.0;
    }
    // Joined with nothing between them, because each word carries its own space. Equality shows
    // that the pattern missed no part of the caption.
    ASSERT_EQ(words.join(QString()), hook) << line.toStdString();
    ASSERT_EQ(words.size(), 6);
    // The voice's own times: each word later than the one before, not shared out by length.
    for (qsizetype i = 1; i < lit.size(); ++i) EXPECT_GT(lit[i], lit[i - 1]);

    // Yellow and white pixels in the band of the hook (700 px above the bottom edge, two lines
    // of 78) at a moment, and how far right the yellow ones lie on average.
    struct Colours {
        int yellow = 0;
        int white = 0;
        double yellow_x = 0.0;
        double white_x = 0.0;
    };
    // Row 920. With a height of 330 the band reaches row 1250, 30 rows below the caption's bottom
    // edge at 1220, which leaves room for its outline.
    const int band_top = 1920 - 700 - 300;
    const int band_height = 330;
    // Takes one frame of the finished video, cuts the band out of it as raw RGB and sorts its
    // pixels by colour.
    const auto colours_at = [&](double seconds) {
        // The time is part of the name, so the two moments looked at do not share a file.
        const QString frame = base.filePath(QStringLiteral("кадър_%1.rgb").arg(seconds));
        test_support::ffmpeg({"-ss", QString::number(seconds, 'f', 3), "-i", out, "-frames:v", "1",
                              "-vf",
                              QStringLiteral("crop=1080:%1:0:%2").arg(band_height).arg(band_top),
                              "-f", "rawvideo", "-pix_fmt", "rgb24", frame});
        const QByteArray rgb = read_file(frame);
        // Three bytes a pixel, 1069200 in all. A frame past the end of the video would give an
        // empty file, which this shows.
        EXPECT_EQ(rgb.size(), 1080 * band_height * 3);
        Colours found;
        for (qsizetype i = 0; i + 2 < rgb.size(); i += 3) {
            // A plain char can be signed, and a brightness of 200 would then read as -56.
            const int r = static_cast<uchar>(rgb[i]);
            const int g = static_cast<uchar>(rgb[i + 1]);
            const int b = static_cast<uchar>(rgb[i + 2]);
            // The rows follow each other without padding: byte 3243 is pixel 1081, which is column
            // 1 of the second row.
            const auto x = static_cast<double>((i / 3) % 1080);
            if (std::min(r, g) < 140) continue;  // the black photo, the outline, their edges
            // For red and green of at least 200, blue below 100 is yellow and above 180 is white.
            // What lies between is left out, as the blurred colours of the encoded edges would
            // count for either.
            if (b < std::min(r, g) / 2) {
                ++found.yellow;
                found.yellow_x += x;
            } else if (b > std::min(r, g) * 9 / 10) {
                ++found.white;
                found.white_x += x;
            }
        }
        // Skipped when nothing was found: the average stays 0 instead of dividing by zero.
        if (found.yellow > 0) found.yellow_x /= found.yellow;
        if (found.white > 0) found.white_x /= found.white;
        return found;
    };
    // Half-way between two changes of colour, so that a frame's rounding cannot reach the next
    // word.
    const double first_middle = (lit[0] + lit[1]) / 2;
    const double last_end = start + (at - start);  // the caption's end
    // The last word has no next one to measure against, so the end of the caption takes its place.
    const double last_middle = (lit.last() + last_end) / 2;
    const Colours first = colours_at(first_middle);
    const Colours last = colours_at(last_middle);
    std::cout << "[ colours  ] first word at " << first_middle << " s: " << first.yellow
              << " yellow, " << first.white << " white; last word at " << last_middle
              << " s: " << last.yellow << " yellow, " << last.white << " white\n";
    // The first word lit, the five after it still white and to its right.
    EXPECT_GT(first.yellow, 500);
    EXPECT_GT(first.white, first.yellow * 2);
    EXPECT_LT(first.yellow_x, first.white_x - 100);
    // Every word lit, none left white.
    EXPECT_GT(last.yellow, (first.yellow + first.white) * 8 / 10);
    // Under two in a hundred: with 10000 yellow pixels, fewer than 200 white ones may remain.
    EXPECT_LT(last.white, last.yellow / 50);
}

TEST_F(render, the_first_line_decides_the_voice_of_the_whole_job) {
    // Listening without a port number gets a free one from the system. The listener closes when
    // the lambda returns, so a connection to that address is refused at once.
    const QString closed_port = [] {
        QTcpServer listener;
        listener.listen(QHostAddress::LocalHost);
        return QStringLiteral("ws://127.0.0.1:%1/speech").arg(listener.serverPort());
    }();
    const QString warning =
        job_line("Внимание: гласовата услуга е недостъпна — използвам офлайн гласа (eSpeak NG).");
    // One way for the service to fail and what the job must make of it. The expected warning and
    // result follow from error: when it is empty, the job succeeds with the offline voice.
    struct Case {
        const char* name;
        bool listening;  // else the address is a closed port
        QStringList refused_profiles = {};
        QStringList silent_texts = {};
        bool fallback;
        QString error = {};         // the speech failure written, empty when the job succeeds
        QString chosen_voice = {};  // empty: line 0 was never spoken
        // Also tells which line failed: the raw clips are those of the lines before it, so their
        // number is its index.
        QStringList raw_files = {};
    };
    const QStringList spoken_offline{"seg_0_raw.wav", "seg_1_raw.wav", "seg_2_raw.wav"};
    const Case cases[] = {
        {.name = "nothing listening",
         .listening = false,
         .fallback = true,
         .chosen_voice = "espeak-ng:bg",
         .raw_files = spoken_offline},
        {.name = "every profile refused",
         .listening = true,
         .refused_profiles = {"A", "B", "C", "D"},
         .fallback = true,
         .chosen_voice = "espeak-ng:bg",
         .raw_files = spoken_offline},
        // No answer in time is as unreachable as it gets, but line 0 was spoken online.
        {.name = "no answer for line 2",
         .listening = true,
         .silent_texts = {"Купи"},
         .fallback = true,
         .error = "гласовата услуга не отговори навреме",
         .chosen_voice = VOICE,
         .raw_files = {"seg_0_raw.mp3", "seg_1_raw.mp3"}},
        {.name = "fallback switched off",
         .listening = false,
         .fallback = false,
         .error = "няма връзка с гласовата услуга (Connection refused)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the same job folder, and clips from the one before would be taken for this
        // one's.
        QDir(job_dir()).removeRecursively();
        speech_standin::Knobs knobs = server->knobs();
        // Both lists are set in every round, also when empty, which undoes what the earlier case
        // asked for.
        knobs.refused_profiles = c.refused_profiles;
        knobs.silent_texts = c.silent_texts;
        server->set_knobs(knobs);
        server->reset_counters();
        // New for each case, so that nothing remembered of the service carries over. It stands
        // before the options that point to it and outlives the render.
        SpeechMemory memory;
        RenderOptions render_options = job_options();
        render_options.speech.online.memory = &memory;
        // Short limits, so that the unanswered line is given up in seconds. On one machine a
        // working answer is well inside them.
        render_options.speech.online.timeouts = {.connect_ms = 1000,
                                                 .inactivity_ms = 2000,
                                                 .line_ms = 10000,
                                                 .retry_delay_ms = 20,
                                                 .backoff_ms = 20};
        if (!c.listening) render_options.speech.online.base_url = closed_port;
        render_options.offline_fallback = c.fallback;
        QStringList chosen;
        render_options.observer.voice_chosen = [&chosen](const QString& voice) { chosen << voice; };

        const QString out = base.filePath("out.mp4");
        // A video left by an earlier case would hide that this one made none.
        QFile::remove(out);
        CoutCapture log;
        const bool ok = render_ad({.hook = "Кука",
                                   .bullets = {"Второ"},
                                   .cta = "Купи",
                                   .images = {photo("пейзаж с интервал.jpg")},
                                   .voice = VOICE},
                                  out, render_options);
        const QStringList lines = job_lines(log.text());
        EXPECT_EQ(ok, c.error.isEmpty()) << log.text().toStdString();
        EXPECT_EQ(QFile::exists(out), ok);
        EXPECT_EQ(chosen, c.chosen_voice.isEmpty() ? QStringList() : QStringList{c.chosen_voice});
        EXPECT_EQ(QDir(job_dir()).entryList({"seg_*_raw.*"}, QDir::Files, QDir::Name), c.raw_files);
        if (ok) {
            ASSERT_GE(lines.size(), 2);
            EXPECT_EQ(lines[1], warning);
            EXPECT_EQ(lines.count(warning), 1);
            // The service is not tried again for the later lines. Refused connections do not count
            // as requests.
            EXPECT_EQ(server->counters().requests.size(), 0);
            EXPECT_FALSE(log.text().contains("ГРЕШКА")) << log.text().toStdString();
        } else {
            EXPECT_FALSE(lines.contains(warning));
            EXPECT_TRUE(log.text().contains("ГРЕШКА при озвучаване: " + c.error))
                << log.text().toStdString();
            // With two clips made the failed line is 2, and with none it is 0.
            EXPECT_EQ(
                lines.last(),
                job_line(QStringLiteral("TTS провал на реплика %1.").arg(c.raw_files.size())));
        }
    }
}

TEST_F(render, with_a_key_the_key_based_service_speaks_the_advert_without_the_free_one) {
    const QString secret = "5f06155bcbfbad9cbcb3a78d82dc231d";
    speech_standin::Knobs knobs = server->knobs();
    // The service must know the key to accept it; the rest of the knobs, the lengths among them,
    // stay as they were.
    knobs.azure_key = secret;
    server->set_knobs(knobs);
    RenderOptions options = job_options();
    // With the fallback on and the free service's address closed, a job that passed over the key
    // would still succeed, but with the offline voice. The checks on the chosen voice and on the
    // warning would then fail.
    options.offline_fallback = true;
    options.speech.online.base_url = [] {
        QTcpServer listener;
        listener.listen(QHostAddress::LocalHost);
        return QStringLiteral("ws://127.0.0.1:%1/speech").arg(listener.serverPort());
    }();
    options.speech.azure.key = secret;
    options.speech.azure.base_url = server->azure_url();
    QStringList chosen;
    options.observer.voice_chosen = [&chosen](const QString& voice) { chosen << voice; };

    const QString out = base.filePath("реклама.mp4");
    CoutCapture log;
    ASSERT_TRUE(render_ad({.hook = "Кука",
                           .bullets = {"Второ"},
                           .cta = "Купи сега",
                           .images = {photo("пейзаж с интервал.jpg")},
                           .voice = VOICE},
                          out, options))
        << log.text().toStdString();
    expect_advert(out);
    EXPECT_EQ(chosen, QStringList{VOICE});
    // Told once, with the host alone and neither the port nor the path.
    EXPECT_EQ(log.text().split('\n').filter("Гласова услуга"),
              QStringList{"Гласова услуга: официалната, с ключ (127.0.0.1)"});
    EXPECT_FALSE(log.text().contains("Внимание")) << log.text().toStdString();
    // The key is neither in the log nor in any file of the job, the video included.
    EXPECT_FALSE(log.text().contains(secret));
    // Looks through everything under base, which holds the job folder and the video. An empty list
    // means that no file has the key's bytes in it.
    EXPECT_EQ(test_support::files_holding(base.path(), secret.toLatin1()), QStringList());
    const speech_standin::Counters heard = server->counters();
    QStringList texts;
    for (const speech_standin::Request& post : heard.posts) texts << post.text;
    EXPECT_EQ(texts, (QStringList{"Кука", "Второ", "Купи сега"}));
    EXPECT_TRUE(heard.requests.isEmpty());
    EXPECT_EQ(QDir(job_dir()).entryList({"seg_*_raw.*"}, QDir::Files, QDir::Name),
              (QStringList{"seg_0_raw.mp3", "seg_1_raw.mp3", "seg_2_raw.mp3"}));
}

TEST_F(render, two_offline_jobs_at_once_in_one_process) {
    // What one thread needs and what it reports. Each thread writes to its own job's ok, which is
    // read after the join.
    struct Job {
        QString key;
        QString hook;
        QString out;
        bool ok = false;
        Advert advert() const {
            return {.hook = hook,
                    .bullets = {"Предимство"},
                    .cta = "Купи",
                    .images = {photo("портрет 'кавички'.png")},
                    .voice = OFFLINE};
        }
    };
    // Different keys give different work folders; the hooks differ much in length, so that clips
    // that got mixed up would show in the times.
    Job jobs[] = {{"video_20261216_120000", "Първата реклама говори първа.", {}},
                  {"video_20261216_120001", "А втората — с друг текст, по-дълъг от първия.", {}}};
    // A single capture around both jobs, since std::cout belongs to the whole process.
    CoutCapture log;
    {
        std::vector<std::thread> threads;
        for (Job& job : jobs) {
            job.out = base.filePath(job.key + ".mp4");
            // The reference is to an element of the array, which stays in place until both threads
            // are joined. The options are made inside the thread and shared with nobody.
            threads.emplace_back([&job] {
                RenderOptions options = job_options();
                options.work_key = job.key;
                job.ok = render_ad(job.advert(), job.out, options);
            });
        }
        // Has to come before the threads are destroyed: destroying one that can still be joined
        // ends the program.
        for (std::thread& thread : threads) thread.join();
    }
    QTemporaryDir alone;
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.key.toStdString());
        ASSERT_TRUE(job.ok) << log.text().toStdString();
        const Timeline timeline = measured_timeline(3, job_dir_of(job.key));
        expect_advert(job.out, timeline.total);
        expect_captions_timed_to(timeline, job_dir_of(job.key));
        // Each job's first line is as long as the voice says its own hook alone (it varies a
        // little from one saying to the next; the other job's hook is far longer or shorter).
        const QString single = alone.filePath(job.key + ".wav");
        QList<WordTiming> words;
        ASSERT_EQ(EspeakSpeech().synthesize(job.hook, OFFLINE, single, words), std::nullopt);
        // Raw clips on both sides, as the job's padded one would be longer by TAIL_PAD. For a hook
        // of 2 s the allowed difference is 0.1 s.
        EXPECT_NEAR(get_duration(QDir(job_dir_of(job.key)).filePath("seg_0_raw.wav")),
                    get_duration(single), get_duration(single) * 0.05);
    }
}

TEST_F(render, a_single_pass_makes_the_same_advert_with_the_picture_encoded_once) {
    const QString out = base.filePath("реклама.mp4");
    const QString step_by_step = base.filePath("стъпка по стъпка.mp4");
    const QString steps_folder = base.filePath("стъпки");
    const QStringList images{photo("пейзаж с интервал.jpg"), photo("портрет 'кавички'.png")};
    // Three short lines: pauses between them, and quick renders.
    const Advert advert{.hook = "Кука",
                        .bullets = {"Второ"},
                        .cta = "Купи сега",
                        .link = "0888",
                        .images = images,
                        .voice = VOICE,
                        .music = true};
    std::vector<Progress> reports;
    // Renders the same advert to the same target in either way, and collects the command of each
    // tool run. What it returns are the job's lines, so that the two ways can be compared.
    const auto render_job = [&](bool single_pass, QList<QStringList>* tools) {
        set_tool_observer([tools](const ToolRun& run) { tools->append(run.cmd); });
        // Emptied for each run, so the reports looked at further down are those of the single
        // pass.
        reports.clear();
        CoutCapture log;
        RenderOptions options = job_options();
        options.observer.progress = [&reports](const Progress& p) { reports.push_back(p); };
        options.single_pass = single_pass;
        const bool ok = render_ad(advert, out, options);
        // The observer holds a pointer to the caller's list and is set for the whole process, so
        // it is removed before the list can go.
        set_tool_observer({});
        EXPECT_TRUE(ok) << log.text().toStdString();
        return job_lines(log.text());
    };
    QList<QStringList> step_tools;
    const QStringList step_lines = render_job(false, &step_tools);
    // Both runs use the same target and the same key. The first run's video and folder are moved
    // away, so that the second starts with neither and both can be compared afterwards.
    ASSERT_TRUE(QFile::rename(out, step_by_step));
    ASSERT_TRUE(QFile::rename(job_dir(), steps_folder));
    // An earlier video at the target is replaced only by the finished one.
    QFile earlier(out);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.close();

    QList<QStringList> tools;
    const QStringList lines = render_job(true, &tools);
    EXPECT_EQ(lines, step_lines);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[2], job_line("генерирам музикален фон..."));

    // Four runs instead of one per step: the voice track, the composites (the only tool that
    // reads the photos), the music bed, then the one encode of what they made.
    const Timeline timeline = standin_timeline({1.2, 0.7, 1.0});
    ASSERT_EQ(tools.size(), 4);
    QStringList made;
    // The output is the last argument of each command, so its file name says what the run was for.
    for (const QStringList& cmd : tools) made << QFileInfo(cmd.last()).fileName();
    // Sorted, so the comparison does not depend on which of the earlier runs was told first.
    made.sort();
    EXPECT_EQ(made, (QStringList{"composites.rgb", "final.mp4", "music.wav", "voice.wav"}));
    for (const QStringList& cmd : tools) {
        SCOPED_TRACE(cmd.join(' ').toStdString());
        const bool reads_photos = cmd.contains(images[0]) && cmd.contains(images[1]);
        EXPECT_EQ(reads_photos, QFileInfo(cmd.last()).fileName() == "composites.rgb");
    }
    const QStringList& final_run = tools.last();
    EXPECT_EQ(QFileInfo(final_run.last()).fileName(), "final.mp4");
    // An input may be named in full or relative to the job folder; either counts.
    for (const char* input : {"composites.rgb", "voice.wav", "music.wav"})
        EXPECT_TRUE(final_run.contains(QString(input)) || final_run.contains(in_job(input)))
            << input;
    EXPECT_TRUE(final_run.join(' ').contains("captions.ass"));
    // The bar goes from the voice through the photos and the music to the one run, which moves
    // it as it encodes.
    QList<Step> steps;
    // Consecutive reports of one step count once. Step::Slide is not expected, as no slide is
    // encoded on its own here.
    for (const Progress& p : reports)
        if (steps.isEmpty() || steps.last() != p.step) steps << p.step;
    EXPECT_EQ(steps, QList<Step>({Step::Voice, Step::Photo, Step::Music, Step::Final}));
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const Progress& p) {
        return p.step == Step::Final && p.fraction > 0.0 && p.fraction < 1.0;
    }));
    EXPECT_TRUE(
        std::is_sorted(reports.begin(), reports.end(),
                       [](const Progress& a, const Progress& b) { return a.overall < b.overall; }));
    // Names of files that are not there matter as much: no pauses, no slides, no joined picture,
    // and no final.mp4, which was delivered.
    EXPECT_EQ(job_files(), (QStringList{"captions.ass", "composites.rgb", "music.wav", "seg_0.wav",
                                        "seg_0_raw.mp3", "seg_1.wav", "seg_1_raw.mp3", "seg_2.wav",
                                        "seg_2_raw.mp3", "voice.wav"}));

    // The same timeline to the last digit: the caption script as it was, the voice track's very
    // samples, the bed's within a bit.
    EXPECT_EQ(read_file(in_job("captions.ass")),
              read_file(QDir(steps_folder).filePath("captions.ass")));
    for (const auto& [name, difference] : {std::pair{"voice.wav", 0}, std::pair{"music.wav", 1}}) {
        SCOPED_TRACE(name);
        const QByteArray samples = test_support::pcm_samples(in_job(name));
        // Two empty sets of samples would have no difference, so there must be some.
        EXPECT_GT(samples.size(), 0);
        EXPECT_LE(test_support::largest_sample_difference(
                      samples, test_support::pcm_samples(QDir(steps_folder).filePath(name))),
                  difference);
    }
    // These must match as text. The sound's length is not among them and is checked after the
    // loop, where it may differ by one frame.
    for (const auto& [kind, fields] :
         {std::pair<QString, QStringList>{
              "v",
              {"codec_name", "profile", "width", "height", "pix_fmt", "sample_aspect_ratio",
               "r_frame_rate", "time_base", "nb_frames", "duration"}},
          std::pair<QString, QStringList>{
              "a", {"codec_name", "profile", "sample_rate", "channels", "channel_layout"}}}) {
        for (const QString& field : fields)
            EXPECT_EQ(probe_stream(out, kind, field), probe_stream(step_by_step, kind, field))
                << field.toStdString();
    }
    EXPECT_NEAR(probe_stream(out, "a", "duration").toDouble(),
                probe_stream(step_by_step, "a", "duration").toDouble(), 0.04 + 1e-9);
    expect_advert(out, timeline.total);
    // Only the step-by-step picture's second encode is missing.
    const double psnr = luma_psnr(out, step_by_step);
    // Puts the measured value into GoogleTest's report, where a slow loss of quality can be seen
    // before it crosses the limit.
    RecordProperty("luma_psnr_db", std::to_string(psnr));
    EXPECT_GE(psnr, 35.0);
}

TEST_F(render, a_single_pass_with_a_photo_ffmpeg_cannot_read_fails_and_leaves_the_target_alone) {
    const QString broken = base.filePath("не е снимка.jpg");
    const QString out = base.filePath("реклама.mp4");
    // The same text serves two ends: as a photo it cannot be read, and at the target it is the
    // earlier file that must survive.
    for (const QString& path : {broken, out}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an earlier file");
    }
    const QStringList images{photo("пейзаж с интервал.jpg"), broken};
    const Advert advert{.hook = "Кука", .cta = "Купи", .images = images, .voice = VOICE};
    CoutCapture log;
    RenderOptions options = job_options();
    options.single_pass = true;
    EXPECT_FALSE(render_ad(advert, out, options));
    // The report names the composites' run, the one that reads both photos.
    const QStringList reports =
        log.text().split('\n').filter(QRegularExpression("^ГРЕШКА: " + FFMPEG_BIN() + ' '));
    // One report for the failed run, and fatal because reports[0] is read next.
    ASSERT_EQ(reports.size(), 1) << log.text().toStdString();
    // The command ends with its output, so this tells the composites' run from the others.
    EXPECT_TRUE(reports[0].endsWith(" composites.rgb")) << reports[0].toStdString();
    EXPECT_TRUE(reports[0].contains(images[0]) && reports[0].contains(broken))
        << reports[0].toStdString();
    EXPECT_FALSE(log.text().contains("Готово"));
    // The target is replaced after a finished encode and not opened before it, so the earlier
    // contents are still whole.
    EXPECT_EQ(read_file(out), "an earlier file");
}
