// The advert's sound for the platforms: its loudness levelled, the shop's own music under the
// voice, and the voice's pace.
#include "plan/timeline.h"
#include "render/render.h"
#include "speech/azure_speech.h"
#include "speech/espeak_speech.h"
#include "speech/speech_protocol.h"
#include "steps/burn_mux.h"
#include "steps/loudness.h"
#include "steps/music.h"
#include "steps/picture.h"
#include "steps/single_pass.h"
#include "support/standin_job.h"
#include "support/test_support.h"
#include "support/voice_timeline.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <iostream>

using namespace ad_pipeline;
using namespace test_support;

namespace {

// The filter for a gain of 5.5 dB, which loudness_filter(5.5) has to reproduce character for
// character. alimiter takes its limit as a linear amplitude: 20*log10(0.7499) is about -2.5 dB.
// level=0 turns off the limiter's automatic output levelling, which would undo the measured gain,
// and latency=1 compensates the delay of its look-ahead.
const QString LEVEL =
    QStringLiteral("volume=5.50dB,alimiter=limit=0.7499:attack=5.0:release=50.0:level=0:latency=1");
// The voice is input 1 and the music input 2, because the picture takes input 0; the measuring run
// has no picture and counts from 0. duration=first ends the mix with the voice, and normalize=0
// keeps amix from scaling its inputs down.
const QString MIX = QStringLiteral(
    "[1:a]volume=1.0[v];[2:a]volume=1.0[m];[v][m]amix=inputs=2:duration=first:normalize=0");
const QStringList ENCODE{
    "-c:v",  "libx264",    "-preset",   "veryfast",     "-colorspace", "bt709", "-color_primaries",
    "bt709", "-color_trc", "bt709",     "-color_range", "tv",          "-c:a",  "aac",
    "-b:a",  "160k",       "-shortest", "final.mp4"};
// Two lines: one from the video's start, one after a pause.
const QList<SpokenSpan> SPOKEN{{0.0, 1.75}, {2.1, 3.5}};
// The gain for SPOKEN: each line is widened by 0.2 s at both ends, so 0.0-1.75 gives t+0.200 and
// 1.950-t, and 2.1-3.5 gives t-1.900 and 3.700-t. Dividing by 0.2 turns the widening into a ramp:
// the music is fully down, at 0.25, just as a line starts, and begins to rise when it ends. At
// t=1.85 the first window gives 0.5 and the gain is 0.625. Taking the max and not a sum keeps
// overlapping windows from pushing the gain below 0.25.
const QString DUCK = QStringLiteral(
    "1-0.75*max(clip(min(t+0.200,1.950-t)/0.2,0,1),clip(min(t-1.900,3.700-t)/0.2,0,1))");

}  // namespace

