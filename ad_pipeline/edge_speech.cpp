#include "edge_speech.h"

#include "progress.h"
#include "speech_protocol.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <exception>
#include <memory>

namespace ad_pipeline {

namespace {

constexpr qsizetype MAX_RESPONSE_HEAD = 16 * 1024;
constexpr qint64 SKEW_RESOLUTION_S = 2;  // Date has whole seconds; smaller differences are noise
constexpr int MAX_RETRY_AFTER_S = 60;

enum class Failure {
    None,
    Refused,      // handshake answered with an HTTP status other than 101
    Throttled,    // 429 or 503
    Network,      // no TCP connection, DNS, TLS transport, or the peer went away before the upgrade
    Certificate,  // the server's certificate was not accepted
    Timeout,
    ClosedEarly,  // the connection ended before turn.end
    NoAudio,      // turn.end without a single audio byte
    Rejected,     // close 1007 with the service's reason
    Protocol,     // something we cannot read
};

struct Attempt {
    Failure failure = Failure::None;
    int status = 0;
    std::optional<qint64> server_time;
    std::optional<int> retry_after_s;
    QString detail;
    QByteArray audio;
};

QString printable(const QByteArray& raw) {
    QByteArray text = raw.left(300);
    text.replace("\r\n", " | ");
    return QString::fromLatin1(text).trimmed();
}

quint32 random_mask() { return QRandomGenerator::global()->generate(); }

// One WebSocket connection for one piece of text: connect, upgrade, send the two messages, collect
// the audio until turn.end. Runs in a local event loop, so it works on any thread.
class Connection {
public:
    Connection(const QUrl& url, const HeaderList& headers, const QByteArray& config,
               const QByteArray& ssml, const EdgeSpeechOptions& options,
               const QDeadlineTimer& line_deadline)
        : m_url(url), m_headers(headers), m_config(config), m_ssml(ssml), m_options(options) {
        m_connect_timer.setSingleShot(true);
        m_inactivity_timer.setSingleShot(true);
        m_line_timer.setSingleShot(true);
        m_connect_timer.setInterval(
            std::min<qint64>(options.timeouts.connect_ms, line_deadline.remainingTime()));
        m_inactivity_timer.setInterval(options.timeouts.inactivity_ms);
        m_line_timer.setInterval(static_cast<int>(line_deadline.remainingTime()));
    }

    Attempt run() {
        const auto timeout = [this](const char* what) {
            return [this, what] { finish(Failure::Timeout, QString::fromLatin1(what)); };
        };
        QObject::connect(&m_connect_timer, &QTimer::timeout, &m_loop, timeout("connect"));
        QObject::connect(&m_inactivity_timer, &QTimer::timeout, &m_loop, timeout("inactivity"));
        QObject::connect(&m_line_timer, &QTimer::timeout, &m_loop, timeout("line"));
        const bool secure = m_url.scheme() == QLatin1String("wss");
        const quint16 port = static_cast<quint16>(m_url.port(secure ? 443 : 80));
        // ws:// (a local stand-in or proxy) keeps OpenSSL out entirely.
        QSslSocket* tls = secure ? new QSslSocket : nullptr;
        m_socket.reset(secure ? tls : new QTcpSocket);
        QObject::connect(m_socket.get(), &QIODevice::readyRead, &m_loop,
                         [this] { on_ready_read(); });
        QObject::connect(m_socket.get(), &QAbstractSocket::errorOccurred, &m_loop,
                         [this] { on_connection_lost(); });
        QObject::connect(m_socket.get(), &QAbstractSocket::disconnected, &m_loop,
                         [this] { on_connection_lost(); });
        m_connect_timer.start();
        m_line_timer.start();
        if (tls) {
            QObject::connect(tls, &QSslSocket::encrypted, &m_loop, [this] { send_upgrade(); });
            QObject::connect(tls, &QSslSocket::sslErrors, &m_loop,
                             [this](const QList<QSslError>& errors) {
                                 for (const QSslError& error : errors) {
                                     m_ssl_errors.append(error.errorString());
                                 }
                             });
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.addCaCertificates(m_options.extra_ca);
            tls->setSslConfiguration(config);
            tls->connectToHostEncrypted(m_url.host(), port);
        } else {
            QObject::connect(m_socket.get(), &QAbstractSocket::connected, &m_loop,
                             [this] { send_upgrade(); });
            m_socket->connectToHost(m_url.host(), port);
        }
        if (m_stage != Stage::Done) {
            m_loop.exec();
        }
        QObject::disconnect(m_socket.get(), nullptr, &m_loop, nullptr);
        if (m_stage_before_done == Stage::Open &&
            m_socket->state() == QAbstractSocket::ConnectedState) {
            // Say goodbye but do not wait for the server: some keep the socket open.
            m_socket->write(
                encode_ws_frame(WsOpcode::Close, ws_close_payload(1000), random_mask()));
            m_socket->flush();
        }
        m_socket->abort();
        return m_result;
    }

private:
    enum class Stage { Connecting, Upgrading, Open, Done };

