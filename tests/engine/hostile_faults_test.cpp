// Every ffmpeg run of a whole job with music fails in turn, with the steps run one at a time and
// side by side: the job stops with that run's report and keeps what it made, or only loses the
// music.
#include "render/render.h"
#include "support/standin_job.h"
#include "support/test_support.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace ad_pipeline;
using namespace standin_job;
using test_support::CoutCapture;
using test_support::read_file;

namespace {

const QByteArray EARLIER_VIDEO = "an earlier video";

QString injected_error(const QString& name) {
    return QStringLiteral("подменен ffmpeg: извикването за %1 се проваля").arg(name);
}

QString made_by(const QStringList& cmd) { return QFileInfo(cmd.last()).fileName(); }

// One ffmpeg run of the job that succeeded step after step: its command and the progress output up
// to its end (which is the output up to its start, since a successful run writes nothing).
struct Call {
    QStringList cmd;
    QString log_before;
};

}  // namespace

class injected_failures : public StandInJob {
protected:
    void SetUp() override {
        StandInJob::SetUp();
        // Fails the run that makes the file named in ctl/fail with a recognisable message, after a
        // moment in which the runs beside it get to write; notes the job folder's names as every
        // other run starts and hands it to the real ffmpeg.
        test_support::write_script(
            base.filePath("bin"), "ffmpeg",
            QStringLiteral("ctl='%1'\n"
                           "for last; do :; done\n"
                           "name=${last##*/}\n"
                           "if [ \"$name\" = \"$(cat \"$ctl/fail\")\" ]; then\n"
                           "  sleep 0.5; echo \"%3\" >&2; exit 1\n"
                           "fi\n"
                           "ls -A '%2' > \"$ctl/before_$name\" 2>/dev/null\n"
                           "exec ffmpeg \"$@\"")
                .arg(ctl(), job_dir(), injected_error("$name")));
        init_settings(base.path());
        make_photo(base.filePath("снимка.jpg"));
    }

    QString ctl() const { return base.filePath("ctl"); }

    // A fresh start: no job folder, an earlier video at `out`.
    void prepare_run(const QString& fail, const QString& out) {
        QDir(job_dir()).removeRecursively();
        test_support::write_bytes(out, EARLIER_VIDEO);
        test_support::write_bytes(QDir(ctl()).filePath("fail"), fail.toUtf8() + '\n');
    }

    // The names the job folder held when the run that makes `name` started.
    QStringList names_before(const QString& name) const {
        QStringList names = QString::fromUtf8(read_file(QDir(ctl()).filePath("before_" + name)))
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        names.sort();
        return names;
    }

    // The job folder's files with their sizes.
    QMap<QString, qint64> sizes() const {
        QMap<QString, qint64> result;
        for (const QString& name : job_files()) result[name] = QFileInfo(in_job(name)).size();
        return result;
    }

    bool render(const QString& out, int max_encodes) {
        RenderOptions options = job_options();
        options.max_encodes = max_encodes;
        return render_ad({.hook = "Кука",
                          .cta = "Купи",
                          .images = {base.filePath("снимка.jpg")},
                          .voice = VOICE,
                          .music = true},
                         out, options);
    }
};