// Whole vectors are compared, so the order counts too: FFmpeg applies an option to the next file
// named after it. The final runs get full paths but must name the files without their folder, so
// they depend on being started inside the job's folder. This keeps the quotes and spaces of that
// path out of the filter text, where a quote has a meaning of its own.
TEST(sound, argument_vectors_of_the_measuring_run_the_final_runs_and_the_own_music) {
    const QString job = QStringLiteral("/tmp/изход/video_20250131_142501 'a'");
    const QString music_file = QStringLiteral("/музика/песен 'нова', 100% хит.mp3");
    struct Case {
        const char* what;
        QStringList args;
        QStringList expected;
    };
    // ebur128 stands last in the measuring chains, so it hears the mix or the levelled voice. In
    // the music case the endless loop is cut by -t, the fade-out starts at 7.45 - 1.2 = 6.25, and
    // asetpts counts timestamps from the samples so that they run on across the loop's joins. The
    // duck needs eval=frame, or its t would be evaluated just once, and quotes, because its commas
    // would otherwise split the filter chain.
    const QList<Case> cases{
        {"measuring the voice alone",
         measure_loudness_args("voice.wav", {}),
         {FFMPEG_BIN(), "-hide_banner", "-nostats", "-i", "voice.wav", "-filter_complex",
          "[0:a]ebur128=framelog=verbose[aout]", "-map", "[aout]", "-f", "null", "-"}},
        {"measuring the voice with the music as the final run mixes them",
         measure_loudness_args("voice.wav", "music.wav"),
         {FFMPEG_BIN(), "-hide_banner", "-nostats", "-i", "voice.wav", "-i", "music.wav",
          "-filter_complex",
          "[0:a]volume=1.0[v];[1:a]volume=1.0[m];[v][m]amix=inputs=2:duration=first:normalize=0,"
          "ebur128=framelog=verbose[aout]",
          "-map", "[aout]", "-f", "null", "-"}},
        {"measuring the voice again through the levelling",
         measure_loudness_args("voice.wav", {}, LEVEL),
         {FFMPEG_BIN(), "-hide_banner", "-nostats", "-i", "voice.wav", "-filter_complex",
          "[0:a]" + LEVEL + ",ebur128=framelog=verbose[aout]", "-map", "[aout]", "-f", "null",
          "-"}},
        {"the final run levelling the voice alone",
         burn_and_mux_args({.picture = job + "/base.mp4",
                            .voice = job + "/voice.wav",
                            .captions = job + "/captions.ass",
                            .sound_filter = LEVEL,
                            .out = job + "/final.mp4"}),
         QStringList{FFMPEG_BIN(), "-y", "-i", "base.mp4", "-i", "voice.wav", "-filter_complex",
                     "[0:v]ass=captions.ass[vout];[1:a]" + LEVEL + "[aout]", "-map", "[vout]",
                     "-map", "[aout]"} +
             ENCODE},
        {"the final run levelling the voice and the music",
         burn_and_mux_args({.picture = job + "/base.mp4",
                            .voice = job + "/voice.wav",
                            .captions = job + "/captions.ass",
                            .music = "music.wav",
                            .sound_filter = LEVEL,
                            .out = job + "/final.mp4"}),
         QStringList{FFMPEG_BIN(), "-y", "-i", "base.mp4", "-i", "voice.wav", "-i", "music.wav",
                     "-filter_complex",
                     "[0:v]ass=captions.ass[vout];" + MIX + "," + LEVEL + "[aout]", "-map",
                     "[vout]", "-map", "[aout]"} +
             ENCODE},
        {"the single pass levelling the voice and the music",
         single_pass_args({.frame = {W, H},
                           .picture = job + "/composites.rgb",
                           .lengths = {2.5},
                           .voice = job + "/voice.wav",
                           .captions = job + "/captions.ass",
                           .music = "music.wav",
                           .sound_filter = LEVEL,
                           .out = job + "/final.mp4"}),
         QStringList{FFMPEG_BIN(),
                     "-y",
                     "-filter_complex_threads",
                     "1",
                     "-f",
                     "rawvideo",
                     "-pixel_format",
                     "rgb24",
                     "-video_size",
                     "1080x1920",
                     "-i",
                     "composites.rgb",
                     "-i",
                     "voice.wav",
                     "-i",
                     "music.wav",
                     "-filter_complex",
                     "[0:v]setsar=1," + zoom_filter({W, H}, "63") + ",ass=captions.ass[vout];" +
                         MIX + "," + LEVEL + "[aout]",
                     "-map",
                     "[vout]",
                     "-map",
                     "[aout]"} +
             ENCODE},
        {"the own music looped, cut, faded and ducked, its path as it is",
         own_music_args(music_file, 7.45, SPOKEN, "music.wav"),
         {FFMPEG_BIN(), "-y", "-stream_loop", "-1", "-i", music_file, "-map", "0:a:0", "-t",
          "7.450", "-af",
          "asetpts=N/SR/TB,volume=0.25,afade=t=in:st=0:d=1.0,afade=t=out:st=6.25:d=1.2,volume='" +
              DUCK + "':eval=frame,apad",
          "-ar", "44100", "-ac", "2", "music.wav"}},
    };
    // All rows share this one expectation, so the printed description is what identifies a failing
    // row.
    for (const Case& c : cases) EXPECT_EQ(c.args, c.expected) << c.what;
}

