// The pure pieces of a WebSocket connection (RFC 6455): the HTTP upgrade and the frame codec.
// Our speech client does its own handshake so that a refusal's status and Date header stay
// readable; the local stand-in server shares this code for its side of the wire.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace ad_pipeline {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

/// The value of the first header called `name` (case-insensitive); empty when absent.
QByteArray find_header(const HeaderList& headers, const QByteArray& name);

/// The start of raw protocol text on one line (line breaks shown as " | "), for messages.
QString printable_excerpt(const QByteArray& raw);

/// The head of an HTTP request or response, up to the blank line.
struct HttpHead {
    QByteArray start_line;  // "HTTP/1.1 101 Switching Protocols" or "GET /path HTTP/1.1"
    int status = 0;         // responses only
    HeaderList headers;
    /// The first header of that name (case-insensitive), trimmed; empty when absent.
    QByteArray header(const QByteArray& name) const;
};

/// Parses `head` (without the final blank line); nullopt when it is not HTTP/1.x.
std::optional<HttpHead> parse_http_head(const QByteArray& head);

/// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
QByteArray websocket_accept(const QByteArray& key);

/// The client's upgrade request for `url` with the extra `headers`.
QByteArray websocket_upgrade_request(const QUrl& url, const QByteArray& key,
                                     const HeaderList& headers);

enum class WsOpcode : quint8 {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

/// One frame; clients pass a masking key, servers none.
QByteArray encode_ws_frame(WsOpcode opcode, const QByteArray& payload,
                           std::optional<quint32> mask = std::nullopt, bool fin = true);

/// The payload of a close frame.
QByteArray ws_close_payload(quint16 code, const QByteArray& reason = {});

/// A whole message (fragments joined) or a control frame, as read from the wire.
struct WsMessage {
    enum class Kind { Text, Binary, Ping, Pong, Close, Error };
    Kind kind = Kind::Error;
    QByteArray data;         // payload; close reason; or the error description
    quint16 close_code = 0;  // 1005 when a close frame carries no code
};

/// Incremental frame reader: feed it bytes as they arrive and take messages out. After an error
/// it yields that error and nothing more.
class WsReader {
public:
    /// Clients read unmasked frames from servers, servers masked frames from clients.
    explicit WsReader(bool expect_masked, qsizetype max_message = 16 * 1024 * 1024);
    void feed(const QByteArray& bytes);
    std::optional<WsMessage> next();

private:
    std::optional<WsMessage> fail(const char* why);

    bool m_expect_masked;
    qsizetype m_max_message;
    QByteArray m_buffer;
    QByteArray m_fragments;
    std::optional<WsOpcode> m_fragmented;
    std::optional<WsMessage> m_error;
};

}  // namespace ad_pipeline
