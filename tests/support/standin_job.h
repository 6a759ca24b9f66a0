// Whole jobs against the stand-in voice service: the service with the speech address pointed at
// it, a fresh base folder for the engine, and the helpers that read what a job made.
#pragma once

#include "render/render.h"
#include "speech_standin.h"

#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace standin_job {

inline const QString VOICE = QStringLiteral("bg-BG-KalinaNeural");
inline const QString KEY = QStringLiteral("video_20261216_101500");

/// "[<KEY>] <text>", one progress line of the job without its line break.
QString job_line(const QString& text);

/// The lines of a job's own progress output in `output` (the speech client may add lines of its
/// own), without their line breaks.
QStringList job_lines(const QString& output);

/// Makes a photo of FFmpeg's test pattern `source` at `path` with the real ffmpeg.
void make_photo(const QString& path, QSize size = {320, 240}, const char* source = "testsrc");

/// Expects a finished advert at `path`: H.264 of the size `frame` at 25 fps with AAC sound, and
/// when `seconds` is given, both streams that long to a frame.
void expect_advert(const QString& path, std::optional<double> seconds = std::nullopt,
                   QSize frame = {1080, 1920});

/// The stand-in voice service on a free loopback port.
class StandInVoice : public speech_standin::SpeechStandIn {
public:
    StandInVoice();
    /// Whether it listens; a test asserts this before it relies on the service.
    bool started() const { return m_started; }
    /// Speech settings that reach it, for the engine in this process.
    ad_pipeline::SpeechSettings speech() const;
    /// The environment for a program the test starts, which reads where the voices are once, from
    /// LUMERIO_SPEECH_URL; without the key-based service's variables.
    QProcessEnvironment environment() const;

private:
    bool m_started = false;
};

/// A test whose engine works in a fresh base folder, with one stand-in voice service for the suite
/// answering every line with 0.1 s of speech (0.5 ms a character beyond 200 characters).
class StandInJob : public testing::Test {
protected:
    static inline StandInVoice* server = nullptr;

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    /// The engine's options for these jobs: the job KEY, every line spoken by the stand-in, never
    /// offline, at most `max_encodes` steps at a time, the job folder kept.
    static ad_pipeline::RenderOptions job_options(
        int max_encodes = ad_pipeline::default_max_encodes());

    /// The job folder of KEY.
    QString job_dir() const;
    QString in_job(const QString& name) const;
    /// The names in the job folder, sorted; empty when it does not exist.
    QStringList job_files() const;
    /// Renders `advert` in `format`, in a single pass when `single_pass`, into base /
    /// "<format>.mp4" in a fresh job folder; the video's path, or empty after a failure that names
    /// the job's lines.
    QString render_in(const ad_pipeline::Advert& advert, const ad_pipeline::Format& format,
                      bool single_pass) const;

    QTemporaryDir base;
};

}  // namespace standin_job
