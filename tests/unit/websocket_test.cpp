/*
 * Checks the WebSocket framing and the HTTP heads of its handshake on fixed bytes, without a
 * socket. encode_ws_frame builds frames, and WsReader takes bytes through feed() in pieces of any
 * size and hands out whole messages through next() until none is ready. Its first argument says
 * whether incoming frames must be masked: false when reading as the client, true when reading as
 * the server. After the first malformed frame a reader gives nothing but errors.
 */
#include "speech/websocket.h"

#include <QUrl>
#include <gtest/gtest.h>

#include <vector>

using namespace ad_pipeline;

TEST(websocket, frames_match_the_rfc_examples) {
    EXPECT_EQ(encode_ws_frame(WsOpcode::Text, "Hello"), QByteArray("\x81\x05Hello"));
    // A mask sets the top bit of the length byte, 0x05 becoming 0x85, and puts the four key bytes
    // before the payload, which is XORed with them in turn: 'H' 0x48 ^ 0x37 is 0x7f, and the fifth
    // letter uses 0x37 again, 0x6f ^ 0x37 being 0x58.
    EXPECT_EQ(encode_ws_frame(WsOpcode::Text, "Hello", 0x37fa213d),
              QByteArray("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58"));
    // A length of 256 no longer fits the 7-bit field, so 126 (0x7E) announces two length bytes.
    // The expected bytes need an explicit size, as a zero byte would otherwise end the literal.
    EXPECT_EQ(encode_ws_frame(WsOpcode::Binary, QByteArray(256, 'x')).left(4),
              QByteArray("\x82\x7E\x01\x00", 4));
    // One more than 16 bits can hold, so 127 (0x7F) announces an eight-byte length.
    EXPECT_EQ(encode_ws_frame(WsOpcode::Binary, QByteArray(65536, 'x')).left(10),
              QByteArray("\x82\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10));
    EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

    // Fragments, a ping between them, and bytes arriving one at a time.
    WsReader client(false);
    const QByteArray wire = QByteArray("\x01\x03Hel\x89\x05Hello\x80\x02lo", 16) +
                            encode_ws_frame(WsOpcode::Binary, QByteArray(70000, 'b')) +
                            encode_ws_frame(WsOpcode::Close, ws_close_payload(1007, "bad voice"));
    std::vector<WsMessage> messages;
    for (const char byte : wire) {
        client.feed(QByteArray(1, byte));
        // One feed may complete a message or none, so the reader is drained after each byte. The
        // ping comes out before the text that surrounds it, because the text is ready only with
        // its last fragment.
        while (auto message = client.next()) {
            messages.push_back(*message);
        }
    }
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].kind, WsMessage::Kind::Ping);
    EXPECT_EQ(messages[1].kind, WsMessage::Kind::Text);
    EXPECT_EQ(messages[1].data, "Hello");
    EXPECT_EQ(messages[2].kind, WsMessage::Kind::Binary);
    EXPECT_EQ(messages[2].data, QByteArray(70000, 'b'));
    EXPECT_EQ(messages[3].kind, WsMessage::Kind::Close);
    EXPECT_EQ(messages[3].close_code, 1007);
    EXPECT_EQ(messages[3].data, "bad voice");

    WsReader server(true);
    server.feed(encode_ws_frame(WsOpcode::Text, "Привет", 0x01020304));
    const auto text = server.next();
    ASSERT_TRUE(text);
    EXPECT_EQ(QString::fromUtf8(text->data), QString("Привет"));
}

TEST(websocket, malformed_frames_give_an_error_and_nothing_after) {
    struct Case {
        const char* name;
        QByteArray wire;
        bool expect_masked;
    };
    // Control frames may be neither fragmented nor longer than 125 bytes, hence the ping without
    // its final bit and the close of 126. A close payload starts with a two-byte code, so a single
    // byte cannot be one.
    const Case cases[] = {
        {"reserved bits", QByteArray("\xC1\x00", 2), false},
        {"unknown opcode", QByteArray("\x83\x00", 2), false},
        {"masked from the server", encode_ws_frame(WsOpcode::Text, "x", 1), false},
        {"unmasked from the client", encode_ws_frame(WsOpcode::Text, "x"), true},
        {"fragmented ping", QByteArray("\x09\x00", 2), false},
        {"long close", encode_ws_frame(WsOpcode::Close, QByteArray(126, 'x')), false},
        {"stray continuation", "\x80\x01x", false},
        {"text inside a fragmented message", "\x01\x01x\x81\x01y", false},
        {"one-byte close", "\x88\x01x", false},
        {"huge length", QByteArray("\x82\x7F\x80\x00\x00\x00\x00\x00\x00\x00", 10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WsReader reader(c.expect_masked, 1 << 20);
        reader.feed(c.wire);
        auto message = reader.next();
        ASSERT_TRUE(message);
        EXPECT_EQ(message->kind, WsMessage::Kind::Error);
        // A well-formed text frame: the reader must not find its footing again after an error,
        // since it can no longer know where a frame begins.
        reader.feed("\x81\x01x");
        message = reader.next();
        ASSERT_TRUE(message);
        EXPECT_EQ(message->kind, WsMessage::Kind::Error);
    }
}

TEST(websocket, http_heads) {
    // The head is passed without its closing blank line. Header names match in either case, and
    // the spaces around a value are dropped.
    const auto response = parse_http_head(
        "HTTP/1.1 403 Forbidden\r\nDate: Wed, 16 Dec 2026 09:15:02 GMT\r\nretry-after:  4 \r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 403);
    EXPECT_EQ(response->header("date"), "Wed, 16 Dec 2026 09:15:02 GMT");
    EXPECT_EQ(response->header("Retry-After"), "4");
    EXPECT_EQ(response->header("Missing"), "");
    const auto request = parse_http_head("GET /a?b=c HTTP/1.1\r\nHost: x\r\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->status, 0);
    // The last three have a status field that a lenient number parser would accept, with a sign or
    // a space in front; only plain digits count.
    for (const char* bad : {"", "SSH-2.0-OpenSSH", "HTTP/1.1 abc OK", "HTTP/1.1 200 OK\r\nno colon",
                            "HTTP/1.1 -01 X", "HTTP/1.1 +20 X", "HTTP/1.1  20 X"}) {
        EXPECT_FALSE(parse_http_head(bad)) << bad;
    }

    const QByteArray upgrade =
        websocket_upgrade_request(QUrl("wss://example.org/p?q=1"), "KEY", {{"Origin", "o"}});
    EXPECT_EQ(
        upgrade,
        "GET /p?q=1 HTTP/1.1\r\nHost: example.org\r\nUpgrade: websocket\r\nConnection: "
        "Upgrade\r\nSec-WebSocket-Key: KEY\r\nSec-WebSocket-Version: 13\r\nOrigin: o\r\n\r\n");
    // A URL without a path asks for "/", and a port given in the URL is kept in the Host header.
    EXPECT_TRUE(websocket_upgrade_request(QUrl("ws://127.0.0.1:8080"), "K", {})
                    .startsWith("GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"));
}