TEST(sound, the_duck_follows_every_line_and_nothing_is_ducked_without_lines) {
    EXPECT_EQ(duck_expression(SPOKEN), DUCK);
    // A single line needs no max: 1.0-2.0 widened by 0.2 s becomes 0.800-2.200.
    EXPECT_EQ(duck_expression({{1.0, 2.0}}), "1-0.75*clip(min(t-0.800,2.200-t)/0.2,0,1)");
    // Without lines the result must still be a valid volume expression, and 1 leaves the music as
    // it is.
    EXPECT_EQ(duck_expression({}), "1");
}

TEST(sound, the_level_read_from_the_meter_and_the_gain_capped) {
    // The summary holds two LUFS figures; the reader has to take the one after "I:" and not the
    // threshold of -32.6.
    const QString summary = QStringLiteral(
        "[Parsed_ebur128_0 @ 0x5] Summary:\n\n  Integrated loudness:\n    I:         -22.4 LUFS\n"
        "    Threshold: -32.6 LUFS\n\n  Loudness range:\n    LRA:         3.1 LU\n");
    EXPECT_EQ(read_integrated_loudness(summary), -22.4);
    // The text ends right after the figure, with no newline, and must still be read. -70.0 is the
    // meter's floor.
    EXPECT_EQ(read_integrated_loudness("Integrated loudness:\n    I:         -70.0 LUFS"), -70.0);
    // A progress line has no summary, so the result is empty and cannot be mistaken for a level of
    // 0.
    EXPECT_EQ(read_integrated_loudness("size=N/A time=00:00:04.00"), std::nullopt);

    // The expectation repeats the subtraction because EXPECT_EQ compares doubles exactly, and a
    // written 8.4 may differ in the last bit.
    EXPECT_EQ(loudness_gain(-22.4, -14.0), -14.0 - -22.4);
    // A voice above the target is turned down, so the gain may be negative.
    EXPECT_EQ(loudness_gain(-9.0, -14.0), -5.0);
    // A silent voice would ask for 56 dB; the cap limits that.
    EXPECT_EQ(loudness_gain(-70.0, -14.0), MAX_LOUDNESS_GAIN_DB);
    EXPECT_EQ(loudness_filter(5.5), LEVEL);
    // The first 14 characters are exactly the volume filter, enough to check the sign and the two
    // decimals.
    EXPECT_EQ(loudness_filter(-5.0).left(14), "volume=-5.00dB");

    EXPECT_EQ(default_loudness(standard_format()), std::nullopt);
    // mid(1) skips the first entry, so this loop relies on the standard format being first in the
    // list.
    for (const Format& format : FORMATS().mid(1))
        EXPECT_EQ(default_loudness(format), PLATFORM_LOUDNESS) << format.name.toStdString();
}

