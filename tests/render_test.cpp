/*
 * Runs whole jobs through render_ad with a local speech server and real FFmpeg, then compares the
 * log, the job folder and the finished video with what was asked for. The photos are made once for
 * the suite, while the server's knobs are set again before each test. Expected times are not
 * constants: measured_plan measures the clips a job left behind and plans the voice anew, so it
 * can be called only after the render. Several failure tests put a script in place of a tool and
 * load the settings again before rendering.
 */
#include "render.h"

#include "captions.h"
#include "progress.h"
#include "settings.h"
#include "standin_job.h"
#include "test_support.h"
#include "timeline.h"
#include "tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

using namespace ad_pipeline;
using standin_job::expect_advert;
using standin_job::job_line;
using standin_job::job_lines;
using standin_job::KEY;
using standin_job::VOICE;
using test_support::CoutCapture;
using test_support::probe_stream;
using test_support::read_file;
using test_support::write_script;

namespace {

// Takes the start and end fields of each event: "Dialogue: 0,0:00:00.10,0:00:01.20,Default" gives
// "0:00:00.10,0:00:01.20".
QStringList dialogue_times(const QString& ass_path) {
    QStringList times;
    for (const QString& line : QString::fromUtf8(read_file(ass_path)).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Dialogue: ")))
            times << line.section(QLatin1Char(','), 1, 2);
    return times;
}

}  // namespace

class render : public standin_job::StandInJob {
protected:
    // Shared by all tests of the suite, which only read the photos; making them again for each
    // test would cost an FFmpeg run apiece.
    static inline QTemporaryDir* photos = nullptr;

    static void SetUpTestSuite() {
        StandInJob::SetUpTestSuite();
        photos = new QTemporaryDir;
        standin_job::make_photo(photos->filePath("пейзаж с интервал.jpg"), {1200, 900});
        standin_job::make_photo(photos->filePath("портрет 'кавички'.png"), {600, 1400}, "testsrc2");
    }
    static void TearDownTestSuite() {
        // Undone in the reverse order of the set-up.
        delete photos;
        photos = nullptr;
        StandInJob::TearDownTestSuite();
    }

    void SetUp() override {
        StandInJob::SetUp();
        // Set after the base class's SetUp so that these knobs are the ones in force. The lengths
        // all differ, so clips in the wrong order would shift the caption times.
        speech_standin::Knobs knobs;
        knobs.durations = {
            {"Кука", 1.2}, {"Първо предимство", 0.9}, {"Второ", 0.7}, {"Купи сега", 1.0}};
        server->set_knobs(knobs);
    }

    static QString photo(const char* name) { return photos->filePath(QString::fromUtf8(name)); }

