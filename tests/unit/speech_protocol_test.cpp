#include "speech/speech_protocol.h"

#include "speech/websocket.h"
#include "speech_standin.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace ad_pipeline;
using speech_standin::binary_message;

TEST(speech_protocol, tokens_match_the_published_vectors) {
    struct Case {
        qint64 unix_seconds;
        const char* v1;
        const char* v2;
    };
    const Case cases[] = {
        {0, "7ECB79D14E3AA576D2D79E6D487A1388156D91E614B1BE11C64226A29BC8DD8C",
         "52BC7A17B50DFEC9-28C4394775C8751CD2F6859C030C06DB1489ACAB3B3A7651831FC26895177ED6"},
        {1700000000, "42301B335578FEFDAE2637DED1ABD614505D432559EC08032B82048483726AFF",
         "2CD23A2CA0B2595A-F3C846C370E05F9CC83ACC5F995C5F5D87A4D0F14CE8936A0F902E64099E38A2"},
        {1759590000, "A70BE98FDEC154E8EAB9A86F9653186A19C081EB633F37CEEDCB7B25F6DD2575", nullptr},
        {1763000000, "B3B4CF851713B94598044E72E484611C2A6021C5FC55499D74FC7F669BF63FE8",
         "3689BC1F78238B9A-DD2A2B71647FAA9B316154E46E5EEA92B85708C5C753EC77984ED8A78A848763"},
        {1800000123, "FF4C72425863FDF9E7916FF23CB0CDF80CB5C3B2162FC8B03C37EFEB82BB6C89",
         "99E54519B490BE5C-E162DB0977FBDCB9B86DD8148BF1BCDC3C0303176CE39852A42B415935C20654"},
        // Fractions of a second are dropped before the token is made.
        {1792773423, nullptr,
         "3AEC7B544EE1F1BB-E19FC25F3BC9F9D93E1720D9FC2E6C456132FFB4A07576D031D7E87E7F9D5E6D"},
        {1794000000, nullptr,
         "6EA6AF6A0550F520-17E5A544A1EFE811EA5248AFBD9780637964201A6D3A15ADE53A30AB9D066A4F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unix_seconds);
        if (c.v1) {
            EXPECT_EQ(gec_token(GecScheme::V1, c.unix_seconds), QByteArray(c.v1));
        }
        if (c.v2) {
            EXPECT_EQ(gec_token(GecScheme::V2, c.unix_seconds), QByteArray(c.v2));
        }
    }
}

TEST(speech_protocol, tokens_change_only_at_five_minute_boundaries) {
    // 1763000000 lies 200 s into its window: +99 stays inside, +100 crosses into the next.
    const qint64 t = 1763000000;
    const qint64 boundary = t + 100;
    ASSERT_EQ(boundary % 300, 0);
    for (const GecScheme scheme : {GecScheme::V1, GecScheme::V2}) {
        EXPECT_EQ(gec_token(scheme, t), gec_token(scheme, t + 99));
        EXPECT_NE(gec_token(scheme, t), gec_token(scheme, t + 100));
        EXPECT_EQ(gec_token(scheme, boundary), gec_token(scheme, boundary + 299));
        EXPECT_NE(gec_token(scheme, boundary - 1), gec_token(scheme, boundary));
    }
}

TEST(speech_protocol, urls_follow_the_profile_and_the_override) {
    const QByteArray id = random_hex_id();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(QString::fromLatin1(id)).hasMatch());
    EXPECT_NE(id, random_hex_id());

    // The combinations the service has accepted, in the order they are tried.
    const QString legacy =
        "wss://speech.platform.bing.com/consumer/speech/synthesize/readaloud/edge/v1"
        "?TrustedClientToken=6A5AA1D4EAFF4E9FB37E23D68491D6F4";
    const QString current =
        "wss://api.msedgeservices.com/tts/cognitiveservices/websocket/v1"
        "?Ocp-Apim-Subscription-Key=6A5AA1D4EAFF4E9FB37E23D68491D6F4";
    struct Case {
        const char* name;
        QString start;
        GecScheme scheme;
        QString version;
    };
    const Case cases[] = {
        {"A", legacy, GecScheme::V2, "2-143.0.3650.75"},
        {"B", current, GecScheme::V1, "1-155.0.4283.45"},
        {"C", current, GecScheme::V2, "2-155.0.4283.45"},
        {"D", legacy, GecScheme::V1, "1-143.0.3650.75"},
    };
    ASSERT_EQ(std::size(cases), SPEECH_PROFILES.size());
    for (size_t i = 0; i < SPEECH_PROFILES.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(SPEECH_PROFILES[i].name, c.name);
        EXPECT_EQ(SPEECH_PROFILES[i].scheme, c.scheme);
        EXPECT_EQ(speech_url(SPEECH_PROFILES[i], {}, id, "TOKEN").toString(),
                  c.start + "&ConnectionId=" + QString::fromLatin1(id) +
                      "&Sec-MS-GEC=TOKEN&Sec-MS-GEC-Version=" + c.version);
    }

    const QUrl b = speech_url(SPEECH_PROFILES[1], "ws://127.0.0.1:8123/fake/path", id, "T");
    EXPECT_EQ(b.scheme(), "ws");
    EXPECT_EQ(b.host(), "127.0.0.1");
    EXPECT_EQ(b.port(), 8123);
    EXPECT_EQ(b.path(), "/fake/path");
    const QUrlQuery query(b);
    EXPECT_EQ(query.queryItemValue("Ocp-Apim-Subscription-Key"),
              "6A5AA1D4EAFF4E9FB37E23D68491D6F4");
    EXPECT_EQ(query.queryItemValue("Sec-MS-GEC-Version"), "1-155.0.4283.45");
    // An override without a port drops the profile's default port as well.
    EXPECT_EQ(speech_url(SPEECH_PROFILES[0], "wss://proxy.example/x", id, "T").port(), -1);
}

