#include "speech_client.h"

#include "disk_space.h"

#include <QEventLoop>
#include <QSaveFile>
#include <QTimer>

#include <exception>

namespace ad_pipeline {

std::optional<SpeechError> without_exceptions(
    const std::function<std::optional<SpeechError>()>& synthesis) {
    try {
        return synthesis();
    } catch (const std::exception& error) {
        return SpeechError{
            QStringLiteral("неочаквана грешка: %1").arg(QString::fromLocal8Bit(error.what()))};
    } catch (...) {
        return SpeechError{QStringLiteral("неочаквана грешка")};
    }
}

void pause_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

std::optional<SpeechError> write_audio_file(const QString& out_path, const QByteArray& audio) {
    QSaveFile file(out_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(audio) != audio.size() || !file.commit()) {
        return SpeechError{
            QStringLiteral("файлът «%1» не може да бъде записан: %2")
                .arg(out_path, write_failure(out_path, file.errorString(), audio.size()))};
    }
    return std::nullopt;
}

}  // namespace ad_pipeline
