/*
 * Turns a line of text into audio over HTTP: synthesize checks the key and the address, then sends
 * each piece of the line as an SSML document and appends the answers in order to one buffer.
 * speak_piece repeats a request until it succeeds, decide_retry gives up or the time runs out;
 * post runs one request in a local event loop, and read_reply sorts the outcome into a
 * SpeechFailure. That failure and the HTTP status then choose the user's message and whether
 * another engine may take the job.
 */
#include "speech/azure_speech.h"

#include "speech/speech_retry.h"
#include "util/progress.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace ad_pipeline {

namespace {

// One POST and its answer, as the retry decision and the user's message need them.
struct Attempt {
    std::optional<SpeechFailure> failure;  // nothing: `audio` is the whole answer
    int status = 0;                        // of the answer; 0 when none came
    // Depending on the failure, this is the name of the limit that ran out, the TLS or network
    // error, the status with its reason phrase, or the content type; it stays empty when the
    // answer held no audio.
    QString detail;
    // Read for throttled answers (429 and 503) and left empty for the rest.
    std::optional<int> retry_after_s;
    QByteArray audio;
};

// What an answer with this status means for the retry rules; the message is chosen by the status.
SpeechFailure failure_of_status(int status) {
    switch (status) {
        case 429:
        case 503:
            return SpeechFailure::Throttled;
        case 415:
            return SpeechFailure::Protocol;
        case 500:
        case 502:
        case 504:
            // A passing fault of the service or a gateway before it: worth one more try.
            return SpeechFailure::Network;
        default:
            return SpeechFailure::Rejected;
    }
}

// The order of the tests matters, because one reply can satisfy several. A timeout comes first:
// abort() leaves an error on the reply, and a status of 200 may already have arrived. The status
// is tested before the general network error, since Qt also reports an error for answers such as
// 401.
Attempt read_reply(QNetworkReply& reply, const QString& timed_out, const QStringList& ssl_errors) {
    Attempt attempt;
    attempt.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!timed_out.isEmpty()) {
        attempt.failure = SpeechFailure::Timeout;
        attempt.detail = timed_out;
    } else if (!ssl_errors.isEmpty() || reply.error() == QNetworkReply::SslHandshakeFailedError) {
        attempt.failure = SpeechFailure::Certificate;
        attempt.detail =
            ssl_errors.isEmpty() ? reply.errorString() : ssl_errors.join(QStringLiteral("; "));
    } else if (attempt.status == 0) {
        // Without an HTTP status there was no answer at all, for example when the host was not
        // found or refused the connection.
        attempt.failure = SpeechFailure::Network;
        attempt.detail = reply.errorString();
    } else if (attempt.status != 200) {
        attempt.failure = failure_of_status(attempt.status);
        attempt.detail =
            QStringLiteral("%1 %2")
                .arg(attempt.status)
                .arg(reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                .trimmed();
        if (attempt.failure == SpeechFailure::Throttled) {
            attempt.retry_after_s = read_retry_after(reply.rawHeader("Retry-After"));
        }
    } else if (reply.error() != QNetworkReply::NoError) {
        // The headers said 200 but the transfer then failed, so the body can't be taken as whole.
        attempt.failure = SpeechFailure::ClosedEarly;
        attempt.detail = reply.errorString();
    } else if (const QByteArray type = reply.rawHeader("Content-Type");
               !type.startsWith("audio/")) {
        // A captive portal or a proxy's page is no sound, whatever its status.
        attempt.failure = SpeechFailure::Protocol;
        attempt.detail = QStringLiteral("Content-Type «%1»").arg(QString::fromLatin1(type));
    } else {
        attempt.audio = reply.readAll();
        if (attempt.audio.isEmpty()) {
            attempt.failure = SpeechFailure::NoAudio;
        }
    }
    return attempt;
}

// Sends one request and waits for its whole answer in a local event loop: the connection (TCP and
// TLS) within the connect limit, then no silence longer than the inactivity limit, all of it
// before `deadline`.
Attempt post(QNetworkAccessManager& manager, const QNetworkRequest& request, const QByteArray& body,
             const SpeechTimeouts& timeouts, const QDeadlineTimer& deadline) {
    QEventLoop loop;
    const std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
    QString timed_out;
    QStringList ssl_errors;
    QTimer connect_timer;
    QTimer inactivity_timer;
    QTimer deadline_timer;
    for (QTimer* timer : {&connect_timer, &inactivity_timer, &deadline_timer}) {
        timer->setSingleShot(true);
    }
    // The limit's name is stored before abort(), because abort() makes the reply finish and ends
    // the loop; read_reply then recognises the timeout by the non-empty name. The name is captured
    // by value, as the parameter is gone when the timer fires.
    const auto abort_on = [&](QTimer& timer, const QString& limit) {
        QObject::connect(&timer, &QTimer::timeout, &loop, [&, limit] {
            timed_out = limit;
            reply->abort();
        });
    };
    abort_on(connect_timer, QStringLiteral("connect"));
    abort_on(inactivity_timer, QStringLiteral("inactivity"));
    abort_on(deadline_timer, QStringLiteral("deadline"));
    // Once the request is out, the connect limit has done its work and the wait for the answer
    // begins.
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &loop, [&] {
        connect_timer.stop();
        inactivity_timer.start(timeouts.inactivity_ms);
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&] {
        // Each sign of progress restarts the full inactivity limit. The test keeps a progress
        // signal from starting the timer before the request was sent.
        if (inactivity_timer.isActive()) inactivity_timer.start(timeouts.inactivity_ms);
    });
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, &loop,
                     [&](const QList<QSslError>& errors) {
                         for (const QSslError& error : errors) {
                             ssl_errors.append(error.errorString());
                         }
                     });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The connect limit is cut to the time left: with 10000 ms allowed and 4000 ms remaining, the
    // timer runs for 4000 ms.
    connect_timer.start(
        static_cast<int>(std::min<qint64>(timeouts.connect_ms, deadline.remainingTime())));
    deadline_timer.start(static_cast<int>(deadline.remainingTime()));
    // A reply that has already finished won't emit finished again, so entering the loop would wait
    // until a timer fired.
    if (!reply->isFinished()) {
        loop.exec();
    }
    // The reply is destroyed after the timers and ssl_errors, which are declared later.
    // Disconnecting first keeps a late signal from reaching lambdas that refer to them.
    QObject::disconnect(reply.get(), nullptr, &loop, nullptr);
    return read_reply(*reply, timed_out, ssl_errors);
}