TEST(sound, the_meter_measures_a_tone_and_a_silent_voice) {
    QTemporaryDir dir;
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-af", "volume=0.5", "-ar",
            "44100", "-ac", "2", dir.filePath("voice.wav")});
    ffmpeg(
        {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-t", "3", dir.filePath("quiet.wav")});
    // FFmpeg's sine is an eighth of full scale: halved, on both channels, it measures -27.8 LUFS;
    // mixed with itself it is twice as loud, 6 dB more.
    const std::optional<double> tone = measure_loudness("voice.wav", {}, dir.path());
    ASSERT_TRUE(tone);
    EXPECT_NEAR(*tone, -27.8, 0.2);
    // Doubling the amplitude adds 20*log10(2), about 6 dB. This holds because the mix is not
    // normalized; with amix's scaling the result would stay near the single tone.
    const std::optional<double> mixed = measure_loudness("voice.wav", "voice.wav", dir.path());
    ASSERT_TRUE(mixed);
    EXPECT_NEAR(*mixed, *tone + 6.0, 0.5);
    // Silence is a successful measurement with a value, unlike the missing file below, which gives
    // an empty result.
    EXPECT_EQ(measure_loudness("quiet.wav", {}, dir.path()), -70.0);

    // Captures what is printed from here on, so that the failed run's error message can be
    // checked.
    CoutCapture log;
    EXPECT_EQ(measure_loudness("няма.wav", {}, dir.path()), std::nullopt);
    EXPECT_TRUE(log.text().startsWith("ГРЕШКА: " + FFMPEG_BIN())) << log.text().toStdString();
}

TEST(sound, music_files_that_cannot_go_under_an_advert_are_refused_with_the_reason) {
    QTemporaryDir dir;
    const auto in_dir = [&dir](const char* name) { return dir.filePath(QString::fromUtf8(name)); };
    write_bytes(in_dir("празен.mp3"), {});
    write_bytes(in_dir("текст.mp3"), "това не е музика, а текст\n");
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:duration=0.2", "-an", in_dir("видео.mp4")});
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=1", in_dir("песен, 'а' 100%.wav")});
    // Both values go into one arg() call, which fills the markers in a single step; with chained
    // calls a "%2" inside a path would be taken for a marker.
    const auto refused = [](const QString& path, const char* why) {
        return QStringLiteral("Музикалният файл „%1“ не може да се използва: %2.")
            .arg(QDir::toNativeSeparators(path), QString::fromUtf8(why));
    };
    // An empty expectation means the file is accepted. The folder exists, so it must get its own
    // reason and not "does not exist"; the last row shows that a comma, quotes and a percent sign
    // in the name are no obstacle.
    const QList<QPair<QString, std::optional<QString>>> cases{
        {in_dir("няма.mp3"), refused(in_dir("няма.mp3"), "файлът не съществува")},
        {in_dir("празен.mp3"), refused(in_dir("празен.mp3"), "файлът е празен")},
        {in_dir("текст.mp3"),
         refused(in_dir("текст.mp3"),
                 "FFmpeg не може да го прочете (не е звуков файл или е повреден)")},
        {in_dir("видео.mp4"), refused(in_dir("видео.mp4"), "във файла няма звук")},
        {dir.path(), refused(dir.path(), "това не е файл")},
        {in_dir("песен, 'а' 100%.wav"), std::nullopt},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(music_file_problem(path), expected) << path.toStdString();
}

TEST(sound, the_pace_goes_into_every_engines_request_and_nothing_changes_at_0) {
    // A fixed time, so that two messages built with the same arguments can be compared as whole
    // strings.
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc());
    const QString voice = QStringLiteral(
        "Microsoft Server Speech Text to Speech Voice (bg-BG, "
        "KalinaNeural)");
    // Leaving the pace out must equal passing 0. This request states its rate even then, as '+0%',
    // while the Azure one below leaves the prosody element out.
    EXPECT_EQ(ssml_message("id", voice, "Текст", utc), ssml_message("id", voice, "Текст", utc, 0));
    EXPECT_TRUE(ssml_message("id", voice, "Текст", utc, 0).contains("rate='+0%'"));
    EXPECT_TRUE(ssml_message("id", voice, "Текст", utc, 30).contains("rate='+30%'"));
    EXPECT_TRUE(ssml_message("id", voice, "Текст", utc, -20).contains("rate='-20%'"));

    const QString kalina = QStringLiteral("bg-BG-KalinaNeural");
    EXPECT_EQ(azure_ssml(kalina, "Текст", 0), azure_ssml(kalina, "Текст"));
    EXPECT_FALSE(azure_ssml(kalina, "Текст").contains("prosody"));
    EXPECT_TRUE(
        azure_ssml(kalina, "Текст", 15)
            .contains(
                "<voice name='bg-BG-KalinaNeural'><prosody rate='+15%'>Текст</prosody></voice>"));

    // The offline voice: its lines at the normal rate keep the identity they are cached under.
    const QString offline = QString::fromLatin1(OFFLINE_VOICE);
    EXPECT_EQ(EspeakSpeech(0).request_identity("Кафе", offline),
              EspeakSpeech().request_identity("Кафе", offline));
    // Another pace must change the identity, or a cached line spoken at one rate would be reused
    // for another.
    EXPECT_NE(EspeakSpeech(30).request_identity("Кафе", offline),
              EspeakSpeech().request_identity("Кафе", offline));
}

TEST(sound, a_faster_offline_voice_speaks_the_same_text_in_less_time) {
    QTemporaryDir dir;
    const QString text = QStringLiteral("Удобни и леки обувки за всеки ден, само при нас.");
    const QString offline = QString::fromLatin1(OFFLINE_VOICE);
    QList<double> lengths;
    // The order matters: 0 comes first as the reference for the comparisons, and -20 last, so that
    // the repeat at 0 below follows directly on a changed rate.
    for (const int pace : {0, 30, -20}) {
        const QString out = dir.filePath(QStringLiteral("pace_%1.wav").arg(pace));
        QList<WordTiming> words;
        ASSERT_EQ(EspeakSpeech(pace).synthesize(text, offline, out, words), std::nullopt);
        lengths << get_wav_duration(out);
    }
    std::cout << "[ pace ] 0: " << lengths[0] << " s, +30 %: " << lengths[1]
              << " s, -20 %: " << lengths[2] << " s\n";
    // Ideally +30 % takes 1/1.3, about 0.77 of the time, and -20 % takes 1/0.8 = 1.25 of it. The
    // bounds of 0.85 and 1.1 leave room for parts of the speech that do not scale exactly.
    EXPECT_LT(lengths[1], lengths[0] * 0.85);
    EXPECT_GT(lengths[2], lengths[0] * 1.1);
    // Back at the normal rate the voice is as long as it was: the library keeps no job's rate.
    const QString again = dir.filePath("again.wav");
    QList<WordTiming> words;
    ASSERT_EQ(EspeakSpeech(0).synthesize(text, offline, again, words), std::nullopt);
    EXPECT_NEAR(get_wav_duration(again), lengths[0], 0.01);
}

// Whole adverts levelled: the finished MP4 measured by FFmpeg's own meter.
class sound_render : public standin_job::StandInJob {
protected:
    // Shared by the suite's tests and owned by it: created in SetUpTestSuite, deleted in
    // TearDownTestSuite. Deleting it also removes the folder with the photo and the music.
    static inline QTemporaryDir* files = nullptr;

    // This hides the base class's static function of the same name, so the base has to be called
    // explicitly. Teardown runs in the reverse order.
    static void SetUpTestSuite() {
        StandInJob::SetUpTestSuite();
        files = new QTemporaryDir;
        standin_job::make_photo(files->filePath("снимка.jpg"), {640, 480});
        // A loud track of its own: a chord at nearly full scale, shorter than the advert.
        ffmpeg({"-f", "lavfi", "-i", "sine=frequency=220:duration=2", "-f", "lavfi", "-i",
                "sine=frequency=330:duration=2", "-filter_complex",
                "amix=inputs=2:normalize=0,volume=0.9", "-ac", "2",
                files->filePath("песен, 'а' 100%.m4a")});
    }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
        StandInJob::TearDownTestSuite();
    }

    void SetUp() override {
        StandInJob::SetUp();
        speech_standin::Knobs knobs;
        // The keys are the texts of advert(), so a text changed there needs its duration changed
        // here.
        knobs.durations = {{"Кука", 2.0}, {"Предимство", 2.0}, {"Купи сега", 2.0}};
        server->set_knobs(knobs);
    }

    // Reads the shared folder, so it can be called only after SetUpTestSuite. Music and loudness
    // are left for each test to set.
    static Advert advert() {
        return {.hook = "Кука",
                .bullets = {"Предимство"},
                .cta = "Купи сега",
                .images = {files->filePath("снимка.jpg")}};
    }

    // Renders `advert` with `options` and returns the finished video's path; the test's log
    // gets its loudness.
    QString rendered(const Advert& advert, const RenderOptions& options, const char* what) {
        const QString out = base.filePath("реклама.mp4");
        {
            // The capture is confined to this block so that the loudness printed below reaches the
            // test's log. A failed render is reported with EXPECT_TRUE, since a fatal ASSERT
            // cannot be used in a function that returns a value.
            CoutCapture log;
            EXPECT_TRUE(render_ad(advert, out, options)) << log.text().toStdString();
            output = log.text();
        }
        const R128 r128 = measure_r128(out);
        std::cout << "[ loudness ] " << what << ": " << r128.integrated << " LUFS, true peak "
                  << r128.true_peak << " dBTP\n";
        return out;
    }

    // Measures the encoded video and not the filter's output. The limiter holds samples to about
    // -2.5 dB, so a true peak of -1.5 leaves about 1 dB for peaks between samples and for changes
    // made by the AAC encoding.
    static void expect_levelled(const QString& video, double target) {
        const R128 r128 = measure_r128(video);
        EXPECT_NEAR(r128.integrated, target, 1.0);
        EXPECT_LE(r128.true_peak, -1.5);
    }

    // What the last call of rendered() printed, kept for tests that look for a message in it.
    QString output;
};

