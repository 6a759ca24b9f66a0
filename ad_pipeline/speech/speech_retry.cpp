#include "speech/speech_retry.h"

#include <algorithm>

namespace ad_pipeline {

namespace {

constexpr int MAX_RETRY_AFTER_S = 60;

}  // namespace

std::optional<int> read_retry_after(const QByteArray& value) {
    bool ok = false;
    const int seconds = value.trimmed().toInt(&ok);
    if (!ok || seconds < 0) return std::nullopt;
    return std::min(seconds, MAX_RETRY_AFTER_S);
}

QString describe_speech_failure(SpeechFailure failure, int status, const QString& detail) {
    switch (failure) {
        case SpeechFailure::Refused:
        case SpeechFailure::ClockSkew:
            if (status == 403) {
                return QStringLiteral(
                    "гласовата услуга отказа достъп (403) — вероятно протоколът ѝ е променен; "
                    "потърсете обновена версия на програмата");
            }
            return QStringLiteral("гласовата услуга отказа връзката (%1)").arg(detail);
        case SpeechFailure::Throttled:
            return QStringLiteral(
                       "гласовата услуга е претоварена (%1); опитайте отново след няколко минути")
                .arg(status);
        case SpeechFailure::Network:
            return QStringLiteral(
                       "няма връзка с гласовата услуга (%1); проверете връзката с интернет")
                .arg(detail);
        case SpeechFailure::Certificate:
            return QStringLiteral(
                       "сертификатът на гласовата услуга не е приет (%1); проверете часовника на "
                       "компютъра и настройките за прокси")
                .arg(detail);
        case SpeechFailure::Timeout:
            return QStringLiteral("гласовата услуга не отговори навреме; опитайте отново");
        case SpeechFailure::ClosedEarly:
            return QStringLiteral(
                       "гласовата услуга прекъсна връзката преди края на записа (%1); опитайте "
                       "отново")
                .arg(detail.trimmed());
        case SpeechFailure::NoAudio:
            return QStringLiteral(
                "не беше получен звук от гласовата услуга; проверете гласа и "
                "текста");
        case SpeechFailure::Rejected:
            return QStringLiteral("гласовата услуга отказа заявката: %1").arg(detail);
        case SpeechFailure::Protocol:
            return QStringLiteral(
                       "неразбираем отговор от гласовата услуга (%1); протоколът ѝ може да е "
                       "променен")
                .arg(detail);
    }
    return {};
}

RetryDecision decide_retry(const RetryInput& input, const RetryPauses& pauses) {
    using Action = RetryDecision::Action;
    const std::size_t kind = failure_index(input.failure);
    const RetryBudget& budget = SPEECH_RETRY_BUDGETS[kind];
    const int used = input.used[kind];
    if (used < budget.retries) {
        switch (budget.pause) {
            case RetryPause::None:
                return {Action::RetryNow};
            case RetryPause::Fixed:
                if (pauses.fixed_ms < input.remaining_ms) {
                    return {Action::RetryAfterPause, pauses.fixed_ms};
                }
                break;
            case RetryPause::Doubling: {
                const int ms = input.retry_after_s
                                   ? *input.retry_after_s * 1000
                                   : static_cast<int>((pauses.doubling_ms << used) * pauses.jitter);
                if (ms < input.remaining_ms) {
                    return {Action::RetryAfterPause, ms};
                }
                break;
            }
        }
    }
    return {budget.then_next_profile && input.untried_profile ? Action::NextProfile
                                                              : Action::GiveUp};
}

}  // namespace ad_pipeline
