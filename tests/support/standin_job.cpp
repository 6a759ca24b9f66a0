#include "support/standin_job.h"

#include "speech/azure_speech.h"
#include "speech/edge_speech.h"
#include "support/test_support.h"
#include "util/settings.h"

#include <QDir>

using test_support::probe_stream;

namespace standin_job {

QString job_line(const QString& text) { return QStringLiteral("[%1] ").arg(KEY) + text; }

// An empty text makes job_line give the bare "[key] " prefix, so output from elsewhere is dropped
// and the kept lines stay in order, prefix included.
QStringList job_lines(const QString& output) {
    QStringList lines;
    for (const QString& line : output.split(QLatin1Char('\n')))
        if (line.startsWith(job_line(QString()))) lines << line;
    return lines;
}

// `source` names a lavfi generator: "testsrc" at 640 x 480 becomes "testsrc=size=640x480", of
// which one frame is written.
void make_photo(const QString& path, QSize size, const char* source) {
    test_support::ffmpeg(
        {"-f", "lavfi", "-i",
         QStringLiteral("%1=size=%2x%3").arg(source).arg(size.width()).arg(size.height()),
         "-frames:v", "1", path});
}

// The checks are non-fatal, so one call reports each mismatch; without `seconds` the durations go
// unchecked.
void expect_advert(const QString& path, std::optional<double> seconds, QSize frame) {
    EXPECT_EQ(probe_stream(path, "v", "codec_name"), "h264");
    EXPECT_EQ(probe_stream(path, "v", "width"), QString::number(frame.width()));
    EXPECT_EQ(probe_stream(path, "v", "height"), QString::number(frame.height()));
    EXPECT_EQ(probe_stream(path, "v", "r_frame_rate"), "25/1");
    EXPECT_EQ(probe_stream(path, "a", "codec_name"), "aac");
    if (!seconds) return;
    // Within one frame.
    EXPECT_NEAR(probe_stream(path, "v", "duration").toDouble(), *seconds, 0.04 + 1e-9);
    // At 25 fps a frame lasts 1 / 25 = 0.04 s; the extra 1e-9 absorbs floating-point rounding at
    // that limit.
    EXPECT_NEAR(probe_stream(path, "a", "duration").toDouble(), *seconds, 0.04 + 1e-9);
}

StandInVoice::StandInVoice() : m_started(start()) {}

ad_pipeline::SpeechSettings StandInVoice::speech() const {
    ad_pipeline::SpeechSettings settings;
    settings.online.base_url = url();
    return settings;
}

// Changes a copy, so the test program's own environment stays as it was.
QProcessEnvironment StandInVoice::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LUMERIO_SPEECH_URL"), url());
    // A key of the person running the tests would send the lines elsewhere.
    for (const char* variable :
         {ad_pipeline::AZURE_SPEECH_KEY_ENV, ad_pipeline::AZURE_SPEECH_REGION_ENV,
          ad_pipeline::AZURE_SPEECH_URL_ENV})
        environment.remove(QString::fromLatin1(variable));
    return environment;
}

void StandInJob::SetUpTestSuite() {
    server = new StandInVoice;
    ASSERT_TRUE(server->started());
}

void StandInJob::TearDownTestSuite() {
    delete server;
    // Cleared so that no later suite sees a dangling pointer.
    server = nullptr;
}

// Fresh knobs also drop a fault set by an earlier test. A text of 300 characters lasts max(0.1,
// 300 * 0.0005) = 0.15 s.
void StandInJob::SetUp() {
    speech_standin::Knobs knobs;
    knobs.seconds_per_char = 0.0005;
    knobs.min_seconds = 0.1;
    server->set_knobs(knobs);
    server->reset_counters();
    // The client names the service's profile once per process; taking that as done keeps every
    // job's progress output the same whichever test runs first.
    ad_pipeline::SpeechMemory& memory = ad_pipeline::SpeechMemory::process();
    memory.reported_profile = memory.preferred_profile.load();
    ad_pipeline::init_settings(base.path());
}

void StandInJob::TearDown() { ad_pipeline::init_settings(); }

ad_pipeline::RenderOptions StandInJob::job_options(int max_encodes) {
    ad_pipeline::RenderOptions options;
    // job_dir() builds its path from this same key, so the two must change together.
    options.work_key = KEY;
    options.speech = server->speech();
    options.offline_fallback = false;
    options.max_encodes = max_encodes;
    // The tests look into what the job made; those of its folder's end ask for the default.
    options.keep_work = true;
    return options;
}

QString StandInJob::job_dir() const {
    return QDir(ad_pipeline::WORK_ROOT()).filePath(QStringLiteral("_work_") + KEY);
}

QString StandInJob::in_job(const QString& name) const { return QDir(job_dir()).filePath(name); }

// Hidden names are listed too, so a leftover dot file shows up in comparisons.
QStringList StandInJob::job_files() const {
    return QDir(job_dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                     QDir::Name);
}

// Returns the video's path, or an empty string after recording a test failure with the job's log.
// The file is named after the format alone, so rendering one format twice in a test reuses the
// same path.
QString StandInJob::render_in(const ad_pipeline::Advert& advert, const ad_pipeline::Format& format,
                              bool single_pass) const {
    if (QDir(job_dir()).exists() && !QDir(job_dir()).removeRecursively()) {
        ADD_FAILURE() << "the job folder of the last render stays";
        return {};
    }
    ad_pipeline::RenderOptions options = job_options();
    options.format = format;
    options.single_pass = single_pass;
    const QString out = base.filePath(format.name + QStringLiteral(".mp4"));
    const test_support::CoutCapture log;
    if (ad_pipeline::render_ad(advert, out, options)) return out;
    ADD_FAILURE() << log.text().toStdString();
    return {};
}

}  // namespace standin_job