TEST_F(sound_render, the_offline_voice_in_a_platform_format_is_levelled_by_default) {
    Advert offline = advert();
    offline.voice = QString::fromLatin1(OFFLINE_VOICE);
    // The offline voice really speaks this text, so its length does not come from the durations
    // set in SetUp.
    offline.bullets = {"Удобни и леки обувки за всеки ден"};
    RenderOptions options = job_options();
    options.format = *find_format("square");
    offline.loudness = default_loudness(options.format);
    const QString video = rendered(offline, options, "offline voice, square, no music");
    expect_levelled(video, PLATFORM_LOUDNESS);
    // The measured level varies with the voice and is matched by shape; the target is fixed text.
    EXPECT_TRUE(output.contains(
        QRegularExpression(R"(\] сила на звука: -\d+\.\d LUFS, изравнявам до -14\.0 LUFS\.)")))
        << output.toStdString();
}

TEST_F(sound_render, the_bed_in_a_single_pass_is_levelled_to_the_asked_loudness) {
    Advert with_bed = advert();
    with_bed.music = true;
    // Differs from the platforms' -14, so a render that ignored the asked value would miss the 1
    // dB tolerance.
    with_bed.loudness = -16.0;
    RenderOptions options = job_options();
    options.single_pass = true;
    expect_levelled(rendered(with_bed, options, "stand-in voice, bed, single pass"), -16.0);
}

