/*
 * Runs run_ws_connection against a real TCP server on loopback that answers from a script. The
 * client blocks on a thread of its own, while the server's signals are handled in the event loop
 * of the test's thread; when the client ends, it posts a quit to that loop, and the thread is
 * joined before the results are read. The tests then compare how the connection ended, what the
 * client's receiver was given and what the client sent.
 */
#include "speech/ws_connection.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

using namespace ad_pipeline;

namespace {

// The accept value is derived from the key in the client's request, so a reply built from any
// other key is a well-formed 101 that the client must still reject.
QByteArray accept_upgrade(const QByteArray& key) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           websocket_accept(key) + "\r\n\r\n";
}

// A peer on loopback that plays a script: `on_upgrade` answers the upgrade request (given its
// Sec-WebSocket-Key), `on_message` each message the client sends after it.
struct Script {
    std::function<QByteArray(const QByteArray& key)> on_upgrade;
    // The default lets a script consist of the upgrade answer alone; the empty array it returns
    // puts nothing on the wire.
    std::function<QByteArray(const WsMessage& message)> on_message = [](const WsMessage&) {
        return QByteArray();
    };
};

// Filled from two threads: the ending and `received` on the client's, `sent` on the one that runs
// the event loop. Read the first two only after the join.
struct PeerRun {
    WsEnding ending;
    std::vector<WsMessage> received;  // by the client's receiver
    std::vector<WsMessage> sent;      // by the client, after the upgrade
};

