// Shared ground of the hostile-input tests: whole jobs against the stand-in voice service in a
// temporary base folder, with short speech so that every advert lasts a few seconds.
#pragma once

#include "speech_standin.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace hostile {

inline const QString VOICE = QStringLiteral("bg-BG-KalinaNeural");
inline const QString KEY = QStringLiteral("video_20261216_101500");

/// "[<KEY>] <text>", one progress line of the job without its line break.
QString job_line(const QString& text);

/// Writes `bytes` to `path`, creating its folder; fails the test when it cannot.
void write_bytes(const QString& path, const QByteArray& bytes);

/// Expects a finished advert at `path`: H.264 1080 x 1920 at 25 fps with AAC sound.
void expect_advert(const QString& path);

/// A test whose engine works in a fresh base folder, with the stand-in voice service answering
/// every line with 0.1 s of speech (0.5 ms a character beyond 200 characters).
class StandInJob : public testing::Test {
protected:
    static inline speech_standin::SpeechStandIn* server = nullptr;

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    QString job_dir() const;
    QString in_job(const QString& name) const;
    /// The names in the job folder, sorted; empty when it does not exist.
    QStringList job_files() const;
    /// Makes a small landscape photo at `path` with the real ffmpeg.
    static void make_photo(const QString& path);

    QTemporaryDir base;
};

}  // namespace hostile