QString failure_message(SpeechFailure failure, const Attempt& attempt) {
    // The status decides first, as it tells the user more than the failure kind: 400, 401 and 403
    // point to the key or region, although failure_of_status calls them Rejected like a 404.
    switch (attempt.status) {
        case 400:
        case 401:
        case 403:
            return QStringLiteral(
                       "официалната гласова услуга не прие заявката (%1): ключът или регионът са "
                       "грешни; проверете ги в „Ключ за гласовата услуга…“ или в %2 и %3")
                .arg(attempt.detail, QLatin1String(AZURE_SPEECH_KEY_ENV),
                     QLatin1String(AZURE_SPEECH_REGION_ENV));
        case 415:
            return QStringLiteral(
                       "официалната гласова услуга не разбра заявката (%1); потърсете обновена "
                       "версия на програмата")
                .arg(attempt.detail);
        case 429:
            return QStringLiteral(
                       "официалната гласова услуга ограничи заявките (%1): изчакайте минута или "
                       "проверете квотата на ключа")
                .arg(attempt.detail);
        default:
            break;
    }
    // A 503 is described as throttling, while a 500 falls through to the general message below.
    // Status 200 belongs here too, for an answer that was cut short, empty or not audio.
    if (attempt.status == 0 || attempt.status == 200 || failure == SpeechFailure::Throttled) {
        return describe_speech_failure(failure, attempt.status, attempt.detail);
    }
    return QStringLiteral("официалната гласова услуга върна грешка (%1); опитайте отново")
        .arg(attempt.detail);
}

// Only no connection and no answer in time leave the job to another engine: a service that
// answers, even with a refusal of the key, has spoken for the job.
SpeechError speech_error(SpeechFailure failure, const Attempt& attempt) {
    // The status test separates two uses of Network: a refused connection has status 0 and counts
    // as unreachable, while a 502 is also Network but came from something that answered.
    const bool unreachable = (failure == SpeechFailure::Network && attempt.status == 0) ||
                             failure == SpeechFailure::Timeout;
    return {failure_message(failure, attempt), unreachable};
}