TEST(speech_protocol, handshake_headers_imitate_the_browser) {
    for (const SpeechProfile& profile : SPEECH_PROFILES) {
        SCOPED_TRACE(profile.name);
        HttpHead head;
        head.headers = speech_headers(profile, "abcdef0123456789abcdef0123456789");
        EXPECT_EQ(head.header("origin"), "chrome-extension://jdiccldimpdaibmpdkjnbmckianbfold");
        const QByteArray agent = head.header("User-Agent");
        EXPECT_TRUE(agent.contains("Chrome/" + QByteArray(profile.edge_major) + ".0.0.0"));
        EXPECT_TRUE(agent.endsWith("Edg/" + QByteArray(profile.edge_major) + ".0.0.0"));
        EXPECT_TRUE(QByteArray(profile.gec_version)
                        .startsWith(profile.scheme == GecScheme::V1 ? "1-" : "2-"));
        EXPECT_TRUE(QByteArray(profile.gec_version).contains("-" + QByteArray(profile.edge_major)));
        EXPECT_EQ(head.header("Cookie"), "muid=ABCDEF0123456789ABCDEF0123456789;");
        EXPECT_EQ(head.header("Accept-Encoding"), "gzip, deflate, br, zstd");
        EXPECT_EQ(head.header("Pragma"), "no-cache");
        EXPECT_EQ(head.header("Cache-Control"), "no-cache");
        EXPECT_EQ(head.header("Accept-Language"), "en-US,en;q=0.9");
    }
}

