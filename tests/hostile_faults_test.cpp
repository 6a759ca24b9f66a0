// Every ffmpeg run of a whole job with music fails in turn: the job stops with that run's report
// and keeps what it made, or only loses the music.
#include "render.h"
#include "settings.h"
#include "standin_job.h"
#include "test_support.h"
#include "tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <vector>

using namespace ad_pipeline;
using namespace standin_job;
using test_support::CoutCapture;
using test_support::read_file;

namespace {

const QByteArray EARLIER_VIDEO = "an earlier video";

QString injected_error(const QString& call) {
    return QStringLiteral("подменен ffmpeg: извикване %1 се проваля").arg(call);
}

// One ffmpeg run of the job that succeeded: its command and the progress output up to its end
// (which is the output up to its start, since a successful run writes nothing).
struct Call {
    QStringList cmd;
    QString log_before;
};

}  // namespace

class injected_failures : public StandInJob {
protected:
    void SetUp() override {
        StandInJob::SetUp();
        // Counts its calls, notes the job folder's names as each call starts, and fails the call
        // whose number is in fail_at with a recognisable message; the rest go to the real ffmpeg.
        test_support::write_script(
            base.filePath("bin"), "ffmpeg",
            QStringLiteral("ctl='%1'\n"
                           "n=$(($(cat \"$ctl/count\") + 1)); echo \"$n\" > \"$ctl/count\"\n"
                           "ls -A '%2' > \"$ctl/before_$n\" 2>/dev/null\n"
                           "if [ \"$n\" = \"$(cat \"$ctl/fail_at\")\" ]; then\n"
                           "  echo \"%3\" >&2; exit 1\n"
                           "fi\n"
                           "exec ffmpeg \"$@\"")
                .arg(ctl(), job_dir(), injected_error("$n")));
        init_settings(base.path());
        make_photo(base.filePath("снимка.jpg"));
    }

    QString ctl() const { return base.filePath("ctl"); }

    // A fresh start: no job folder, an earlier video at `out`, the call counter at 0.
    void prepare_run(int fail_at, const QString& out) {
        QDir(job_dir()).removeRecursively();
        test_support::write_bytes(out, EARLIER_VIDEO);
        test_support::write_bytes(QDir(ctl()).filePath("count"), "0\n");
        test_support::write_bytes(QDir(ctl()).filePath("fail_at"),
                                  QByteArray::number(fail_at) + '\n');
    }

    // The names the job folder held when call `n` of the successful job started.
    QStringList names_before(int n) const {
        QStringList names =
            QString::fromUtf8(read_file(QDir(ctl()).filePath(QStringLiteral("before_%1").arg(n))))
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        names.sort();
        return names;
    }

    bool render(const QString& out) {
        return render_ad(KEY, "Кука", {"Полза"}, "Купи", "Купи", {base.filePath("снимка.jpg")}, out,
                         VOICE, true, false, job_options());
    }
};

TEST_F(injected_failures, each_failing_run_stops_the_job_there_and_keeps_what_was_made) {
    const QString out = base.filePath("готови/реклама.mp4");

    // The whole job once, noting every ffmpeg run.
    prepare_run(0, out);
    std::vector<Call> calls;
    std::vector<QStringList> before;
    {
        CoutCapture log;
        set_tool_observer([&](const ToolRun& run) {
            if (run.cmd.first() == FFMPEG_BIN()) calls.push_back({run.cmd, log.text()});
        });
        const bool ok = render(out);
        set_tool_observer({});
        ASSERT_TRUE(ok) << log.text().toStdString();
    }
    QStringList made;
    for (const Call& call : calls) made << QFileInfo(call.cmd.last()).fileName();
    ASSERT_EQ(made, (QStringList{"seg_0.wav", "gap_0.wav", "seg_1.wav", "gap_1.wav", "seg_2.wav",
                                 "voice.wav", "comp_0.png", "slide_0.mp4", "base.mp4",
                                 "chord_0.wav", "chord_1.wav", "chord_2.wav", "chord_3.wav",
                                 "music_raw.wav", "music.wav", "final.mp4"}));
    for (size_t n = 1; n <= calls.size(); ++n) before.push_back(names_before(static_cast<int>(n)));

    for (size_t n = 1; n <= calls.size(); ++n) {
        const Call& failing = calls[n - 1];
        SCOPED_TRACE("call " + std::to_string(n) + ": " + failing.cmd.join(' ').toStdString());
        const bool in_music_bed =
            made[n - 1].startsWith("chord_") || made[n - 1].startsWith("music");
        prepare_run(static_cast<int>(n), out);
        CoutCapture log;
        QStringList last_cmd;
        set_tool_observer([&](const ToolRun& run) { last_cmd = run.cmd; });
        const bool ok = render(out);
        set_tool_observer({});

        QString expected = failing.log_before + "ГРЕШКА: " + failing.cmd.join(' ') + '\n' +
                           injected_error(QString::number(n)) + "\n\n";
        if (in_music_bed) {
            expected += job_line("музиката се провали, продължавам без нея.\n") +
                        job_line("Готово: " + out + '\n');
            EXPECT_TRUE(ok);
            expect_advert(out);
            EXPECT_FALSE(last_cmd.contains("-filter_complex")) << "the music was mixed in";
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(read_file(out), EARLIER_VIDEO);
            EXPECT_EQ(read_file(QDir(ctl()).filePath("count")), QByteArray::number(n) + '\n')
                << "ffmpeg ran after the failure";
        }
        EXPECT_EQ(log.text(), expected);
        // Exactly what stood when the failing run started: nothing lost, nothing from later steps.
        EXPECT_EQ(job_files(), before[n - 1]);
        for (const QString& name : job_files())
            EXPECT_GT(QFileInfo(in_job(name)).size(), 0) << name.toStdString();
    }
}