// One piece of text, retried by decide_retry within the line's time.
std::optional<SpeechError> speak_piece(QNetworkAccessManager& manager,
                                       const QNetworkRequest& request, const QByteArray& ssml,
                                       const SpeechTimeouts& timeouts, QByteArray& audio) {
    // One deadline covers all attempts at this piece and the pauses between them, so a retry gets
    // just the time that is left.
    const QDeadlineTimer deadline(timeouts.line_ms);
    RetryCounts used{};
    while (true) {
        const Attempt attempt = post(manager, request, ssml, timeouts, deadline);
        if (!attempt.failure) {
            // Audio is added after a complete success, so a failed attempt leaves no partial sound
            // before the retry.
            audio.append(attempt.audio);
            return std::nullopt;
        }
        // Once the time is up, the error is a timeout whatever the last answer was. The empty
        // Attempt has status 0, so even a last answer of 429 is reported as unreachable.
        if (deadline.hasExpired()) {
            return speech_error(SpeechFailure::Timeout, Attempt{});
        }
        const SpeechFailure failure = *attempt.failure;
        const RetryDecision decision =
            decide_retry({failure, used, false, deadline.remainingTime(), attempt.retry_after_s},
                         {timeouts.retry_delay_ms, timeouts.backoff_ms,
                          0.8 + 0.4 * QRandomGenerator::global()->generateDouble()});
        switch (decision.action) {
            case RetryDecision::Action::GiveUp:
            // There is one way of sending the request here, so a decision to try the next profile
            // ends the attempts as well.
            case RetryDecision::Action::NextProfile:
                return speech_error(failure, attempt);
            case RetryDecision::Action::RetryAfterPause:
                pause_for(decision.pause_ms);
                [[fallthrough]];
            case RetryDecision::Action::RetryNow:
                // Retries are counted separately for each kind of failure, and the next
                // decide_retry call sees the new count.
                ++used[failure_index(failure)];
                break;
        }
    }
}

}  // namespace

// The region becomes part of the host name in azure_speech_url, so a dot, slash or colon, which
// could change the host, is refused: "westeurope" passes, "west.europe" doesn't.
bool is_azure_region(const QString& region) {
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]{1,63}$"));
    return label.match(region).hasMatch();
}

// Accepts visible ASCII without spaces. The key goes into a header line, so a line break must not
// get through, and toLatin1 in azure_speech_request then loses nothing.
bool is_azure_key(const QString& key) {
    return !key.isEmpty() && key.size() <= 1024 && std::all_of(key.begin(), key.end(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7F;
    });
}