TEST_F(injected_failures, each_failing_run_stops_the_job_there_and_keeps_what_was_made) {
    const QString out = base.filePath("готови/реклама.mp4");

    // The whole job once, step after step, noting every ffmpeg run and what the job made.
    prepare_run({}, out);
    std::vector<Call> calls;
    {
        CoutCapture log;
        set_tool_observer([&](const ToolRun& run) {
            if (run.cmd.first() == FFMPEG_BIN()) calls.push_back({run.cmd, log.text()});
        });
        const bool ok = render(out, 1);
        set_tool_observer({});
        ASSERT_TRUE(ok) << log.text().toStdString();
    }
    QStringList made;
    for (const Call& call : calls) made << made_by(call.cmd);
    ASSERT_EQ(made,
              (QStringList{"seg_0.wav", "gap_0.wav", "seg_1.wav", "voice.wav", "comp_0.png",
                           "slide_0.mp4", "base.mp4", "chord_0.wav", "chord_1.wav", "chord_2.wav",
                           "chord_3.wav", "music_raw.wav", "music.wav", "final.mp4"}));
    const QMap<QString, qint64> finished_sizes = sizes();
    QMap<QString, QStringList> before;
    for (const QString& name : made) before[name] = names_before(name);

    // Three steps at a time overlap wherever the job allows, also on a machine of fewer cores;
    // every run fails in turn there. One at a time, a run of each kind of step fails.
    const QStringList one_at_a_time{"seg_1.wav", "comp_0.png", "chord_1.wav", "final.mp4"};
    for (const int max_encodes : {1, 3}) {
        for (const Call& failing : calls) {
            const QString name = made_by(failing.cmd);
            if (max_encodes == 1 && !one_at_a_time.contains(name)) continue;
            SCOPED_TRACE(std::to_string(max_encodes) + " at a time, failing " +
                         failing.cmd.join(' ').toStdString());
            const bool in_music_bed = name.startsWith("chord_") || name.startsWith("music");
            prepare_run(name, out);
            CoutCapture log;
            std::vector<ToolRun> runs;
            set_tool_observer([&](const ToolRun& run) {
                if (run.cmd.first() == FFMPEG_BIN()) runs.push_back(run);
            });
            const bool ok = render(out, max_encodes);
            set_tool_observer({});

            const QString report =
                "ГРЕШКА: " + failing.cmd.join(' ') + '\n' + injected_error(name) + "\n\n";
            if (in_music_bed) {
                // The music's own lines and the rest of the job, as one step after another.
                EXPECT_TRUE(ok);
                EXPECT_EQ(log.text(), failing.log_before + report +
                                          job_line("музиката се провали, продължавам без нея.\n") +
                                          job_line("Готово: " + out + '\n'));
                expect_advert(out);
                ASSERT_FALSE(runs.empty());
                EXPECT_EQ(made_by(runs.back().cmd), "final.mp4");
                EXPECT_FALSE(runs.back().cmd.contains("-filter_complex")) << "music mixed in";
            } else {
                EXPECT_FALSE(ok);
                EXPECT_EQ(read_file(out), EARLIER_VIDEO);
                // The lines of the steps before the failing one, as far as they had come, then
                // its report.
                ASSERT_TRUE(log.text().endsWith(report)) << log.text().toStdString();
                const QString lines_before = log.text().chopped(report.size());
                EXPECT_TRUE(failing.log_before.startsWith(lines_before) &&
                            (lines_before.isEmpty() || lines_before.endsWith('\n')))
                    << log.text().toStdString();
                if (max_encodes == 1) {
                    EXPECT_EQ(lines_before, failing.log_before);
                }
            }
            const auto failed_run = std::find_if(runs.begin(), runs.end(), [&](const ToolRun& run) {
                return made_by(run.cmd) == name;
            });
            ASSERT_NE(failed_run, runs.end());
            if (max_encodes == 1 && !in_music_bed) {
                // Exactly what stood when the failing run started; nothing ran after it.
                EXPECT_EQ(job_files(), before[name]);
                EXPECT_EQ(made_by(runs.back().cmd), name);
            }
            // Only whole files stay: each as large as the successful job made it.
            for (const QString& file : job_files())
                EXPECT_EQ(QFileInfo(in_job(file)).size(), finished_sizes.value(file, -1))
                    << file.toStdString();
            for (const ToolRun& run : runs) {
                // What finished before the failing run ended is kept; a run that started after it
                // was ended at once and its file removed, unless the failure only cost the music.
                if (run.finished < failed_run->finished) {
                    EXPECT_TRUE(QFile::exists(in_job(made_by(run.cmd))))
                        << made_by(run.cmd).toStdString();
                }
                // (Only in a narrow race here; the test after this one makes it happen.)
                if (run.started > failed_run->finished && !in_music_bed) {
                    EXPECT_FALSE(QFile::exists(in_job(made_by(run.cmd))))
                        << made_by(run.cmd).toStdString();
                }
            }
        }
    }
}