// Runs one connection to the scripted peer on a thread of its own, as the speech client runs in the
// job's worker; the peer answers from this thread's event loop. The receiver is done at the first
// text message; `wait_ms` is the connect and the inactivity limit.
PeerRun run_against(const Script& script, int wait_ms = 2'000) {
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
    PeerRun run;
    // Set once the client has connected and owned by the server, which deletes it together with
    // itself; it stays null if no connection came.
    QTcpSocket* peer = nullptr;
    QByteArray head;
    // The peer plays the server, and frames from a client must be masked.
    WsReader reader(true);
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        QObject::connect(peer, &QIODevice::readyRead, [&] {
            const QByteArray bytes = peer->readAll();
            // The head keeps its blank line once complete, so this also tells the two phases
            // apart: before it the bytes are HTTP, after it frames. The head may arrive in several
            // reads.
            if (head.contains("\r\n\r\n")) {
                reader.feed(bytes);
            } else {
                head += bytes;
                const qsizetype end = head.indexOf("\r\n\r\n");
                if (end < 0) {
                    return;
                }
                // Bytes read beyond the blank line already belong to frames; dropping them would
                // put the reader out of step.
                reader.feed(head.mid(end + 4));
                peer->write(script.on_upgrade(
                    parse_http_head(head.left(end))->header("Sec-WebSocket-Key")));
            }
            while (const std::optional<WsMessage> message = reader.next()) {
                run.sent.push_back(*message);
                peer->write(script.on_message(*message));
            }
        });
    });

    QEventLoop loop;
    std::thread client([&] {
        const WsEndpoint endpoint{
            QUrl(QStringLiteral("ws://127.0.0.1:%1/speech").arg(server.serverPort())), {}, {}};
        // The fixed 5 s deadline bounds the whole run, while `wait_ms` bounds connecting and
        // silence, so a test of either limit must stay well below 5 s. Returning true from the
        // receiver ends the connection as done.
        run.ending = run_ws_connection(endpoint, {wait_ms, wait_ms, QDeadlineTimer(5'000)},
                                       {"first", "second"}, [&](const WsMessage& message) {
                                           run.received.push_back(message);
                                           return message.kind == WsMessage::Kind::Text;
                                       });
        // Has to be queued: the loop belongs to the other thread, and a posted quit also waits for
        // exec() if the client finishes before the loop has started, where a direct call would be
        // lost.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // Makes the client's writes to `run` visible here and ends its use of the locals it holds by
    // reference.
    client.join();
    // The client's close frame is its last word; let it arrive.
    for (int i = 0; i < 50 && peer && peer->state() == QAbstractSocket::ConnectedState; ++i) {
        QEventLoop wait;
        QTimer::singleShot(10, &wait, &QEventLoop::quit);
        wait.exec();
    }
    return run;
}

std::vector<WsMessage::Kind> kinds(const std::vector<WsMessage>& messages) {
    std::vector<WsMessage::Kind> result;
    for (const WsMessage& message : messages) {
        result.push_back(message.kind);
    }
    return result;
}

}  // namespace

TEST(ws_connection, sends_its_requests_answers_pings_and_says_goodbye) {
    // The peer pings at once and says hello only when the pong came back.
    const PeerRun run =
        run_against({accept_upgrade, [](const WsMessage& message) {
                         // Waiting for the second request before the ping proves that both were
                         // sent without an answer in between.
                         if (message.kind == WsMessage::Kind::Text && message.data == "second") {
                             return encode_ws_frame(WsOpcode::Ping, "are you there");
                         }
                         if (message.kind == WsMessage::Kind::Pong) {
                             return encode_ws_frame(WsOpcode::Text, "hello");
                         }
                         return QByteArray();
                     }});
    EXPECT_EQ(run.ending.kind, WsEnding::Kind::Done) << run.ending.detail.toStdString();
    // Only the text arrived here: the ping was answered by the connection itself and not passed to
    // the receiver.
    ASSERT_EQ(run.received.size(), 1u);
    EXPECT_EQ(run.received[0].data, "hello");
    using Kind = WsMessage::Kind;
    ASSERT_EQ(kinds(run.sent), (std::vector{Kind::Text, Kind::Text, Kind::Pong, Kind::Close}));
    EXPECT_EQ(run.sent[0].data, "first");
    // A pong must carry the payload of the ping it answers.
    EXPECT_EQ(run.sent[2].data, "are you there");
    // 1000 is the code of a normal closure.
    EXPECT_EQ(run.sent[3].close_code, 1000);
}

TEST(ws_connection, ends_with_what_went_wrong) {
    using Kind = WsEnding::Kind;
    struct Case {
        const char* name;
        std::function<QByteArray(const QByteArray&)> on_upgrade;
        Kind kind;
        QString detail;
        int status;  // of a refusal
    };
    // The two timeouts differ in how far the peer goes: with no answer at all the connect limit
    // ends the run, after a good upgrade the inactivity limit does. The endless head holds 17'000
    // bytes without a blank line, so only a cap on its size can end it before the time limit. For
    // a wrong accept key the detail repeats the whole response head, its lines joined by " | ".
    const Case cases[] = {
        {"refused",
         [](const QByteArray&) {
             return QByteArray("HTTP/1.1 401 Unauthorized\r\nRetry-After: 3\r\n\r\n");
         },
         Kind::Refused, "HTTP/1.1 401 Unauthorized", 401},
        {"wrong accept key", [](const QByteArray&) { return accept_upgrade("another key"); },
         Kind::Protocol,
         "invalid upgrade: HTTP/1.1 101 Switching Protocols | Upgrade: websocket | Connection: "
         "Upgrade | Sec-WebSocket-Accept: " +
             QString::fromLatin1(websocket_accept("another key")),
         0},
        {"not HTTP", [](const QByteArray&) { return QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n"); },
         Kind::Protocol, "not an HTTP response: SSH-2.0-OpenSSH_9.2", 0},
        {"endless response head",
         [](const QByteArray&) { return "HTTP/1.1 101 OK\r\n" + QByteArray(17'000, 'x'); },
         Kind::Protocol, "handshake response too long", 0},
        {"no answer to the upgrade", [](const QByteArray&) { return QByteArray(); }, Kind::Timeout,
         "connect", 0},
        {"open, then silence", [](const QByteArray& key) { return accept_upgrade(key); },
         Kind::Timeout, "inactivity", 0},
        {"a broken frame",
         [](const QByteArray& key) { return accept_upgrade(key) + QByteArray("\xC1\x00", 2); },
         Kind::Protocol, "reserved bits set", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A limit of one second instead of the default two, since the two timeout cases each wait
        // it out in full.
        const WsEnding ending = run_against({c.on_upgrade}, 1'000).ending;
        EXPECT_EQ(ending.kind, c.kind);
        EXPECT_EQ(ending.detail, c.detail);
        // The refusal is there only when the server answered with an HTTP status of its own; the
        // other rows expect 0, which stands for none.
        EXPECT_EQ(ending.refusal ? ending.refusal->status : 0, c.status);
        if (ending.refusal) {
            EXPECT_EQ(ending.refusal->header("retry-after"), "3");
        }
    }
}
