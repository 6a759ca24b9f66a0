/*
 * Drives one client WebSocket over a Qt socket from connect to close, inside a local event loop
 * that makes the call block. Socket signals and three timers feed handlers that share a stage:
 * once the transport is up the upgrade request goes out, the reply is checked, the requests are
 * sent, and the bytes that follow pass through the frame reader to the receiver. Whatever ends the
 * exchange goes through finish(), which records the ending and quits the loop; run() then says
 * goodbye and drops the socket.
 */
#include "speech/ws_connection.h"

#include <QEventLoop>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace ad_pipeline {

namespace {

constexpr qsizetype MAX_RESPONSE_HEAD = 16 * 1024;

// The protocol requires every client frame to be masked with a freshly drawn key, so call this
// once per frame.
quint32 random_mask() { return QRandomGenerator::global()->generate(); }

// Four 32-bit values fill the 16 random bytes the handshake asks for; in Base64 they become 24
// characters.
QByteArray random_key() {
    QByteArray key(16, '\0');
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(key.data()), 4);
    return key.toBase64();
}

class Connection {
public:
    Connection(const WsEndpoint& endpoint, const WsLimits& limits,
               const QList<QByteArray>& requests, const WsReceiver& receive)
        : m_endpoint(endpoint), m_requests(requests), m_receive(receive) {
        m_connect_timer.setSingleShot(true);
        m_inactivity_timer.setSingleShot(true);
        m_deadline_timer.setSingleShot(true);
        // The connect limit never outlasts the whole deadline: with connect_ms 10000 and 4000 ms
        // left, the timer gets 4000.
        m_connect_timer.setInterval(
            std::min<qint64>(limits.connect_ms, limits.deadline.remainingTime()));
        m_inactivity_timer.setInterval(limits.inactivity_ms);
        m_deadline_timer.setInterval(static_cast<int>(limits.deadline.remainingTime()));
    }

    WsEnding run() {
        // Builds one slot per timer; the name it carries becomes the ending's detail and tells
        // which limit passed.
        const auto timeout = [this](const char* what) {
            return [this, what] { finish(WsEnding::Kind::Timeout, QString::fromLatin1(what)); };
        };
        QObject::connect(&m_connect_timer, &QTimer::timeout, &m_loop, timeout("connect"));
        QObject::connect(&m_inactivity_timer, &QTimer::timeout, &m_loop, timeout("inactivity"));
        QObject::connect(&m_deadline_timer, &QTimer::timeout, &m_loop, timeout("deadline"));
        const QUrl& url = m_endpoint.url;
        const bool secure = url.scheme() == QLatin1String("wss");
        const quint16 port = static_cast<quint16>(url.port(secure ? 443 : 80));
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
        m_deadline_timer.start();
        if (tls) {
            // With TLS the upgrade waits for the encrypted signal, not for the bare TCP
            // connection, so the request never travels in the clear.
            QObject::connect(tls, &QSslSocket::encrypted, &m_loop, [this] { send_upgrade(); });
            QObject::connect(tls, &QSslSocket::sslErrors, &m_loop,
                             [this](const QList<QSslError>& errors) {
                                 for (const QSslError& error : errors) {
                                     m_ssl_errors.append(error.errorString());
                                 }
                             });
            // This is a copy, so the extra authorities apply to this socket alone; it must be set
            // before the handshake starts.
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.addCaCertificates(m_endpoint.extra_ca);
            tls->setSslConfiguration(config);
            tls->connectToHostEncrypted(url.host(), port);
        } else {
            QObject::connect(m_socket.get(), &QAbstractSocket::connected, &m_loop,
                             [this] { send_upgrade(); });
            m_socket->connectToHost(url.host(), port);
        }
        // A connect call may already have failed and finished. quit() has no effect on a loop that
        // is not yet running, so exec() would then wait with all timers stopped.
        if (m_stage != Stage::Done) {
            m_loop.exec();
        }
        // From here on the closing steps must not call back into the handlers.
        QObject::disconnect(m_socket.get(), nullptr, &m_loop, nullptr);
        if (m_stage_before_done == Stage::Open &&
            m_socket->state() == QAbstractSocket::ConnectedState) {
            // Say goodbye but do not wait for the server: some keep the socket open.
            m_socket->write(
                encode_ws_frame(WsOpcode::Close, ws_close_payload(1000), random_mask()));
            // abort() discards unsent data, so the close frame is pushed out first.
            m_socket->flush();
        }
        m_socket->abort();
        return m_ending;
    }

private:
    // Moves forward only, and any stage can jump straight to Done.
    enum class Stage { Connecting, Upgrading, Open, Done };

