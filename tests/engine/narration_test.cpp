/*
 * Checks the way from the lines of a job to its voice track: choosing speech engines, speaking or
 * reusing each line, then padding the clips and joining them with pauses. The audio tests run
 * FFmpeg and measure the files it leaves, while the argument tests only compare command lines. Job
 * tests drive JobVoice with scripted engines that share one list of calls, so the order in which
 * engines were asked can be compared as well as the clips, the log and the final voice. The
 * service tests talk to a server on the local machine. Progress and errors go to standard output,
 * which a capture object collects while it is alive.
 */
#include "steps/narration.h"

#include "speech/azure_speech.h"
#include "speech/edge_speech.h"
#include "speech/espeak_speech.h"
#include "speech/speech_engines.h"
#include "speech_standin.h"
#include "support/test_support.h"
#include "util/progress.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <tuple>
#include <vector>

using namespace ad_pipeline;
using test_support::probe_stream;

// The pad and pause lengths are spelled out as text here, so a change to GAP or to the padding
// fails this test even where the tests that measure audio would follow the constant.
TEST(narration, argument_vectors) {
    EXPECT_EQ(pad_audio_args(QStringLiteral("/j/seg_0_raw.mp3"), QStringLiteral("/j/seg_0.wav")),
              (QStringList{FFMPEG_BIN(), "-y", "-i", "/j/seg_0_raw.mp3", "-af", "apad=pad_dur=0.25",
                           "-ar", "44100", "-ac", "2", "/j/seg_0.wav"}));
    EXPECT_EQ(
        make_silence_args(GAP, QStringLiteral("/j/gap_0.wav")),
        (QStringList{FFMPEG_BIN(), "-y", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo:d=0.35",
                     "-ar", "44100", "-ac", "2", "/j/gap_0.wav"}));
}

