/*
 * Saves audio through a temporary file that replaces the target only on commit.
 */
#include "speech_client.h"

#include <QSaveFile>

namespace ad_pipeline {

std::optional<SpeechError> write_audio_file(const QString& out_path, const QByteArray& audio) {
    QSaveFile file(out_path);
    // A short write counts as failure too; without a commit the old file stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(audio) != audio.size() || !file.commit()) {
        return SpeechError{QStringLiteral("файлът «%1» не може да бъде записан: %2")
                               .arg(out_path, file.errorString())};
    }
    return std::nullopt;
}

}  // namespace ad_pipeline
