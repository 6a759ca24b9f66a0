// One client WebSocket connection, run to its end on the calling thread: the socket (TCP, or TLS
// for wss://), our own upgrade handshake so that a refusal's status and headers stay readable, ping
// answers, the close, and the timers that bound every wait.
#pragma once

#include "speech/websocket.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace ad_pipeline {

/// Where and how to connect.
struct WsEndpoint {
    QUrl url;                         // ws:// or wss://
    HeaderList headers;               // sent with the upgrade request
    QList<QSslCertificate> extra_ca;  // trusted besides the system's authorities
};

/// How long the connection may take.
struct WsLimits {
    int connect_ms = 0;       // TCP, TLS and the upgrade
    int inactivity_ms = 0;    // between two received frames once open
    QDeadlineTimer deadline;  // everything
};

/// How a connection ended.
struct WsEnding {
    enum class Kind {
        Done,         // the receiver had what it wanted, or saw the peer's close frame
        Refused,      // the upgrade was answered with another HTTP status; see `refusal`
        Unreachable,  // no TCP connection, DNS, TLS transport, or the peer left before the upgrade
        Certificate,  // the server's certificate was not accepted
        Timeout,      // a limit passed
        Lost,         // the peer closed or dropped the connection after the upgrade
        Protocol,     // the peer does not speak WebSocket
    };
    Kind kind = Kind::Protocol;
    QString detail;  // for the user's message; which limit passed, for a timeout
    std::optional<HttpHead> refusal;
};

/// Takes the messages of the open connection (text, binary, close); true once it needs nothing
/// more.
using WsReceiver = std::function<bool(const WsMessage&)>;

/// Connects, upgrades, sends `requests` as text frames, then hands every message to `receive` until
/// it is done or has seen the peer's close frame, and closes. Blocks in a local event loop, so it
/// works on any thread.
WsEnding run_ws_connection(const WsEndpoint& endpoint, const WsLimits& limits,
                           const QList<QByteArray>& requests, const WsReceiver& receive);

}  // namespace ad_pipeline
