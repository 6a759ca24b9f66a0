/*
 * Gives the hostile-input tests their fixture and helpers. One speech server is started for the
 * suite and its address is put in LUMERIO_SPEECH_URL. SetUp then gives it fresh knobs and zeroed
 * counters and points the settings at the test's own temporary folder. The job paths are worked
 * out from WORK_ROOT at each call, so they name the right folder only after SetUp has run.
 */
#include "hostile_support.h"

#include "edge_speech.h"
#include "settings.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using test_support::probe_stream;

namespace hostile {

QString job_line(const QString& text) { return QStringLiteral("[%1] ").arg(KEY) + text; }

// An ASSERT leaves only this function, so the caller runs on after a failure here.
void write_bytes(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void expect_advert(const QString& path) {
    EXPECT_EQ(probe_stream(path, "v", "codec_name"), "h264");
    EXPECT_EQ(probe_stream(path, "v", "width"), "1080");
    EXPECT_EQ(probe_stream(path, "v", "height"), "1920");
    EXPECT_EQ(probe_stream(path, "v", "r_frame_rate"), "25/1");
    EXPECT_EQ(probe_stream(path, "a", "codec_name"), "aac");
}

void StandInJob::SetUpTestSuite() {
    server = new speech_standin::SpeechStandIn;
    ASSERT_TRUE(server->start());
    qputenv("LUMERIO_SPEECH_URL", server->url().toUtf8());
}

void StandInJob::TearDownTestSuite() {
    delete server;
    server = nullptr;
    qunsetenv("LUMERIO_SPEECH_URL");
}

void StandInJob::SetUp() {
    speech_standin::Knobs knobs;
    knobs.seconds_per_char = 0.0005;
    knobs.min_seconds = 0.1;
    // The server outlives each test, so starting from default knobs drops any fault or refused
    // text an earlier test set.
    server->set_knobs(knobs);
    server->reset_counters();
    // The client names the service's profile once per process; taking that as done keeps every
    // job's progress output the same whichever test runs first.
    ad_pipeline::SpeechMemory& memory = ad_pipeline::SpeechMemory::process();
    memory.reported_profile = memory.preferred_profile.load();
    ad_pipeline::init_settings(base.path());
}

// Runs while the base folder still exists; QTemporaryDir deletes it when the fixture is destroyed
// just after.
void StandInJob::TearDown() { ad_pipeline::init_settings(); }

QString StandInJob::job_dir() const {
    return QDir(ad_pipeline::WORK_ROOT()).filePath(QStringLiteral("_work_") + KEY);
}

QString StandInJob::in_job(const QString& name) const { return QDir(job_dir()).filePath(name); }

QStringList StandInJob::job_files() const {
    // Hidden makes a leftover dot file count as well.
    return QDir(job_dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                     QDir::Name);
}

void StandInJob::make_photo(const QString& path) {
    test_support::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", path});
}

}  // namespace hostile
