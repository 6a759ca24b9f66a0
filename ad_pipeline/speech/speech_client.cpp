#include "speech/speech_client.h"

#include <QEventLoop>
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

}  // namespace ad_pipeline