    void send_upgrade() {
        if (m_stage != Stage::Connecting) {
            return;
        }
        m_stage = Stage::Upgrading;
        m_key = QByteArray::fromHex(random_hex_id()).toBase64();
        m_socket->write(websocket_upgrade_request(m_url, m_key, m_headers));
    }

    void on_ready_read() {
        if (m_stage == Stage::Done) {
            return;
        }
        const QByteArray bytes = m_socket->readAll();
        if (bytes.isEmpty()) {
            return;
        }
        if (m_stage == Stage::Upgrading) {
            m_head.append(bytes);
            const qsizetype end = m_head.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_head.size() > MAX_RESPONSE_HEAD) {
                    finish(Failure::Protocol, QStringLiteral("handshake response too long"));
                }
                return;
            }
            if (!handle_upgrade_response(m_head.left(end))) {
                return;
            }
            m_reader.feed(m_head.mid(end + 4));
        } else if (m_stage == Stage::Open) {
            m_inactivity_timer.start();
            m_reader.feed(bytes);
        } else {
            finish(Failure::Protocol, QStringLiteral("data before the handshake"));
            return;
        }
        while (m_stage == Stage::Open) {
            const std::optional<WsMessage> message = m_reader.next();
            if (!message) {
                break;
            }
            handle_message(*message);
        }
    }

    bool handle_upgrade_response(const QByteArray& raw) {
        const std::optional<HttpHead> head = parse_http_head(raw);
        if (!head || head->status == 0) {
            finish(Failure::Protocol, QStringLiteral("not an HTTP response: ") + printable(raw));
            return false;
        }
        if (head->status != 101) {
            m_result.status = head->status;
            m_result.server_time = parse_http_date(head->header("Date"));
            bool ok = false;
            const int retry_after = head->header("Retry-After").toInt(&ok);
            if (ok && retry_after >= 0) {
                m_result.retry_after_s = std::min(retry_after, MAX_RETRY_AFTER_S);
            }
            const bool throttled = head->status == 429 || head->status == 503;
            finish(throttled ? Failure::Throttled : Failure::Refused,
                   QString::fromLatin1(head->start_line));
            return false;
        }
        if (head->header("Upgrade").compare("websocket", Qt::CaseInsensitive) != 0 ||
            head->header("Sec-WebSocket-Accept") != websocket_accept(m_key)) {
            finish(Failure::Protocol, QStringLiteral("invalid upgrade: ") + printable(raw));
            return false;
        }
        m_stage = Stage::Open;
        m_connect_timer.stop();
        m_inactivity_timer.start();
        m_socket->write(encode_ws_frame(WsOpcode::Text, m_config, random_mask()));
        m_socket->write(encode_ws_frame(WsOpcode::Text, m_ssml, random_mask()));
        return true;
    }