// Returns the address, or a message for the user when the options don't give one. A non-empty
// base_url replaces the whole address, and the region is then not looked at.
std::variant<QUrl, QString> azure_speech_url(const AzureSpeechOptions& options) {
    if (!options.base_url.isEmpty()) {
        const QUrl url(options.base_url);
        if (!url.isValid() || url.host().isEmpty() ||
            (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
            return QStringLiteral("%1 трябва да е адрес https:// или http://, а е «%2»")
                .arg(QLatin1String(AZURE_SPEECH_URL_ENV), options.base_url);
        }
        return url;
    }
    if (!is_azure_region(options.region)) {
        return QStringLiteral(
                   "регионът на гласовата услуга «%1» не е валиден: очаква се име като "
                   "westeurope, само от латински букви и цифри; задайте го в „Ключ за гласовата "
                   "услуга…“ или в %2")
            .arg(options.region, QLatin1String(AZURE_SPEECH_REGION_ENV));
    }
    return QUrl(QStringLiteral("https://%1.tts.speech.microsoft.com/cognitiveservices/v1")
                    .arg(options.region.toLower()));
}

QNetworkRequest azure_speech_request(const QUrl& url, const QString& key) {
    QNetworkRequest request(url);
    request.setRawHeader("Ocp-Apim-Subscription-Key", key.toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/ssml+xml"));
    request.setRawHeader("X-Microsoft-OutputFormat", SPEECH_OUTPUT_FORMAT);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QByteArrayLiteral("Lumerio (Qt ") + qVersion() + ')');
    // A redirect would carry the key to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return request;
}

// The text is inserted as it is, so it must already be escaped for XML. With the voice in the
// example below, language is "bg-BG" and name is "bg-BG-KalinaNeural". A voice that doesn't match
// leaves both captures empty, which is why synthesize checks the voice first.
QByteArray azure_ssml(const QString& voice, const QByteArray& escaped_text, int pace) {
    // The long form "Microsoft Server Speech Text to Speech Voice (bg-BG, KalinaNeural)" names the
    // language and the voice.
    static const QRegularExpression long_form(QStringLiteral("\\(([^,]+), ([^)]+)\\)$"));
    const QRegularExpressionMatch match = long_form.match(long_voice_name(voice).value_or(voice));
    const QByteArray language = match.captured(1).toLatin1();
    const QByteArray name = language + '-' + match.captured(2).toLatin1();
    // At the voice's own pace the document stays as it always was.
    const QByteArray spoken =
        pace == 0 ? escaped_text
                  : "<prosody rate='" + prosody_rate(pace) + "'>" + escaped_text + "</prosody>";
    return "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='" +
           language + "'><voice name='" + name + "'>" + spoken + "</voice></speak>";
}

AzureSpeech::AzureSpeech(AzureSpeechOptions options, int pace)
    : m_options(std::move(options)), m_pace(pace) {}

QString AzureSpeech::audio_suffix() const { return QStringLiteral("mp3"); }

// Built from the same SSML that synthesize sends, so a change of text, voice or pace gives another
// identity. The key, region and address are not part of it.
QByteArray AzureSpeech::request_identity(const QString& text, const QString& voice) const {
    QList<QByteArray> fields{SPEECH_OUTPUT_FORMAT};
    for (const QByteArray& piece : speech_pieces(text)) fields << azure_ssml(voice, piece, m_pace);
    return request_identity_of("azure speech", fields);
}

std::optional<SpeechError> AzureSpeech::synthesize(const QString& text, const QString& voice,
                                                   const QString& out_path,
                                                   QList<WordTiming>& words) {
    // The SSML names the voice by the identifier it was given, as the request identity does.
    const auto checked_voice = [](const QString& voice) {
        return long_voice_name(voice) ? std::optional(voice) : std::nullopt;
    };
    return synthesize_line(
        text, voice, out_path, words, checked_voice,
        [this](const SpeechLine& line) -> std::variant<SpokenLine, SpeechError> {
            // The key and address are checked before anything is sent. These errors leave the
            // unreachable flag unset, so they differ from a service that can't be reached.
            if (!is_azure_key(m_options.key)) {
                return SpeechError{
                    QStringLiteral(
                        "ключът на гласовата услуга съдържа недопустими знаци; проверете "
                        "го в „Ключ за гласовата услуга…“ или в %1")
                        .arg(QLatin1String(AZURE_SPEECH_KEY_ENV))};
            }
            const std::variant<QUrl, QString> url = azure_speech_url(m_options);
            if (const QString* problem = std::get_if<QString>(&url)) {
                return SpeechError{*problem};
            }
            // One manager serves all pieces of the line, which lets Qt reuse the connection
            // between requests.
            QNetworkAccessManager manager;
            QNetworkRequest request = azure_speech_request(std::get<QUrl>(url), m_options.key);
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            // The extra certificates are added to the default ones and don't replace them.
            tls.addCaCertificates(m_options.extra_ca);
            request.setSslConfiguration(tls);
            SpokenLine spoken;
            for (const QByteArray& piece : line.pieces()) {
                if (auto error =
                        speak_piece(manager, request, azure_ssml(line.voice, piece, m_pace),
                                    m_options.timeouts, spoken.audio)) {
                    // The first piece that fails ends the line, and the audio gathered from
                    // earlier pieces is dropped with spoken.
                    return *error;
                }
            }
            // The service is announced once per object, after the first line that succeeds, so a
            // failed start doesn't name it.
            if (!m_named) {
                m_named = true;
                write_progress(QStringLiteral("Гласова услуга: официалната, с ключ (%1)")
                                   .arg(std::get<QUrl>(url).host()));
            }
            return spoken;
        });
}

}  // namespace ad_pipeline