TEST_F(injected_failures, a_failure_ends_the_runs_beside_it_and_removes_what_they_were_writing) {
    // The slide clip writes a little and would then take a minute; the voice track, made beside
    // it, fails once it has written.
    test_support::write_script(base.filePath("bin"), "ffmpeg",
                               "for last; do :; done\n"
                               "case \"$last\" in\n"
                               "  slide_0.mp4) echo partial > slide_0.mp4; exec sleep 60;;\n"
                               "  voice.wav) while [ ! -e slide_0.mp4 ]; do sleep 0.05; done\n"
                               "    echo 'no voice today' >&2; exit 1;;\n"
                               "esac\n"
                               "exec ffmpeg \"$@\"");
    const QString out = base.filePath("готови/реклама.mp4");
    prepare_run({}, out);
    std::vector<QString> ended;
    set_tool_observer([&](const ToolRun& run) { ended.push_back(made_by(run.cmd)); });
    CoutCapture log;
    const bool ok = render(out, 3);
    set_tool_observer({});

    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.text().endsWith("voice.wav\nno voice today\n\n")) << log.text().toStdString();
    EXPECT_NE(std::find(ended.begin(), ended.end(), "slide_0.mp4"), ended.end());
    for (const char* name : {"slide_0.mp4", "base.mp4", "final.mp4"})
        EXPECT_FALSE(QFile::exists(in_job(name))) << name;
    EXPECT_EQ(read_file(out), EARLIER_VIDEO);
}

TEST_F(injected_failures, a_run_started_after_the_failure_ended_is_ended_and_its_file_removed) {
    // The pause fails at once, and the service takes a second for every line, so the second
    // line's padding begins well after that failure. Until it has begun, the failing run's thread
    // is held in the observer, so the job learns of the failure only then. The padding writes a
    // little and would then take half a minute.
    speech_standin::Knobs knobs = server->knobs();
    knobs.answer_delay_ms = 1000;
    server->set_knobs(knobs);
    test_support::write_script(base.filePath("bin"), "ffmpeg",
                               QStringLiteral("for last; do :; done\n"
                                              "case \"$last\" in\n"
                                              "  *gap_0.wav) echo 'no pause today' >&2; exit 1;;\n"
                                              "  *seg_1.wav) echo partial > \"$last\"\n"
                                              "    touch '%1/padding_started'; exec sleep 30;;\n"
                                              "esac\n"
                                              "exec ffmpeg \"$@\"")
                                   .arg(ctl()));
    const QString out = base.filePath("готови/реклама.mp4");
    prepare_run({}, out);
    std::vector<ToolRun> runs;
    set_tool_observer([&](const ToolRun& run) {
        if (made_by(run.cmd) == "gap_0.wav") {
            const auto since = std::chrono::steady_clock::now();
            while (!QFile::exists(QDir(ctl()).filePath("padding_started")) &&
                   std::chrono::steady_clock::now() - since < std::chrono::seconds(60))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        runs.push_back(run);
    });
    CoutCapture log;
    const bool ok = render(out, 8);
    set_tool_observer({});

    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.text().endsWith("gap_0.wav\nno pause today\n\n")) << log.text().toStdString();
    const auto made = [&](const char* name) {
        return std::find_if(runs.begin(), runs.end(),
                            [name](const ToolRun& run) { return made_by(run.cmd) == name; });
    };
    ASSERT_NE(made("gap_0.wav"), runs.end());
    ASSERT_NE(made("seg_1.wav"), runs.end()) << "the padding never ran";
    EXPECT_GT(made("seg_1.wav")->started, made("gap_0.wav")->finished);
    EXPECT_LT(made("seg_1.wav")->finished - made("seg_1.wav")->started, std::chrono::seconds(20))
        << "the padding was not ended";
    EXPECT_FALSE(QFile::exists(in_job("seg_1.wav")));
    EXPECT_EQ(read_file(out), EARLIER_VIDEO);
}