    void handle_message(const WsMessage& message) {
        switch (message.kind) {
            case WsMessage::Kind::Error:
                finish(Failure::Protocol, QString::fromLatin1(message.data));
                break;
            case WsMessage::Kind::Ping:
                m_socket->write(encode_ws_frame(WsOpcode::Pong, message.data, random_mask()));
                break;
            case WsMessage::Kind::Pong:
                break;
            case WsMessage::Kind::Close:
                if (message.close_code == 1007) {
                    finish(Failure::Rejected, QString::fromUtf8(message.data));
                } else {
                    finish(Failure::ClosedEarly, QStringLiteral("close %1 %2")
                                                     .arg(message.close_code)
                                                     .arg(QString::fromUtf8(message.data)));
                }
                break;
            case WsMessage::Kind::Text: {
                // Unknown paths (turn.start, response, metadata, anything new) carry nothing we
                // need.
                const std::optional<SpeechMessage> text = parse_speech_message(message.data);
                if (text && text->header("Path") == "turn.end") {
                    finish(m_result.audio.isEmpty() ? Failure::NoAudio : Failure::None, {});
                }
                break;
            }
            case WsMessage::Kind::Binary: {
                const AudioFrame frame = parse_audio_frame(message.data);
                if (frame.kind == AudioFrame::Kind::Audio) {
                    m_result.audio.append(frame.payload);
                } else if (frame.kind == AudioFrame::Kind::Invalid) {
                    const QString headers = printable(frame.headers);
                    finish(Failure::Protocol,
                           headers.isEmpty()
                               ? frame.problem
                               : frame.problem + QStringLiteral(" [") + headers + QLatin1Char(']'));
                }
                break;
            }
        }
    }

    void on_connection_lost() {
        on_ready_read();  // whatever arrived before the end still counts
        if (m_stage == Stage::Done) {
            return;
        }
        if (!m_ssl_errors.isEmpty()) {
            finish(Failure::Certificate, m_ssl_errors.join(QStringLiteral("; ")));
        } else if (m_stage == Stage::Open) {
            finish(Failure::ClosedEarly, m_socket->errorString());
        } else {
            finish(Failure::Network, m_socket->errorString());
        }
    }

    void finish(Failure failure, const QString& detail) {
        if (m_stage == Stage::Done) {
            return;
        }
        m_stage_before_done = m_stage;
        m_stage = Stage::Done;
        m_result.failure = failure;
        m_result.detail = detail;
        if (failure != Failure::None) {
            m_result.audio.clear();
        }
        m_connect_timer.stop();
        m_inactivity_timer.stop();
        m_line_timer.stop();
        m_loop.quit();
    }

    const QUrl m_url;
    const HeaderList m_headers;
    const QByteArray m_config;
    const QByteArray m_ssml;
    const EdgeSpeechOptions& m_options;
    Stage m_stage = Stage::Connecting;
    Stage m_stage_before_done = Stage::Connecting;
    QByteArray m_key;
    QByteArray m_head;
    WsReader m_reader{false};
    QStringList m_ssl_errors;
    Attempt m_result;
    // The loop outlives the timers and the socket, whose signals it receives.
    QEventLoop m_loop;
    QTimer m_connect_timer;
    QTimer m_inactivity_timer;
    QTimer m_line_timer;
    std::unique_ptr<QTcpSocket> m_socket;
};