TEST(speech_protocol, text_is_cleaned_escaped_and_split) {
    struct Case {
        QString text;
        QByteArray escaped;
    };
    const Case cases[] = {
        {"Купи сега & спести 20%!", "Купи сега &amp; спести 20%!"},
        {"a<b>c \"d\" 'e'", "a&lt;b&gt;c \"d\" 'e'"},
        {"  ред\vедно\x01две\x1f \t", "ред едно две"},
        {"😀 емоджи", "😀 емоджи"},
        {"ред\nдва", "ред\nдва"},
        {" \v\t\n ", ""},
        // What XML cannot carry, which would break the request: non-characters, half pairs.
        {QString::fromUtf8("а\uFFFFб\uFFFEв"), "а б в"},
        {"г" + QString(QChar(0xD83D)) + "д" + QString(QChar(0xDE00)) + "😀", "г д 😀"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(escape_speech_text(prepare_speech_text(c.text)), c.escaped);
    }

    struct Split {
        QByteArray text;
        int limit;
        QList<QByteArray> pieces;
    };
    const Split splits[] = {
        {"short", 4096, {"short"}},
        {"", 4096, {}},
        {"aaa bbb\nccc ddd", 12, {"aaa bbb", "ccc ddd"}},
        {"aaaa bbbb cccc", 10, {"aaaa bbbb", "cccc"}},
        // No newline or space: a hard cut that keeps UTF-8 sequences and entities whole.
        {"абвгд", 9, {"абвг", "д"}},
        {"xxxxx&amp;yy", 8, {"xxxxx", "&amp;yy"}},
        {"x\n\n   \n y", 2, {"x", "y"}},
    };
    for (const Split& s : splits) {
        SCOPED_TRACE(s.text.toStdString());
        EXPECT_EQ(split_speech_text(s.text, s.limit), s.pieces);
    }

    // A long text: every piece within the limit, nothing lost but the whitespace at the cuts.
    QByteArray long_text;
    for (int i = 0; long_text.size() < 10000; ++i) {
        long_text += escape_speech_text(QStringLiteral("Дума & \"%1\" <ок>").arg(i)) +
                     (i % 7 == 6 ? "\n" : " ");
    }
    const QList<QByteArray> pieces = split_speech_text(long_text);
    ASSERT_EQ(pieces.size(), 3);
    QByteArray joined;
    for (const QByteArray& piece : pieces) {
        EXPECT_LE(piece.size(), SPEECH_MAX_TEXT_BYTES);
        EXPECT_TRUE(QString::fromUtf8(piece).toUtf8() == piece);
        joined += piece;
    }
    QByteArray compact = long_text;
    compact.replace(' ', "").replace('\n', "");
    EXPECT_EQ(joined.replace(' ', "").replace('\n', ""), compact);
}

TEST(speech_protocol, voices_and_messages) {
    EXPECT_EQ(long_voice_name("bg-BG-KalinaNeural"),
              "Microsoft Server Speech Text to Speech Voice (bg-BG, KalinaNeural)");
    EXPECT_EQ(long_voice_name("zh-CN-liaoning-XiaobeiNeural"),
              "Microsoft Server Speech Text to Speech Voice (zh-CN-liaoning, XiaobeiNeural)");
    EXPECT_EQ(
        long_voice_name("Microsoft Server Speech Text to Speech Voice (bg-BG, BorislavNeural)"),
        "Microsoft Server Speech Text to Speech Voice (bg-BG, BorislavNeural)");
    for (const char* bad : {"", "Kalina", "bg-BG-Kalina'Neural", "bg-BG- x", "bg-BG-<a>"}) {
        EXPECT_FALSE(long_voice_name(bad)) << bad;
    }

    const QDateTime when(QDate(2026, 12, 16), QTime(9, 15, 2), QTimeZone::utc());
    EXPECT_EQ(speech_timestamp(when),
              "Wed Dec 16 2026 09:15:02 GMT+0000 (Coordinated Universal Time)");
    const auto config = parse_speech_message(speech_config_message(when));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->header("path"), "speech.config");
    EXPECT_EQ(config->header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(config->body.contains("\"outputFormat\":\"audio-24khz-48kbitrate-mono-mp3\""));
    EXPECT_TRUE(config->body.contains("\"wordBoundaryEnabled\":\"true\""));

    const auto ssml = parse_speech_message(ssml_message("0123456789abcdef0123456789abcdef",
                                                        *long_voice_name("bg-BG-KalinaNeural"),
                                                        "a &amp; b", when));
    ASSERT_TRUE(ssml);
    EXPECT_EQ(ssml->header("X-RequestId"), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(ssml->header("Path"), "ssml");
    EXPECT_EQ(ssml->header("Content-Type"), "application/ssml+xml");
    EXPECT_TRUE(ssml->header("X-Timestamp").endsWith("Time)Z"));
    EXPECT_EQ(ssml->body,
              "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' "
              "xml:lang='en-US'><voice name='Microsoft Server Speech Text to Speech Voice (bg-BG, "
              "KalinaNeural)'><prosody pitch='+0Hz' rate='+0%' volume='+0%'>a &amp; "
              "b</prosody></voice></speak>");
    EXPECT_FALSE(parse_speech_message("Path:turn.end\r\n"));
}

TEST(speech_protocol, binary_frames_are_read_strictly_by_header_length) {
    const QByteArray id = "X-RequestId:5f0c3d1e9a7b4c2d8e6f1a2b3c4d5e6f\r\n";
    const QByteArray mp3("\xFF\xF3\x64\xC4\x00\x01", 6);
    struct Case {
        const char* name;
        QByteArray frame;
        AudioFrame::Kind kind;
        QByteArray payload;
    };
    const Case cases[] = {
        {"audio",
         binary_message(id + "Content-Type:audio/mpeg\r\nX-StreamId:A1\r\nPath:audio\r\n", mp3),
         AudioFrame::Kind::Audio, mp3},
        {"headers in any case and order",
         binary_message("path:audio\r\ncontent-type:audio/mpeg\r\n", mp3 + "Path:audio\r\n"),
         AudioFrame::Kind::Audio, mp3 + "Path:audio\r\n"},
        {"end marker",
         binary_message(id + "X-StreamId:A1\r\nPath:audio\r\n", {}),
         AudioFrame::Kind::End,
         {}},
        {"empty", {}, AudioFrame::Kind::Invalid, {}},
        {"one byte", "\x00", AudioFrame::Kind::Invalid, {}},
        {"header longer than the frame",
         QByteArray("\x01\x00Path:audio\r\n", 14),
         AudioFrame::Kind::Invalid,
         {}},
        {"other path",
         binary_message("Content-Type:audio/mpeg\r\nPath:video\r\n", mp3),
         AudioFrame::Kind::Invalid,
         {}},
        {"other type",
         binary_message("Content-Type:audio/webm\r\nPath:audio\r\n", mp3),
         AudioFrame::Kind::Invalid,
         {}},
        {"mpeg without payload",
         binary_message("Content-Type:audio/mpeg\r\nPath:audio\r\n", {}),
         AudioFrame::Kind::Invalid,
         {}},
        {"data without type", binary_message("Path:audio\r\n", mp3), AudioFrame::Kind::Invalid, {}},
        {"no path",
         binary_message("Content-Type:audio/mpeg\r\n", mp3),
         AudioFrame::Kind::Invalid,
         {}},
        {"zero header length", QByteArray("\x00\x00", 2) + mp3, AudioFrame::Kind::Invalid, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioFrame frame = parse_audio_frame(c.frame);
        EXPECT_EQ(frame.kind, c.kind) << frame.problem.toStdString();
        EXPECT_EQ(frame.payload, c.payload);
        EXPECT_EQ(frame.problem.isEmpty(), c.kind != AudioFrame::Kind::Invalid);
    }
}

TEST(speech_protocol, http_dates) {
    EXPECT_EQ(parse_http_date("Wed, 16 Dec 2026 09:15:02 GMT"),
              QDateTime(QDate(2026, 12, 16), QTime(9, 15, 2), QTimeZone::utc()).toSecsSinceEpoch());
    EXPECT_EQ(http_date(1800000123), "Fri, 15 Jan 2027 08:02:03 GMT");
    EXPECT_EQ(parse_http_date(http_date(1800000123)), 1800000123);
    for (const char* bad :
         {"", "Wed, 16 Dec 2026 09:15:02", "Wed, 31 Feb 2026 09:15:02 GMT",
          "Wed, 16 Foo 2026 09:15:02 GMT", "Wed, 16 Dec 2026 25:15:02 GMT", "1800000123"}) {
        EXPECT_FALSE(parse_http_date(bad)) << bad;
    }
}