TEST_F(sound_render, the_own_music_steps_back_under_every_line_and_the_whole_is_levelled) {
    Advert own = advert();
    // The track lasts 2 s, less than the advert, so the loop is exercised along with the awkward
    // file name.
    own.music_file = files->filePath("песен, 'а' 100%.m4a");
    own.loudness = PLATFORM_LOUDNESS;
    const QString video = rendered(own, job_options(), "stand-in voice, own music");
    expect_levelled(video, PLATFORM_LOUDNESS);
    EXPECT_TRUE(
        output.contains("подготвям музиката от " + QDir::toNativeSeparators(own.music_file)))
        << output.toStdString();

    // The music as mixed: a line's middle against the middle of the silence after it, once the
    // music has faded in and before it fades out.
    // Where the lines stand is worked out from the padded clips as made, not asked of the planner.
    QList<double> padded;
    // Three clips: the hook, the single bullet and the call to action.
    for (int i = 0; i < 3; ++i) padded << get_duration(in_job(QStringLiteral("seg_%1.wav").arg(i)));
    const test_support::VoiceTimeline timeline = test_support::timeline_of(padded);
    const QString music = in_job("music.wav");
    // The music has to fill the advert exactly; its length is passed to FFmpeg with three
    // decimals, hence the tolerance of 1 ms.
    EXPECT_NEAR(get_duration(music), timeline.total, 0.001);
    // Stops before the last line, which has no next line to bound a pause and is followed by the
    // fade-out.
    for (int i = 0; i < 2; ++i) {
        const auto [start, end] = timeline.lines[i];
        const double middle = (start + end) / 2;
        const double pause = (end + timeline.lines[i + 1].first) / 2;
        // levels[0] is taken within the line and levels[1] in the pause, both in short windows
        // around the middle, away from the 0.2 s ramps as far as the pause allows.
        const QList<double> levels =
            loudness_db(music, {{middle - 0.1, middle + 0.1}, {pause - 0.05, pause + 0.05}});
        std::cout << "[ duck ] line " << i << ": " << levels[0]
                  << " dB, pause after it: " << levels[1] << " dB\n";
        // A full duck to 0.25 is 20*log10(4), about 12 dB. The 2 dB of slack covers a pause in
        // which the music has not quite returned to its full level.
        EXPECT_GE(levels[1] - levels[0], 10.0) << "line " << i;
    }
}