// Compares the whole filter graph as text. N clips need N - 1 pauses, so concat joins 2N - 1
// pieces: five clips give n=9, and a single clip gives n=1 with no pause at all.
TEST(narration, the_voice_track_in_one_run_pads_every_clip_and_joins_them_with_pauses) {
    // One clip's part of the graph. A labelled filter output can be consumed only once, so asplit
    // makes two copies: [paddedN] is mapped to the clip's own file and [partN] goes into the join.
    // The single arg() call fills every %1 in the string.
    const auto padded = [](int i) {
        return QStringLiteral(
                   "[%1:a]apad=pad_dur=0.25,aformat=sample_rates=44100:channel_layouts="
                   "stereo,asplit=2[padded%1][part%1];")
            .arg(i);
    };
    // The pause that follows clip i. It is generated at 44100 Hz stereo, the format the clips are
    // brought to, because concat needs its pieces to agree.
    const auto gap = [](int i) {
        return QStringLiteral("anullsrc=r=44100:cl=stereo:d=0.35[gap%1];").arg(i);
    };
    // The clips go in as given: quotes, commas and "%" never reach the filter graph.
    const QString odd = QStringLiteral("/работа/_work_видео 'нова', -50% [1]/seg_0_raw.mp3");
    struct Case {
        const char* name;
        QStringList clips;
        QStringList expected;
    };
    // In the graph, the definition of pause i - 1 comes right after that of clip i, which is why
    // gap(0) stands behind padded(1). The concat inputs are then listed in playing order, clip and
    // pause by turns.
    const QList<Case> cases{
        {"one line",
         {odd},
         {FFMPEG_BIN(), "-y", "-i", odd, "-filter_complex",
          padded(0) + "[part0]concat=n=1:v=0:a=1[voice]", "-map", "[padded0]", "seg_0.wav", "-map",
          "[voice]", "voice.wav"}},
        {"five lines",
         {"/j/seg_0_raw.mp3", "/j/seg_1_raw.mp3", "/j/seg_2_raw.mp3", "/j/seg_3_raw.mp3",
          "/j/seg_4_raw.wav"},
         QStringList{FFMPEG_BIN(), "-y", "-i", "/j/seg_0_raw.mp3", "-i", "/j/seg_1_raw.mp3", "-i",
                     "/j/seg_2_raw.mp3", "-i", "/j/seg_3_raw.mp3", "-i", "/j/seg_4_raw.wav",
                     "-filter_complex",
                     padded(0) + padded(1) + gap(0) + padded(2) + gap(1) + padded(3) + gap(2) +
                         padded(4) + gap(3) +
                         "[part0][gap0][part1][gap1][part2][gap2][part3][gap3][part4]"
                         "concat=n=9:v=0:a=1[voice]"} +
             QStringList{"-map", "[padded0]", "seg_0.wav", "-map", "[padded1]", "seg_1.wav", "-map",
                         "[padded2]", "seg_2.wav", "-map", "[padded3]", "seg_3.wav", "-map",
                         "[padded4]", "seg_4.wav", "-map", "[voice]", "voice.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList names;
        // The output names are relative, unlike the clip paths, and there must be one for each
        // clip, since every padded copy is mapped to a file of its own.
        for (qsizetype i = 0; i < c.clips.size(); ++i) names << QStringLiteral("seg_%1.wav").arg(i);
        EXPECT_EQ(voice_track_args(c.clips, names, "voice.wav"), c.expected);
    }
}

// Holds make_voice_track to the result of pad_audio, make_silence and concat_files. Both ways must
// give identical samples, so a change to padding, pauses or resampling in one of them has to be
// made in the other too.
TEST(narration, the_voice_track_in_one_run_has_the_samples_of_the_one_made_step_by_step) {
    // Clips as the voices give them: the online services' MP3 at 24 kHz and the offline voice's
    // WAV at 22.05 kHz, mono; a folder whose name FFmpeg's filters would misread.
    QTemporaryDir dir;
    const QString job = dir.filePath(QStringLiteral("_work_видео 'нова', -50%"));
    ASSERT_TRUE(QDir().mkpath(job));
    QStringList clips;
    // The lengths, rates and formats differ so that each clip has to be converted on its own terms
    // rather than by settings taken from the first one.
    for (const auto& [seconds, rate, suffix] :
         {std::tuple{"2.93", "24000", "mp3"}, std::tuple{"1.37", "24000", "mp3"},
          std::tuple{"2.111", "22050", "wav"}}) {
        // The size is read before the append, so the names count from 0. The tone below reads it
        // after the append and gets 400, 500 and 600 Hz; with different tones, clips joined in the
        // wrong order would show up as differing samples.
        clips << QDir(job).filePath(QStringLiteral("seg_%1_raw.%2").arg(clips.size()).arg(suffix));
        test_support::ffmpeg({"-f", "lavfi", "-i",
                              QStringLiteral("sine=frequency=%1:duration=%2")
                                  .arg(300 + 100 * clips.size())
                                  .arg(seconds),
                              "-ar", rate, "-ac", "1", clips.last()});
    }
    // Step by step: each padded, the pauses, the join.
    const QString steps = dir.filePath("стъпки");
    QDir().mkpath(steps);
    QStringList parts;
    // The pause goes in before each clip but the first, which gives seg_0, gap_0, seg_1, gap_1,
    // seg_2. The list holds bare names because concat_files gets the folder separately.
    for (qsizetype i = 0; i < clips.size(); ++i) {
        if (i > 0) {
            parts << QStringLiteral("gap_%1.wav").arg(i - 1);
            ASSERT_TRUE(make_silence(GAP, QDir(steps).filePath(parts.last())));
        }
        parts << QStringLiteral("seg_%1.wav").arg(i);
        ASSERT_TRUE(pad_audio(clips[i], QDir(steps).filePath(parts.last())));
    }
    ASSERT_TRUE(concat_files(parts, "voice.wav", steps));

    // These names match those of the step-by-step run, so the loop below can compare the two
    // folders file by file.
    const QStringList padded{"seg_0.wav", "seg_1.wav", "seg_2.wav"};
    ASSERT_TRUE(make_voice_track(clips, padded, "voice.wav", job));
    for (const QString& name : padded + QStringList{"voice.wav"}) {
        SCOPED_TRACE(name.toStdString());
        const QString one_run = QDir(job).filePath(name);
        const QString step_by_step = QDir(steps).filePath(name);
        EXPECT_EQ(probe_stream(one_run, "a", "sample_rate"), "44100");
        EXPECT_EQ(probe_stream(one_run, "a", "channels"), "2");
        EXPECT_EQ(probe_stream(one_run, "a", "codec_name"), "pcm_s16le");
        const QByteArray samples = test_support::pcm_samples(one_run);
        // One second of 16-bit stereo at 44100 Hz is 44100 * 4 = 176400 bytes. The shortest file
        // here lasts about 1.37 + 0.25 = 1.62 s, so the bound holds for all four and keeps two
        // empty results from passing as equal.
        EXPECT_GT(samples.size(), 44100 * 4);
        EXPECT_EQ(test_support::largest_sample_difference(samples,
                                                          test_support::pcm_samples(step_by_step)),
                  0);
        // Measured from its header, a clip is as long as ffprobe tells to the last digit.
        EXPECT_EQ(get_wav_duration(one_run), get_duration(step_by_step));
    }
}

// The source is mono at 22050 Hz, so both the rate and the channel count have to be changed by
// pad_audio for the checks to pass. The expected length is 1.5 + 0.25 = 1.75 s.
TEST(narration, padding_makes_a_stereo_44k_clip_a_quarter_second_longer) {
    QTemporaryDir dir;
    const QString mp3 = dir.filePath(QStringLiteral("реплика 0.mp3"));
    test_support::ffmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=1.5", "-ar", "22050", "-ac", "1", mp3});
    const QString wav = dir.filePath(QStringLiteral("реплика 0.wav"));
    ASSERT_TRUE(pad_audio(mp3, wav));
    EXPECT_EQ(probe_stream(wav, "a", "sample_rate"), QStringLiteral("44100"));
    EXPECT_EQ(probe_stream(wav, "a", "channels"), QStringLiteral("2"));
    EXPECT_EQ(probe_stream(wav, "a", "codec_name"), QStringLiteral("pcm_s16le"));
    // The source tone lasts 1.5 s; the MP3's own container length is only an estimate.
    EXPECT_NEAR(get_duration(wav), 1.5 + TAIL_PAD, 0.01);
}

TEST(narration, silence_lasts_as_asked) {
    QTemporaryDir dir;
    // The spaces, quotes and dollar sign would be altered if the path ever went through a shell,
    // so the file turns up under this name only when the arguments are passed on as they are.
    const QString wav = dir.filePath(QStringLiteral("-gap 'x' $y.wav"));
    ASSERT_TRUE(make_silence(GAP, wav));
    // At 44100 Hz, 0.35 s is exactly 15435 samples, so the tolerance can be much tighter than for
    // a clip decoded from MP3.
    EXPECT_NEAR(get_duration(wav), 0.35, 0.001);
    EXPECT_EQ(probe_stream(wav, "a", "sample_rate"), QStringLiteral("44100"));
    EXPECT_EQ(probe_stream(wav, "a", "channels"), QStringLiteral("2"));
}

// On failure pad_audio writes the complete command on the first line and FFmpeg's own message
// after it. The expected command is built with pad_audio_args, so this test does not depend on the
// exact arguments.
TEST(narration, a_failing_pad_reports_and_returns_false) {
    QTemporaryDir dir;
    test_support::CoutCapture out;
    const QString missing = dir.filePath(QStringLiteral("няма.mp3"));
    EXPECT_FALSE(pad_audio(missing, dir.filePath(QStringLiteral("x.wav"))));
    const QStringList lines = out.text().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.first(), QStringLiteral("ГРЕШКА: ") +
                                 pad_audio_args(missing, dir.filePath("x.wav")).join(' '));
    EXPECT_TRUE(out.text().contains(QStringLiteral("No such file or directory")))
        << out.text().toStdString();
}

namespace {

// An engine that answers from a script, one answer per call (then success), and notes what it
// was asked. A line it speaks has one word, its own name, at 0.5 s.
class ScriptedEngine : public SpeechEngine {
public:
    // The list of calls is held by reference and must outlive the engine. The answers are taken by
    // value, so using them up leaves the table of cases untouched.
    ScriptedEngine(QString name, QString suffix, QList<std::optional<SpeechError>> answers,
                   QStringList& heard)
        : m_name(std::move(name)),
          m_suffix(std::move(suffix)),
          m_answers(std::move(answers)),
          m_heard(heard) {}

    QString audio_suffix() const override { return m_suffix; }

    // Engine, voice and text all take part, so the same text spoken by another engine or in
    // another voice has a different identity. The cache tests rely on this to keep the two
    // engines' clips apart.
    QByteArray request_identity(const QString& text, const QString& voice) const override {
        return (m_name + ": " + voice + ": " + text).toUtf8();
    }

    // Notes the call before looking up the answer, so failed attempts appear in the list too. Only
    // a success writes the file and appends a word; after a failure both are left as they were.
    std::optional<SpeechError> synthesize(const QString& text, const QString& voice,
                                          const QString& out_path,
                                          QList<WordTiming>& words) override {
        m_heard << m_name + ": " + voice + ": " + text;
        // An empty optional in the script means success, as does a script that has run out.
        // {nullopt, nullopt, UNREACHABLE} therefore speaks two lines, fails the third and would
        // speak a fourth.
        const std::optional<SpeechError> answer =
            m_answers.isEmpty() ? std::nullopt : m_answers.takeFirst();
        if (!answer) {
            QFile file(out_path);
            // EXPECT is needed here because ASSERT leaves the function with a plain return, which
            // does not compile in one that returns a value.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write((m_name + ": " + text).toUtf8());
            // The word is the engine's name, which lets a test tell from a clip alone who spoke
            // it.
            words.append({0.5, 0.2, m_name});
        }
        return answer;
    }

private:
    QString m_name;
    QString m_suffix;
    QList<std::optional<SpeechError>> m_answers;
    // Engines of one job are given the same list, so it also records the order of calls between
    // them.
    QStringList& m_heard;
};

const QString KALINA = "bg-BG-KalinaNeural";
// The flag separates a service that could not be reached, where another engine may take over, from
// one that answered with a refusal, which ends the job.
const SpeechError UNREACHABLE{"няма връзка", true};
const SpeechError REFUSED{"отказ", false};

// Lines "0", "1" and "2" of a job working in `dir`.
QList<VoiceLine> three_lines(const QTemporaryDir& dir) {
    QList<VoiceLine> lines;
    // The paths carry no suffix, since the engine that will speak is not known yet. The same line
    // becomes seg_0_raw.mp3 or seg_0_raw.wav depending on who speaks it.
    for (int line = 0; line < 3; ++line)
        lines.append({QString::number(line), dir.filePath(QStringLiteral("seg_%1_raw").arg(line))});
    return lines;
}

}  // namespace

// Spoken::Unreachable comes back only when the error has its flag set and the caller allows a
// handover. Nothing is written then, so a job that goes on with another engine does not report an
// error first. In every other failure tts_segment writes the one line itself and returns
// Spoken::No.
TEST(narration, a_speech_failure_is_one_line_unless_another_engine_may_take_over) {
    struct Case {
        const char* name;
        std::optional<SpeechError> answer;
        bool may_hand_over;
        Spoken spoken;
        QString written;
    };
    const Case cases[] = {
        {"spoken", std::nullopt, true, Spoken::Yes, ""},
        {"refused", REFUSED, true, Spoken::No, "ГРЕШКА при озвучаване: отказ\n"},
        {"unreachable, another engine follows", UNREACHABLE, true, Spoken::Unreachable, ""},
        {"unreachable, nothing follows", UNREACHABLE, false, Spoken::No,
         "ГРЕШКА при озвучаване: няма връзка\n"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList heard;
        ScriptedEngine engine("онлайн", "mp3", {c.answer}, heard);
        test_support::CoutCapture log;
        QList<WordTiming> words;
        EXPECT_EQ(
            tts_segment(engine, "Текст", dir.filePath("a.mp3"), "глас", words, c.may_hand_over),
            c.spoken);
        EXPECT_EQ(log.text(), c.written);
        EXPECT_EQ(words.size(), c.spoken == Spoken::Yes ? 1 : 0);
        EXPECT_EQ(heard, QStringList({"онлайн: глас: Текст"}));
    }
}

TEST(narration, only_the_first_line_may_move_the_job_to_the_next_engine) {
    struct Case {
        const char* name;
        // Fewer answers than lines are enough, as the engine succeeds once they run out.
        QList<std::optional<SpeechError>> online;  // the online engine's answers, line by line
        QList<std::optional<SpeechError>> offline;
        bool fallback;      // the offline engine follows the online one
        QStringList paths;  // what each line returned and whose word came with it, "-" for nothing
        QStringList heard;
        QString log;
        QString voice;  // of the job at the end
    };
    const Case cases[] = {
        {"online answers",
         {},
         {},
         true,
         {"seg_0_raw.mp3 онлайн", "seg_1_raw.mp3 онлайн", "seg_2_raw.mp3 онлайн"},
         {"онлайн: bg-BG-KalinaNeural: 0", "онлайн: bg-BG-KalinaNeural: 1",
          "онлайн: bg-BG-KalinaNeural: 2"},
         "",
         "bg-BG-KalinaNeural"},
        {"unreachable on line 0",
         {UNREACHABLE},
         {},
         true,
         {"seg_0_raw.wav офлайн", "seg_1_raw.wav офлайн", "seg_2_raw.wav офлайн"},
         {"онлайн: bg-BG-KalinaNeural: 0", "офлайн: espeak-ng:bg: 0", "офлайн: espeak-ng:bg: 1",
          "офлайн: espeak-ng:bg: 2"},
         "преминавам към офлайн гласа\n",
         "espeak-ng:bg"},
        {"unreachable on line 2",
         {std::nullopt, std::nullopt, UNREACHABLE},
         {},
         true,
         {"seg_0_raw.mp3 онлайн", "seg_1_raw.mp3 онлайн", "-"},
         {"онлайн: bg-BG-KalinaNeural: 0", "онлайн: bg-BG-KalinaNeural: 1",
          "онлайн: bg-BG-KalinaNeural: 2"},
         "ГРЕШКА при озвучаване: няма връзка\n",
         "bg-BG-KalinaNeural"},
        {"refused on line 0",
         {REFUSED},
         {},
         true,
         {"-"},
         {"онлайн: bg-BG-KalinaNeural: 0"},
         "ГРЕШКА при озвучаване: отказ\n",
         "bg-BG-KalinaNeural"},
        {"unreachable on line 0 without fallback",
         {UNREACHABLE},
         {},
         false,
         {"-"},
         {"онлайн: bg-BG-KalinaNeural: 0"},
         "ГРЕШКА при озвучаване: няма връзка\n",
         "bg-BG-KalinaNeural"},
        {"the offline engine fails as well",
         {UNREACHABLE},
         {REFUSED},
         true,
         {"-"},
         {"онлайн: bg-BG-KalinaNeural: 0", "офлайн: espeak-ng:bg: 0"},
         "преминавам към офлайн гласа\nГРЕШКА при озвучаване: отказ\n",
         "espeak-ng:bg"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList heard;
        std::vector<SpeechChoice> choices;
        choices.push_back({"bg-BG-KalinaNeural",
                           std::make_unique<ScriptedEngine>("онлайн", "mp3", c.online, heard),
                           {}});
        if (c.fallback) {
            // The third field is the notice that JobVoice writes when it moves on to this choice.
            // The first choice has none because nothing comes before it.
            choices.push_back({"espeak-ng:bg",
                               std::make_unique<ScriptedEngine>("офлайн", "wav", c.offline, heard),
                               "преминавам към офлайн гласа"});
        }
        test_support::CoutCapture log;
        JobVoice voice(std::move(choices), three_lines(dir),
                       [](const QString& line) { write_progress(line); });
        QStringList paths;
        for (int line = 0; line < 3 && (paths.isEmpty() || paths.last() != "-"); ++line) {
            // A clip without words would still be handled, since value(0) gives an empty word for
            // an empty list.
            const std::optional<SpokenClip> clip = voice.speak(line);
            paths << (clip ? QFileInfo(clip->path).fileName() + " " + clip->words.value(0).text
                           : "-");
        }
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(log.text(), c.log);
        EXPECT_EQ(voice.voice(), c.voice);
    }
}

// With a cache, the engine is settled by the first line the cache lacks, before any clip is handed
// out. If that line moves the job to the offline voice, clips kept for the online voice no longer
// count, because the result would mix two voices. The count of lines taken from the cache is
// written only when it is above zero and the job has not failed.
TEST(narration, kept_lines_are_taken_and_the_first_line_not_kept_settles_the_engine) {
    struct Case {
        const char* name;
        QList<int> kept_online;  // lines the cache holds for the online engine
        QList<int> kept_offline;
        QList<std::optional<SpeechError>> online;  // the online engine's answers, line by line
        QStringList paths;  // what each line returned and whose word came with it, "-" for nothing
        QStringList heard;
        QString log;
        QString voice;  // of the job at the end
    };
    const QString offline = "espeak-ng:bg";
    const Case cases[] = {
        {"every line kept",
         {0, 1, 2},
         {},
         {},
         {"seg_0_raw.mp3 кеш", "seg_1_raw.mp3 кеш", "seg_2_raw.mp3 кеш"},
         {},
         "3 от 3 реплики са взети от кеша.\n",
         KALINA},
        {"one line not kept",
         {0, 2},
         {},
         {},
         {"seg_0_raw.mp3 кеш", "seg_1_raw.mp3 онлайн", "seg_2_raw.mp3 кеш"},
         {"онлайн: bg-BG-KalinaNeural: 1"},
         "2 от 3 реплики са взети от кеша.\n",
         KALINA},
        {"the service is down for the line not kept",
         {0, 2},
         {},
         {UNREACHABLE},
         {"seg_0_raw.wav офлайн", "seg_1_raw.wav офлайн", "seg_2_raw.wav офлайн"},
         {"онлайн: bg-BG-KalinaNeural: 1", "офлайн: espeak-ng:bg: 0", "офлайн: espeak-ng:bg: 1",
          "офлайн: espeak-ng:bg: 2"},
         "преминавам към офлайн гласа\n",
         offline},
        {"the offline voice's kept lines are not the neural voice's",
         {},
         {0, 1, 2},
         {},
         {"seg_0_raw.mp3 онлайн", "seg_1_raw.mp3 онлайн", "seg_2_raw.mp3 онлайн"},
         {"онлайн: bg-BG-KalinaNeural: 0", "онлайн: bg-BG-KalinaNeural: 1",
          "онлайн: bg-BG-KalinaNeural: 2"},
         "",
         KALINA},
        {"after the fallback the offline voice's kept lines count",
         {0},
         {1, 2},
         {UNREACHABLE},
         {"seg_0_raw.wav офлайн", "seg_1_raw.wav кеш", "seg_2_raw.wav кеш"},
         {"онлайн: bg-BG-KalinaNeural: 1", "офлайн: espeak-ng:bg: 0"},
         "преминавам към офлайн гласа\n2 от 3 реплики са взети от кеша.\n",
         offline},
        {"the line not kept is refused",
         {0, 1},
         {},
         {REFUSED},
         {"-"},
         {"онлайн: bg-BG-KalinaNeural: 2"},
         "ГРЕШКА при озвучаване: отказ\n",
         KALINA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, otherwise clips kept by one case would be found by
        // the next.
        QTemporaryDir dir;
        const CacheSettings settings{dir.filePath("кеш"), CACHE_MAX_BYTES};
        QStringList heard;
        // Builds new engines at each call, because a JobVoice takes its choices over and the
        // second job below needs its own set.
        const auto choices = [&heard](QList<std::optional<SpeechError>> online) {
            std::vector<SpeechChoice> list;
            list.push_back(
                {KALINA, std::make_unique<ScriptedEngine>("онлайн", "mp3", online, heard), {}});
            list.push_back({"espeak-ng:bg",
                            std::make_unique<ScriptedEngine>(
                                "офлайн", "wav", QList<std::optional<SpeechError>>{}, heard),
                            "преминавам към офлайн гласа"});
            return list;
        };
        {
            // Fills the cache in a scope of its own, so this object is gone before the job opens
            // another cache on the same folder.
            JobCache seed(settings, [](const QString&) {});
            for (const auto& [engine, suffix, voice, lines] :
                 {std::tuple{"онлайн", "mp3", KALINA, c.kept_online},
                  std::tuple{"офлайн", "wav", offline, c.kept_offline}}) {
                // The engine needs a list to refer to, though it is never asked to speak. It
                // exists so that line_key can work out the key the job will look up later.
                QStringList nobody;
                const ScriptedEngine keeper(engine, suffix, {}, nobody);
                // The audio bytes "kept" and the word "кеш" are things no scripted engine
                // produces, so a clip from the cache cannot be mistaken for a spoken one.
                for (const int line : lines)
                    seed.keep(Shelf::Speech, line_key(keeper, QString::number(line), voice),
                              line_payload({suffix, "kept", {{0.1, 0.2, "кеш"}}}));
            }
        }

        test_support::CoutCapture log;
        // The cache and the job write through the same function, so the captured log shows their
        // lines in the order they were written.
        JobCache cache(settings, [](const QString& line) { write_progress(line); });
        JobVoice voice(
            choices(c.online), three_lines(dir), [](const QString& line) { write_progress(line); },
            &cache);
        QStringList paths;
        for (int line = 0; line < 3 && (paths.isEmpty() || paths.last() != "-"); ++line) {
            const std::optional<SpokenClip> clip = voice.speak(line);
            paths << (clip ? QFileInfo(clip->path).fileName() + " " + clip->words.value(0).text
                           : "-");
            if (clip && clip->words.value(0).text == "кеш") {
                // Taking a line from the cache must also put its audio at the path the job names,
                // not only return the word timings.
                EXPECT_EQ(test_support::read_file(clip->path), "kept");
            }
        }
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(log.text(), c.log);
        EXPECT_EQ(voice.voice(), c.voice);
        if (paths.contains("-")) {
            EXPECT_EQ(voice.failed_line(), 2);
            continue;
        }
        // After a fallback the new clips are kept for the offline voice. A second job starts with
        // the online engine again, which would now answer and be asked for the lines it lacks, so
        // the check below would not hold.
        if (c.voice != KALINA) continue;
        // Every line the job spoke was kept: the same job again asks no engine.
        heard.clear();
        JobVoice again(
            choices({}), three_lines(dir), [](const QString&) {}, &cache);
        for (int line = 0; line < 3; ++line) EXPECT_TRUE(again.speak(line).has_value());
        EXPECT_EQ(heard, QStringList()) << "asked again";
    }
}

// A key puts the key-based service in front of the free one with the same voice. The fallback flag
// governs only the offline engine: with a key and no fallback, the free service still follows.
// When the offline voice itself is chosen, it stands alone whatever the key and the flag say.
TEST(narration, the_voice_and_the_key_decide_the_engines_and_their_order) {
    // Which engine a choice holds, by the service it reaches.
    const auto service = [](const SpeechEngine& engine) {
        if (dynamic_cast<const AzureSpeech*>(&engine)) return QString("key-based");
        if (dynamic_cast<const EdgeSpeech*>(&engine)) return QString("free");
        return QString("offline");
    };
    const QString to_free =
        "Внимание: официалната гласова услуга е недостъпна — използвам безплатната.";
    const QString to_offline =
        "Внимание: гласовата услуга е недостъпна — използвам офлайн гласа (eSpeak NG).";
    struct Case {
        const char* voice;
        bool key;
        bool fallback;
        QStringList engines;  // service, voice and audio suffix of each choice, in order
        QStringList notices;  // the notice of every choice after the first
    };
    const Case cases[] = {
        {"bg-BG-BorislavNeural",
         false,
         true,
         {"free bg-BG-BorislavNeural mp3", "offline espeak-ng:bg wav"},
         {to_offline}},
        {"bg-BG-KalinaNeural", false, false, {"free bg-BG-KalinaNeural mp3"}, {}},
        {"bg-BG-KalinaNeural",
         true,
         true,
         {"key-based bg-BG-KalinaNeural mp3", "free bg-BG-KalinaNeural mp3",
          "offline espeak-ng:bg wav"},
         {to_free, to_offline}},
        {"bg-BG-BorislavNeural",
         true,
         false,
         {"key-based bg-BG-BorislavNeural mp3", "free bg-BG-BorislavNeural mp3"},
         {to_free}},
        {"espeak-ng:bg", true, true, {"offline espeak-ng:bg wav"}, {}},
        {"espeak-ng:bg", false, false, {"offline espeak-ng:bg wav"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.voice) + (c.key ? " with a key" : "") +
                     (c.fallback ? " with fallback" : ""));
        SpeechSettings settings;
        if (c.key) settings.azure.key = "5f3c9a1e7b2d4c6e8f0a1b2c3d4e5f60";
        const std::vector<SpeechChoice> choices = speech_engines_for(c.voice, settings, c.fallback);
        QStringList engines;
        QStringList notices;
        for (const SpeechChoice& choice : choices) {
            engines << service(*choice.engine) + " " + choice.voice + " " +
                           choice.engine->audio_suffix();
            // Comparing addresses picks out the first choice only because the loop variable is a
            // reference to the element; with a copy, the first notice would be listed too.
            if (&choice != &choices.front()) notices << choice.fallback_notice;
        }
        EXPECT_EQ(engines, c.engines);
        EXPECT_EQ(notices, c.notices);
        EXPECT_TRUE(choices.front().fallback_notice.isEmpty());
    }
}

// Uses the engines that speech_engines_for builds, against local addresses. An address where
// nobody listens sends the job on to the next choice, while an answer of any kind, even a refusal,
// ends the search.
TEST(narration, a_job_with_a_key_goes_down_the_services_only_while_they_cannot_be_reached) {
    speech_standin::SpeechStandIn server;
    ASSERT_TRUE(server.start());
    // Listening without naming a port makes the system pick a free one. The listener is destroyed
    // when the lambda returns, so connections to that port are then refused at once.
    const QString closed = [] {
        QTcpServer listener;
        listener.listen(QHostAddress::LocalHost);
        return QStringLiteral("127.0.0.1:%1").arg(listener.serverPort());
    }();
    const QString key_based = "Гласова услуга: официалната, с ключ (127.0.0.1)";
    const QString to_free =
        "Внимание: официалната гласова услуга е недостъпна — използвам безплатната.";
    const QString to_offline =
        "Внимание: гласовата услуга е недостъпна — използвам офлайн гласа (eSpeak NG).";
    struct Case {
        const char* name;
        bool key_based_listens;
        bool free_listens;
        speech_standin::Fault fault;
        QStringList log;  // the lines written for line 0
        QString spoken;   // the file of line 0; empty: not spoken
        QString voice;    // of the job
    };
    const Case cases[] = {
        {"the key-based service answers",
         true,
         true,
         speech_standin::Fault::None,
         {key_based},
         "seg_0_raw.mp3",
         KALINA},
        {"the key-based service cannot be reached",
         false,
         true,
         speech_standin::Fault::None,
         {to_free, "Гласова услуга: профил A (127.0.0.1)"},
         "seg_0_raw.mp3",
         KALINA},
        {"no service can be reached",
         false,
         false,
         speech_standin::Fault::None,
         {to_free, to_offline},
         "seg_0_raw.wav",
         "espeak-ng:bg"},
        // A refused key is an answer: the job stops there and says what to fix.
        {"the key refused",
         true,
         true,
         speech_standin::Fault::Unauthorized401,
         {"ГРЕШКА при озвучаване: официалната гласова услуга не прие заявката (401 Unauthorized): "
          "ключът или регионът са грешни; проверете ги в „Ключ за гласовата услуга…“ или в "
          "LUMERIO_AZURE_SPEECH_KEY и LUMERIO_AZURE_SPEECH_REGION"},
         "",
         KALINA},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        speech_standin::Knobs knobs;
        knobs.fault = c.fault;
        // One server serves all the cases, so its fault and its counters have to be set anew for
        // each; otherwise the number of posts checked at the end would add up.
        server.set_knobs(knobs);
        server.reset_counters();
        // Short limits keep the cases with unreachable services quick, as any waiting and retrying
        // takes milliseconds.
        const SpeechTimeouts fast{.connect_ms = 1000,
                                  .inactivity_ms = 1000,
                                  .line_ms = 5000,
                                  .retry_delay_ms = 20,
                                  .backoff_ms = 20};
        // Declared before the settings and the job because the settings only point to it. A new
        // one for each case keeps whatever one case leaves there from affecting the next.
        SpeechMemory memory;
        SpeechSettings settings;
        settings.online = {
            c.free_listens ? server.url() : "ws://" + closed + "/speech", fast, {}, &memory};
        settings.azure.key = "5f3c9a1e7b2d4c6e8f0a1b2c3d4e5f60";
        settings.azure.base_url =
            c.key_based_listens ? server.azure_url() : "http://" + closed + "/cognitiveservices/v1";
        settings.azure.timeouts = fast;
        test_support::CoutCapture log;
        JobVoice voice(speech_engines_for(KALINA, settings, true),
                       {{"Кука", dir.filePath("seg_0_raw")}},
                       [](const QString& line) { write_progress(line); });
        const std::optional<SpokenClip> spoken = voice.speak(0);
        // An empty name stands for a line that was not spoken, which lets one comparison cover
        // success and failure.
        EXPECT_EQ(spoken ? QFileInfo(spoken->path).fileName() : QString(), c.spoken);
        // Only the key-based service tells no word timings.
        if (spoken) {
            EXPECT_EQ(spoken->words.isEmpty(), c.key_based_listens);
        }
        EXPECT_EQ(log.text().split('\n', Qt::SkipEmptyParts), c.log);
        EXPECT_EQ(voice.voice(), c.voice);
        // The refused key also gives exactly one post, so a 401 is not tried again. When the
        // key-based address is closed, the count shows that no post reached the server by another
        // way.
        EXPECT_EQ(server.counters().posts.size(), c.key_based_listens ? 1 : 0);
    }
}

// The settings are a snapshot: they keep their values after the variables are gone. The spaces
// around the key are trimmed, as happens easily when a key is pasted.
TEST(narration, the_environment_sets_the_services_once_at_start) {
    const QList<QPair<const char*, const char*>> variables{
        {"LUMERIO_SPEECH_URL", "ws://127.0.0.1:8765/speech"},
        {"LUMERIO_AZURE_SPEECH_KEY", " 5f3c9a1e7b2d4c6e8f0a1b2c3d4e5f60 "},
        {"LUMERIO_AZURE_SPEECH_REGION", "northeurope"},
        {"LUMERIO_AZURE_SPEECH_URL", "http://127.0.0.1:8765/cognitiveservices/v1"},
    };
    for (const auto& [name, value] : variables) qputenv(name, value);
    const SpeechSettings settings = speech_settings_from_environment();
    // The variables belong to the whole process, so they are removed before the checks and cannot
    // leak into later tests or into the second reading below.
    for (const auto& entry : variables) qunsetenv(entry.first);
    EXPECT_EQ(settings.online.base_url, "ws://127.0.0.1:8765/speech");
    EXPECT_EQ(settings.azure.key, "5f3c9a1e7b2d4c6e8f0a1b2c3d4e5f60");
    EXPECT_EQ(settings.azure.region, "northeurope");
    EXPECT_EQ(settings.azure.base_url, "http://127.0.0.1:8765/cognitiveservices/v1");
    // The function reads the environment again at each call, so with the variable removed the key
    // comes back empty.
    EXPECT_TRUE(speech_settings_from_environment().azure.key.isEmpty());
}

// One EdgeSpeech object serves calls from the main thread and from a worker, so it must not depend
// on the thread that created it or on a running event loop there.
TEST(narration, the_online_voice_speaks_from_any_thread_and_reports_failures_in_one_line) {
    speech_standin::SpeechStandIn server;
    ASSERT_TRUE(server.start());
    SpeechSettings settings;
    settings.online.base_url = server.url();
    EdgeSpeech speech(settings.online);
    QTemporaryDir dir;
    const QString out = dir.filePath("seg_0_raw.mp3");
    {
        test_support::CoutCapture log;
        QList<WordTiming> words;
        EXPECT_EQ(tts_segment(speech, "Купи сега!", out, "bg-BG-BorislavNeural", words),
                  Spoken::Yes);
        EXPECT_FALSE(log.text().contains("ГРЕШКА"));
    }
    EXPECT_GT(QFile(out).size(), 0);

    // A worker thread with no event loop of its own.
    Spoken spoken = Spoken::No;
    // The worker only stores its result. It is read after join(), so there is no race on the
    // variable and the check runs on the main thread.
    std::thread worker([&] {
        QList<WordTiming> words;
        spoken =
            tts_segment(speech, "От нишка", dir.filePath("t.mp3"), "bg-BG-KalinaNeural", words);
    });
    worker.join();
    EXPECT_EQ(spoken, Spoken::Yes);
    // The text the server received is compared too, which shows that the Cyrillic letters arrive
    // unchanged.
    EXPECT_EQ(server.counters().requests.last().text, "От нишка");

    test_support::CoutCapture log;
    QList<WordTiming> words;
    // A handover is allowed here, yet the result is Spoken::No and the error is written: the
    // service was reached and refused the voice, so another engine is not called for.
    EXPECT_EQ(
        tts_segment(speech, "Текст", dir.filePath("x.mp3"), "bg-BG-NobodyNeural", words, true),
        Spoken::No);
    EXPECT_EQ(log.text(),
              "ГРЕШКА при озвучаване: гласовата услуга отказа заявката: Unsupported voice "
              "bg-BG-NobodyNeural.\n");
}