// Waits `ms` in a local event loop; false when the line's deadline would pass first.
bool pause(int ms, const QDeadlineTimer& line_deadline) {
    if (ms >= line_deadline.remainingTime()) {
        return false;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return true;
}

int jittered(int ms) {
    return static_cast<int>(ms * (0.8 + 0.4 * QRandomGenerator::global()->generateDouble()));
}

QString failure_message(const Attempt& attempt) {
    switch (attempt.failure) {
        case Failure::Refused:
            if (attempt.status == 403) {
                return QStringLiteral(
                    "гласовата услуга отказа достъп (403) — вероятно протоколът ѝ е променен; "
                    "потърсете обновена версия на програмата");
            }
            return QStringLiteral("гласовата услуга отказа връзката (%1)").arg(attempt.detail);
        case Failure::Throttled:
            return QStringLiteral(
                       "гласовата услуга е претоварена (%1); опитайте отново след няколко минути")
                .arg(attempt.status);
        case Failure::Network:
            return QStringLiteral(
                       "няма връзка с гласовата услуга (%1); проверете връзката с интернет")
                .arg(attempt.detail);
        case Failure::Certificate:
            return QStringLiteral(
                       "сертификатът на гласовата услуга не е приет (%1); проверете часовника на "
                       "компютъра и настройките за прокси")
                .arg(attempt.detail);
        case Failure::Timeout:
            return QStringLiteral("гласовата услуга не отговори навреме; опитайте отново");
        case Failure::ClosedEarly:
            return QStringLiteral(
                       "гласовата услуга прекъсна връзката преди края на записа (%1); опитайте "
                       "отново")
                .arg(attempt.detail.trimmed());
        case Failure::NoAudio:
            return QStringLiteral(
                "не беше получен звук от гласовата услуга; проверете гласа и "
                "текста");
        case Failure::Rejected:
            return QStringLiteral("гласовата услуга отказа заявката: %1").arg(attempt.detail);
        case Failure::Protocol:
            return QStringLiteral(
                       "неразбираем отговор от гласовата услуга (%1); протоколът ѝ може да е "
                       "променен")
                .arg(attempt.detail);
        case Failure::None:
            break;
    }
    return {};
}

}  // namespace

SpeechMemory& SpeechMemory::process() {
    static SpeechMemory memory;
    return memory;
}

EdgeSpeechOptions edge_speech_options_from_environment() {
    EdgeSpeechOptions options;
    options.base_url = qEnvironmentVariable(SPEECH_URL_ENV);
    return options;
}

EdgeSpeech::EdgeSpeech(EdgeSpeechOptions options) : m_options(std::move(options)) {}