    // The voice plan the driver should have made, from the clips it measured.
    VoicePlan measured_plan(const QList<Segment>& segments) const {
        // Clip i belongs to segment i, and the plan relies on that order. The padded clips are
        // measured, so the tail is part of each length.
        QList<double> durations;
        for (qsizetype i = 0; i < segments.size(); ++i)
            durations << get_duration(in_job(QStringLiteral("seg_%1.wav").arg(i)));
        return plan_voice(segments, durations);
    }
};

TEST_F(render, a_whole_advert_from_texts_and_photos) {
    // The folder does not exist yet, and the spaces and quotes have to survive every FFmpeg call.
    const QString out = base.filePath("нова папка/реклама 'първа'.mp4");
    const QStringList bullets{"Първо предимство", "Второ"};
    CoutCapture log;
    // The last two arguments switch the music and the publish copy, both off here. The second of
    // the three photos does not exist.
    ASSERT_TRUE(render_ad(
        KEY, "Кука", bullets, "Купи сега", "Купи сега\n0888 123 456",
        {photo("пейзаж с интервал.jpg"), photo("няма такава.jpg"), photo("портрет 'кавички'.png")},
        out, VOICE, false, false))
        << log.text().toStdString();

    const QList<Segment> segments =
        make_segments("Кука", bullets, "Купи сега", "Купи сега\n0888 123 456");
    const VoicePlan plan = measured_plan(segments);
    // The total is printed with one decimal, so the expected line is formatted from the plan in
    // the same way.
    EXPECT_EQ(job_lines(log.text()),
              (QStringList{job_line("озвучавам 4 реплики (bg-BG-KalinaNeural)..."),
                           job_line(QStringLiteral("обща дължина: %1s").arg(plan.total, 0, 'f', 1)),
                           job_line("Готово: " + out)}));
    expect_advert(out, plan.total);

    QStringList expected_times;
    for (const CaptionEvent& caption : plan.captions)
        expected_times << fmt_ts(caption.start) + ',' + fmt_ts(caption.end);
    EXPECT_EQ(dialogue_times(in_job("captions.ass")), expected_times);
    EXPECT_TRUE(QString::fromUtf8(read_file(in_job("captions.ass")))
                    .contains("\\fs60}Купи сега\\N0888 123 456"));

    // The missing photo was skipped: two slides share the voice.
    for (const char* name :
         {"seg_0_raw.mp3", "seg_3_raw.mp3", "seg_0.wav", "seg_3.wav", "gap_0.wav", "gap_2.wav",
          "concat_list.txt", "voice.wav", "comp_0.png", "comp_1.png", "slide_0.mp4", "slide_1.mp4",
          "concat_video.txt", "base.mp4", "captions.ass"})
        EXPECT_TRUE(QFile::exists(in_job(name))) << name;
    // Gaps lie between lines only: four lines have gaps 0 to 2 and none after the last. Two usable
    // photos give pictures 0 and 1.
    for (const char* name : {"gap_3.wav", "comp_2.png", "final.mp4", "music.wav"})
        EXPECT_FALSE(QFile::exists(in_job(name))) << name;
    // The names in the list carry no folder, so the quotes and spaces of the output path never get
    // into it.
    EXPECT_EQ(read_file(in_job("concat_video.txt")),
              QByteArrayLiteral("file 'slide_0.mp4'\nfile 'slide_1.mp4'\n"));
    EXPECT_FALSE(QDir(PUBLISH_READY_DIR()).exists());

    // What the speech service heard: the spoken call to action, without the shown second line.
    const speech_standin::Counters heard = server->counters();
    ASSERT_EQ(heard.requests.size(), 4);
    EXPECT_EQ(heard.requests[3].text, "Купи сега");
    EXPECT_EQ(heard.requests[0].voice, VOICE);
}

TEST_F(render, music_and_a_publish_copy_replacing_an_earlier_video) {
    // The output path is already taken by a small text file, which the new video has to replace.
    const QString out = QDir(WORK_ROOT()).filePath(KEY + ".mp4");
    QDir().mkpath(WORK_ROOT());
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an earlier video");
    old.close();

    CoutCapture log;
    ASSERT_TRUE(render_ad(KEY, "Кука", {"Второ"}, "Купи сега", "Купи сега",
                          {photo("портрет 'кавички'.png")}, out, VOICE, true, true))
        << log.text().toStdString();

    const VoicePlan plan =
        measured_plan(make_segments("Кука", {"Второ"}, "Купи сега", "Купи сега"));
    const QString copy = QDir(PUBLISH_READY_DIR()).filePath(KEY + ".mp4");
    EXPECT_EQ(job_lines(log.text()),
              (QStringList{job_line("озвучавам 3 реплики (bg-BG-KalinaNeural)..."),
                           job_line(QStringLiteral("обща дължина: %1s").arg(plan.total, 0, 'f', 1)),
                           job_line("генерирам музикален фон..."), job_line("Готово: " + out),
                           job_line("Копирано за публикуване: " + copy)}));
    expect_advert(out, plan.total);
    for (const char* name :
         {"chord_0.wav", "chord_3.wav", "concat_music.txt", "music_raw.wav", "music.wav"})
        EXPECT_TRUE(QFile::exists(in_job(name))) << name;
    EXPECT_EQ(read_file(copy), read_file(out));
    // The copy keeps the time of the original as well as its bytes.
    EXPECT_EQ(QFileInfo(copy).lastModified(), QFileInfo(out).lastModified());
}

TEST_F(render, progress_goes_through_every_step_in_order_beside_the_same_lines) {
    std::vector<Progress> reports;
    CoutCapture log;
    {
        // Reports are collected only while this object lives; the block ends before the vector is
        // examined.
        const ProgressRedirect redirect([&reports](const Progress& p) { reports.push_back(p); });
        ASSERT_TRUE(render_ad(KEY, "Кука", {"Второ"}, "Купи сега", "Купи сега",
                              {photo("пейзаж с интервал.jpg"), photo("портрет 'кавички'.png")},
                              base.filePath("out.mp4"), VOICE, true, false))
            << log.text().toStdString();
    }
    EXPECT_EQ(job_lines(log.text()).size(), 4);  // the progress lines are the ones they always were

    // The items in order, each once, however often an encode reported within it.
    QStringList items;
    for (const Progress& p : reports) {
        const QString item =
            QStringLiteral("%1 %2/%3").arg(static_cast<int>(p.step)).arg(p.index).arg(p.count);
        // Compares with the last item only, so an item that came back later would be listed twice
        // and fail the check below.
        if (items.isEmpty() || items.last() != item) items << item;
    }
    // Each entry is the step's number, then the item and how many there are. Steps 1 and 2
    // alternate because each photo is composed and encoded into its slide before the next one is
    // begun.
    EXPECT_EQ(items, QStringList({"0 1/3", "0 2/3", "0 3/3", "1 1/2", "2 1/2", "1 2/2", "2 2/2",
                                  "3 1/1", "4 1/1"}));
    // Equal neighbours count as sorted, so the overall share may stand still but not fall.
    EXPECT_TRUE(
        std::is_sorted(reports.begin(), reports.end(),
                       [](const Progress& a, const Progress& b) { return a.overall < b.overall; }));
    // Both kinds of encode told their progress from FFmpeg's statistics as they went.
    for (const Step encode : {Step::Slide, Step::Final}) {
        // A fraction strictly between 0 and 1 can only come from within an encode, not from its
        // start or end.
        const bool moved = std::any_of(reports.begin(), reports.end(), [encode](const Progress& p) {
            return p.step == encode && p.fraction > 0.0 && p.fraction < 1.0;
        });
        EXPECT_TRUE(moved) << static_cast<int>(encode);
    }
    EXPECT_EQ(reports.front().overall, 0.0);
    // The last report comes from within the final encode, so it need not be exactly 1.
    EXPECT_GT(reports.back().overall, 0.9);
}

TEST_F(render, a_failed_music_bed_only_drops_the_music_and_a_failed_copy_only_warns) {
    // A stand-in ffmpeg that refuses to make tones, and a file where the publish folder should be.
    write_script(base.filePath("bin"), "ffmpeg",
                 "case \"$*\" in *sine=*) echo 'no tones today' >&2; exit 1;; esac\n"
                 "exec ffmpeg \"$@\"");
    // Loaded again so that the script just written is the ffmpeg the job uses.
    init_settings(base.path());
    QDir().mkpath(WORK_ROOT());
    // A plain file at the folder's path keeps the folder from being created. The work folder has
    // to exist first for this file to be opened.
    QFile blocker(PUBLISH_READY_DIR());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const QString out = base.filePath("out.mp4");
    CoutCapture log;
    ASSERT_TRUE(render_ad(KEY, "Кука", {}, "Купи сега", "Купи сега",
                          {photo("пейзаж с интервал.jpg")}, out, VOICE, true, true))
        << log.text().toStdString();
    const QStringList lines = job_lines(log.text());
    // Speaking, the total, the start of the music, its failure, the finished video and the warning
    // about the copy.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[3], job_line("музиката се провали, продължавам без нея."));
    EXPECT_EQ(lines[4], job_line("Готово: " + out));
    EXPECT_TRUE(lines[5].startsWith(job_line(
        QStringLiteral("Предупреждение: неуспешно копиране в %1: ").arg(PUBLISH_READY_DIR()))));
    EXPECT_TRUE(log.text().contains("no tones today"));
    EXPECT_FALSE(QFile::exists(in_job("music.wav")));
    // The sound must still last as long as the voice plan; 0.04 s is one frame at 25 fps.
    EXPECT_NEAR(probe_stream(out, "a", "duration").toDouble(),
                measured_plan(make_segments("Кука", {}, "Купи сега", "Купи сега")).total, 0.04);
}

TEST_F(render, no_existing_photo_fails_before_anything_is_made) {
    CoutCapture log;
    EXPECT_FALSE(render_ad(KEY, "Кука", {"Второ"}, "Купи", "Купи", {photo("няма.jpg")},
                           base.filePath("out.mp4"), VOICE));
    // This is the whole log, so the job ended before it announced the speaking.
    EXPECT_EQ(log.text(), job_line("Провал: нито една снимка не съществува.\n"));
    EXPECT_FALSE(QDir(WORK_ROOT()).exists());
    EXPECT_EQ(server->counters().connections, 0);
}

TEST_F(render, a_refused_line_stops_the_job_and_keeps_what_was_made) {
    // Starts from the current knobs, so the clip lengths set by the fixture stay as they are.
    speech_standin::Knobs knobs = server->knobs();
    knobs.refused_texts = {"Второ"};
    server->set_knobs(knobs);
    CoutCapture log;
    EXPECT_FALSE(render_ad(KEY, "Кука", {"Второ", "Трето"}, "Купи", "Купи",
                           {photo("пейзаж с интервал.jpg")}, base.filePath("out.mp4"), VOICE));
    EXPECT_TRUE(log.text().contains("ГРЕШКА при озвучаване: ")) << log.text().toStdString();
    EXPECT_EQ(job_lines(log.text()).last(), job_line("TTS провал на реплика 1."));
    for (const char* name : {"seg_0_raw.mp3", "seg_0.wav", "gap_0.wav"})
        EXPECT_TRUE(QFile::exists(in_job(name))) << name;
    for (const char* name : {"seg_1_raw.mp3", "seg_1.wav", "gap_1.wav", "voice.wav"})
        EXPECT_FALSE(QFile::exists(in_job(name))) << name;
    EXPECT_FALSE(QFile::exists(base.filePath("out.mp4")));
}

TEST_F(render, a_clip_that_cannot_be_measured_stops_the_job) {
    // The script succeeds but prints no number, so it is the reading of its answer that has to
    // notice.
    write_script(base.filePath("bin"), "ffprobe", "echo N/A");
    init_settings(base.path());
    CoutCapture log;
    EXPECT_FALSE(render_ad(KEY, "Кука", {"Второ"}, "Купи", "Купи", {photo("пейзаж с интервал.jpg")},
                           base.filePath("out.mp4"), VOICE));
    EXPECT_EQ(job_lines(log.text()).last(),
              job_line("ГРЕШКА: неуспешно измерване на дължината на реплика 0."));
    // The measuring sits between padding the clip and making the gap after it, so the first file
    // exists and the second does not.
    EXPECT_TRUE(QFile::exists(in_job("seg_0.wav")));
    EXPECT_FALSE(QFile::exists(in_job("gap_0.wav")));
}

TEST_F(render, an_ffmpeg_that_cannot_be_started_raises) {
    write_script(base.filePath("bin"), "ffmpeg", "exit 0");
    // Without the execute permission the process cannot start at all. That raises an exception,
    // whereas a tool that runs and fails makes render_ad return false or go on without the music.
    QFile::setPermissions(base.filePath("bin/ffmpeg"), QFileDevice::ReadOwner);
    init_settings(base.path());
    CoutCapture log;
    EXPECT_THROW(render_ad(KEY, "Кука", {}, "Купи", "Купи", {photo("пейзаж с интервал.jpg")},
                           base.filePath("out.mp4"), VOICE),
                 std::runtime_error);
}