    void send_upgrade() {
        if (m_stage != Stage::Connecting) {
            return;
        }
        m_stage = Stage::Upgrading;
        // Kept because open() checks the server's accept value against it.
        m_key = random_key();
        m_socket->write(websocket_upgrade_request(m_endpoint.url, m_key, m_endpoint.headers));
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
            // The response head may arrive in pieces, so it is collected until its blank line
            // shows up.
            m_head.append(bytes);
            const qsizetype end = m_head.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_head.size() > MAX_RESPONSE_HEAD) {
                    finish(WsEnding::Kind::Protocol, QStringLiteral("handshake response too long"));
                }
                return;
            }
            if (!open(m_head.left(end))) {
                return;
            }
            // Frames may follow the head in the same read. With the blank line found at index 120,
            // the head is bytes 0 to 119 and frames start at 124.
            m_reader.feed(m_head.mid(end + 4));
        } else if (m_stage == Stage::Open) {
            // Any received bytes restart the wait, even a ping or part of a frame.
            m_inactivity_timer.start();
            m_reader.feed(bytes);
        } else {
            finish(WsEnding::Kind::Protocol, QStringLiteral("data before the handshake"));
            return;
        }
        // One read can hold several frames. handle() may finish the connection, which ends the
        // loop and leaves later messages undelivered.
        while (m_stage == Stage::Open) {
            const std::optional<WsMessage> message = m_reader.next();
            if (!message) {
                break;
            }
            handle(*message);
        }
    }

    // Reads the answer to the upgrade request; true when the connection is open.
    bool open(const QByteArray& raw) {
        const std::optional<HttpHead> head = parse_http_head(raw);
        // A request line can parse too, but leaves the status at 0.
        if (!head || head->status == 0) {
            finish(WsEnding::Kind::Protocol,
                   QStringLiteral("not an HTTP response: ") + printable_excerpt(raw));
            return false;
        }
        if (head->status != 101) {
            m_ending.refusal = head;
            finish(WsEnding::Kind::Refused, QString::fromLatin1(head->start_line));
            return false;
        }
        // The accept value is derived from our key, so a match shows that the server answered this
        // very request.
        if (head->header("Upgrade").compare("websocket", Qt::CaseInsensitive) != 0 ||
            head->header("Sec-WebSocket-Accept") != websocket_accept(m_key)) {
            finish(WsEnding::Kind::Protocol,
                   QStringLiteral("invalid upgrade: ") + printable_excerpt(raw));
            return false;
        }
        m_stage = Stage::Open;
        m_connect_timer.stop();
        m_inactivity_timer.start();
        // Sent before any frame is read, so the requests go out even when the server's first
        // frames came with the head.
        for (const QByteArray& request : m_requests) {
            m_socket->write(encode_ws_frame(WsOpcode::Text, request, random_mask()));
        }
        return true;
    }

    void handle(const WsMessage& message) {
        switch (message.kind) {
            case WsMessage::Kind::Error:
                finish(WsEnding::Kind::Protocol, QString::fromLatin1(message.data));
                break;
            case WsMessage::Kind::Ping:
                // A pong must carry the ping's own payload back.
                m_socket->write(encode_ws_frame(WsOpcode::Pong, message.data, random_mask()));
                break;
            case WsMessage::Kind::Pong:
                break;
            case WsMessage::Kind::Close:
                // The receiver's answer does not matter here, since a close frame ends the
                // connection either way.
                m_receive(message);
                finish(WsEnding::Kind::Done, {});
                break;
            case WsMessage::Kind::Text:
            case WsMessage::Kind::Binary:
                if (m_receive(message)) {
                    finish(WsEnding::Kind::Done, {});
                }
                break;
        }
    }

    // A drop can raise both errorOccurred and disconnected; the first to arrive sets the ending
    // and the second finds the stage Done.
    void on_connection_lost() {
        on_ready_read();  // whatever arrived before the end still counts
        if (m_stage == Stage::Done) {
            return;
        }
        // Certificate errors are only collected when reported. The socket then fails the handshake
        // and lands here, where they must be checked before the stage, or the ending would read
        // Unreachable.
        if (!m_ssl_errors.isEmpty()) {
            finish(WsEnding::Kind::Certificate, m_ssl_errors.join(QStringLiteral("; ")));
        } else if (m_stage == Stage::Open) {
            finish(WsEnding::Kind::Lost, m_socket->errorString());
        } else {
            finish(WsEnding::Kind::Unreachable, m_socket->errorString());
        }
    }

    // The first call wins, so a late timeout or socket error cannot overwrite the real ending.
    void finish(WsEnding::Kind kind, const QString& detail) {
        if (m_stage == Stage::Done) {
            return;
        }
        // run() needs this to know whether a close frame is due, as m_stage itself is Done by
        // then.
        m_stage_before_done = m_stage;
        m_stage = Stage::Done;
        m_ending.kind = kind;
        m_ending.detail = detail;
        m_connect_timer.stop();
        m_inactivity_timer.stop();
        m_deadline_timer.stop();
        m_loop.quit();
    }

    // These three refer to the caller's objects, which must outlive the connection.
    const WsEndpoint& m_endpoint;
    const QList<QByteArray>& m_requests;
    const WsReceiver& m_receive;
    Stage m_stage = Stage::Connecting;
    Stage m_stage_before_done = Stage::Connecting;
    QByteArray m_key;
    QByteArray m_head;
    // False because servers send their frames unmasked.
    WsReader m_reader{false};
    QStringList m_ssl_errors;
    WsEnding m_ending;
    // The loop outlives the timers and the socket, whose signals it receives.
    QEventLoop m_loop;
    QTimer m_connect_timer;
    QTimer m_inactivity_timer;
    QTimer m_deadline_timer;
    std::unique_ptr<QTcpSocket> m_socket;
};

}  // namespace

WsEnding run_ws_connection(const WsEndpoint& endpoint, const WsLimits& limits,
                           const QList<QByteArray>& requests, const WsReceiver& receive) {
    // The temporary lives until run() returns, within the lifetime of the arguments it refers to.
    return Connection(endpoint, limits, requests, receive).run();
}

}  // namespace ad_pipeline