std::optional<QString> EdgeSpeech::synthesize(const QString& text, const QString& voice,
                                              const QString& out_path) {
    try {
        const QString prepared = prepare_speech_text(text);
        if (prepared.isEmpty()) {
            return QStringLiteral("няма текст за озвучаване");
        }
        const std::optional<QString> long_voice = long_voice_name(voice);
        if (!long_voice) {
            return QStringLiteral("непознат глас «%1»").arg(voice);
        }
        if (!m_options.base_url.isEmpty()) {
            const QUrl base(m_options.base_url);
            if (!base.isValid() || base.host().isEmpty() ||
                (base.scheme() != QLatin1String("ws") && base.scheme() != QLatin1String("wss"))) {
                return QStringLiteral("%1 трябва да е адрес ws:// или wss://, а е «%2»")
                    .arg(QString::fromLatin1(SPEECH_URL_ENV), m_options.base_url);
            }
        }
        QByteArray audio;
        for (const QByteArray& piece : split_speech_text(escape_speech_text(prepared))) {
            if (auto error = speak_piece(piece, *long_voice, audio)) {
                return error;
            }
        }
        QSaveFile file(out_path);
        if (!file.open(QIODevice::WriteOnly) || file.write(audio) != audio.size() ||
            !file.commit()) {
            return QStringLiteral("файлът «%1» не може да бъде записан: %2")
                .arg(out_path, file.errorString());
        }
        return std::nullopt;
    } catch (const std::exception& error) {
        return QStringLiteral("неочаквана грешка: %1").arg(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        return QStringLiteral("неочаквана грешка");
    }
}

std::optional<QString> EdgeSpeech::speak_piece(const QByteArray& escaped, const QString& long_voice,
                                               QByteArray& audio) {
    const SpeechTimeouts& timeouts = m_options.timeouts;
    SpeechMemory& memory = *m_options.memory;
    const QDeadlineTimer line_deadline(timeouts.line_ms);
    const int profile_count = static_cast<int>(SPEECH_PROFILES.size());
    int profile = std::clamp(memory.preferred_profile.load(), 0, profile_count - 1);
    int profiles_tried = 1;
    bool skew_retried = false;
    int throttle_retries = 0;
    int network_retries = 0;
    int early_close_retries = 0;
    int no_audio_retries = 0;
    int timeout_retries = 0;
    const auto next_profile = [&] {
        if (profiles_tried >= profile_count) {
            return false;
        }
        profile = (profile + 1) % profile_count;
        ++profiles_tried;
        return true;
    };

    // Every pass uses up one retry of some kind or moves on to an untried profile, and every wait
    // stays within the line's deadline, so the loop ends.
    while (true) {
        const SpeechProfile& chosen = SPEECH_PROFILES[static_cast<size_t>(profile)];
        const qint64 now = QDateTime::currentSecsSinceEpoch() + memory.clock_skew.load();
        const QUrl url =
            speech_url(chosen, m_options.base_url, random_hex_id(), gec_token(chosen.scheme, now));
        const QDateTime stamp = QDateTime::currentDateTimeUtc();
        Connection connection(
            url, speech_headers(chosen, random_hex_id()), speech_config_message(stamp),
            ssml_message(random_hex_id(), long_voice, escaped, stamp), m_options, line_deadline);
        const Attempt attempt = connection.run();
        if (line_deadline.hasExpired() && attempt.failure != Failure::None) {
            Attempt timed_out;
            timed_out.failure = Failure::Timeout;
            return failure_message(timed_out);
        }
        switch (attempt.failure) {
            case Failure::None:
                memory.preferred_profile = profile;
                if (memory.reported_profile.exchange(profile) != profile) {
                    write_progress(QStringLiteral("Гласова услуга: профил %1 (%2)")
                                       .arg(QString::fromLatin1(chosen.name), url.host()));
                }
                audio.append(attempt.audio);
                return std::nullopt;
            case Failure::Refused:
                if (attempt.status == 403 && attempt.server_time && !skew_retried) {
                    const qint64 skew = *attempt.server_time - QDateTime::currentSecsSinceEpoch();
                    if (std::abs(skew - memory.clock_skew.load()) >= SKEW_RESOLUTION_S) {
                        memory.clock_skew = skew;
                        skew_retried = true;
                        continue;
                    }
                }
                if (next_profile()) {
                    continue;
                }
                break;
            case Failure::Throttled:
                if (throttle_retries < SPEECH_THROTTLE_RETRIES &&
                    pause(attempt.retry_after_s ? *attempt.retry_after_s * 1000
                                                : jittered(timeouts.backoff_ms << throttle_retries),
                          line_deadline)) {
                    ++throttle_retries;
                    continue;
                }
                break;
            case Failure::Network:
                if (network_retries < SPEECH_NETWORK_RETRIES &&
                    pause(timeouts.retry_delay_ms, line_deadline)) {
                    ++network_retries;
                    continue;
                }
                if (next_profile()) {
                    continue;
                }
                break;
            case Failure::Timeout:
                if (timeout_retries++ < SPEECH_TIMEOUT_RETRIES) {
                    continue;
                }
                break;
            case Failure::ClosedEarly:
                if (early_close_retries++ < SPEECH_EARLY_CLOSE_RETRIES) {
                    continue;
                }
                break;
            case Failure::NoAudio:
                if (no_audio_retries < SPEECH_NO_AUDIO_RETRIES &&
                    pause(timeouts.retry_delay_ms, line_deadline)) {
                    ++no_audio_retries;
                    continue;
                }
                break;
            case Failure::Certificate:
            case Failure::Rejected:
            case Failure::Protocol:
                break;
        }
        return failure_message(attempt);
    }
}

}  // namespace ad_pipeline
