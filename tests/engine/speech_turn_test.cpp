/*
 * Checks what a SpeechTurn asks of the speech service and how it judges the answer. Small helpers
 * build text, audio, metadata and close messages in the form the connection delivers; the table
 * test feeds a list of them, in order, into a fresh turn through receive() and then compares its
 * state, failure, detail, audio and words. The turn carries what it has gathered from one message
 * to the next, so the order within a case decides the result.
 */
#include "speech/speech_turn.h"

#include "speech/speech_protocol.h"
#include "speech_standin.h"
#include "support/test_support.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <vector>

using namespace ad_pipeline;
using speech_standin::binary_message;
using test_support::described;

namespace {

const QByteArray ID = "5f0c3d1e9a7b4c2d8e6f1a2b3c4d5e6f";
// The length is passed because a zero byte sits inside the data and would end a plain C string
// there. The two pieces differ in their last byte, which makes a swapped or lost piece visible in
// the joined audio.
const QByteArray MP3_1("\xFF\xF3\x64\xC4\x00\x01", 6);
const QByteArray MP3_2("\xFF\xF3\x64\xC4\x00\x02", 6);

// Dereferencing the looked-up name relies on this voice being known. The text is already
// XML-escaped and must come out in the SSML just so, not escaped a second time.
SpeechTurn kalina_turn() {
    return SpeechTurn(ID, *long_voice_name("bg-BG-KalinaNeural"), "Купи &amp; спести",
                      QDateTime(QDate(2026, 12, 16), QTime(9, 15, 2), QTimeZone::utc()));
}

// What the service sends, as the connection hands it over.
WsMessage text(const QByteArray& path, const QByteArray& body = "{}") {
    return {WsMessage::Kind::Text, speech_standin::text_message(ID, path, body), 0};
}

WsMessage audio(const QByteArray& mp3) {
    return {
        WsMessage::Kind::Binary,
        binary_message("X-RequestId:" + ID + "\r\nContent-Type:audio/mpeg\r\nPath:audio\r\n", mp3),
        0};
}

WsMessage binary(const QByteArray& headers, const QByteArray& payload = {}) {
    return {WsMessage::Kind::Binary, binary_message(headers, payload), 0};
}

WsMessage close_frame(quint16 code, const QByteArray& reason = {}) {
    return {WsMessage::Kind::Close, reason, code};
}

// An audio frame with no Content-Type and no payload: it adds nothing to the audio and does not
// end the turn, which still waits for turn.end. It has to stay below ID, because constants like
// these are initialised in the order the file defines them.
const WsMessage END_MARKER = binary("X-RequestId:" + ID + "\r\nPath:audio\r\n");

// An audio.metadata message with `entries` in its Metadata list.
WsMessage metadata_with(const QByteArray& entries) {
    return text("audio.metadata", "{\"Metadata\":[" + entries + "]}");
}

// A WordBoundary entry as the service writes it.
QByteArray word(const QByteArray& offset, const QByteArray& duration, const QByteArray& text) {
    // Offset and duration are raw JSON text, so a case can pass a quoted number where a bare one
    // belongs. Both count units of 100 ns: 4500000 is 0.45 s. Length stays 4 whatever the text,
    // and words of other lengths are still expected whole.
    return R"({"Type":"WordBoundary","Data":{"Offset":)" + offset + R"(,"Duration":)" + duration +
           R"(,"text":{"Text":")" + text + R"(","Length":4,"BoundaryType":"WordBoundary"}}})";
}

}  // namespace

TEST(speech_turn, sends_the_config_then_the_ssml_of_its_piece) {
    const QList<QByteArray> requests = kalina_turn().requests();
    ASSERT_EQ(requests.size(), 2);
    const auto config = parse_speech_message(requests[0]);
    const auto ssml = parse_speech_message(requests[1]);
    ASSERT_TRUE(config && ssml);
    EXPECT_EQ(config->header("Path"), "speech.config");
    EXPECT_EQ(ssml->header("Path"), "ssml");
    EXPECT_EQ(ssml->header("X-RequestId"), ID);
    EXPECT_EQ(ssml->header("X-Timestamp"), config->header("X-Timestamp") + 'Z');
    EXPECT_TRUE(
        ssml->body.contains("(bg-BG, KalinaNeural)'><prosody pitch='+0Hz' rate='+0%' "
                            "volume='+0%'>Купи &amp; спести</prosody>"));
}

TEST(speech_turn, ends_at_turn_end_or_at_the_first_sign_of_a_broken_answer) {
    using State = SpeechTurn::State;
    // Has no duration and no text, so the case that uses it expects no word from it.
    const QByteArray metadata =
        "{\"Metadata\":[{\"Type\":\"WordBoundary\",\"Data\":{\"Offset\":500000}}]}";
    struct Case {
        const char* name;
        std::vector<WsMessage> messages;
        size_t ends_after;  // the message at which receive() first says the turn has ended
        State state;
        std::optional<SpeechFailure> failure;
        QString detail;
        QByteArray audio;
        QStringList words = {};
    };
    // In the third case an offset of 500000 and a duration of 4500000 become 0.05+0.45. A zero
    // duration is accepted, while a quoted or missing offset, a negative number or an empty text
    // drops the entry. A failed turn gives up the audio and words it had gathered, so those cases
    // expect both empty. Close code 1007 counts as a refusal and passes on its reason alone; 1000
    // and 1005 mean an early close, and with no reason given the detail ends in a blank.
    const Case cases[] = {
        {"whole turn",
         {text("turn.start"), text("response"), audio(MP3_1), END_MARKER, text("turn.end")},
         4,
         State::Complete,
         {},
         {},
         MP3_1},
        {"metadata, unknown paths, a second turn.start and text without headers between the audio",
         {text("turn.start"),
          audio(MP3_1),
          text("audio.metadata", metadata),
          text("some.new.path"),
          text("turn.start"),
          {WsMessage::Kind::Text, "no headers", 0},
          audio(MP3_2),
          END_MARKER,
          text("turn.end")},
         8,
         State::Complete,
         {},
         {},
         MP3_1 + MP3_2},
        {"word boundaries between the audio, the malformed ones left out",
         {text("turn.start"), metadata_with(word("500000", "4500000", "Купи")), audio(MP3_1),
          metadata_with(word("5000000", "2500000", "сега") + ',' +
                        R"({"Type":"SentenceBoundary","Data":{"Offset":0,"Duration":1,)"
                        R"("text":{"Text":"Купи сега"}}})"),
          text("audio.metadata", "{\"Metadata\":[{\"Type\":\"WordBoundary\",\"Da"),
          text("audio.metadata", "[1, 2]"),
          metadata_with(word("\"7500000\"", "1", "низ") + ',' + word("-1", "1", "преди") + ',' +
                        word("1", "-1", "обратно") + ',' + word("1", "1", "") + ',' +
                        R"({"Type":"WordBoundary","Data":{"Duration":1,"text":{"Text":"без"}}})" +
                        ',' + R"({"Type":"WordBoundary"})"),
          metadata_with(word("123456789012", "0", "и")), audio(MP3_2), END_MARKER,
          text("turn.end")},
         10,
         State::Complete,
         {},
         {},
         MP3_1 + MP3_2,
         {"Купи 0.05+0.45", "сега 0.5+0.25", "и 12345.7+0"}},
        {"word boundaries of a turn that broke off",
         {metadata_with(word("0", "1000000", "Купи")), audio(MP3_1), close_frame(1000)},
         2,
         State::Failed,
         SpeechFailure::ClosedEarly,
         "close 1000 ",
         {}},
        {"whatever follows turn.end",
         {audio(MP3_1), text("turn.end"), close_frame(1007, "late"), audio(MP3_2)},
         1,
         State::Complete,
         {},
         {},
         MP3_1},
        {"turn.end without audio",
         {text("turn.start"), END_MARKER, text("turn.end")},
         2,
         State::Failed,
         SpeechFailure::NoAudio,
         {},
         {}},
        {"close after half the audio",
         {text("turn.start"), audio(MP3_1), close_frame(1000), audio(MP3_2), text("turn.end")},
         2,
         State::Failed,
         SpeechFailure::ClosedEarly,
         "close 1000 ",
         {}},
        {"close without a code",
         {close_frame(1005)},
         0,
         State::Failed,
         SpeechFailure::ClosedEarly,
         "close 1005 ",
         {}},
        {"refused with 1007",
         {text("turn.start"), close_frame(1007, "Unsupported voice bg-BG-NobodyNeural.")},
         1,
         State::Failed,
         SpeechFailure::Rejected,
         "Unsupported voice bg-BG-NobodyNeural.",
         {}},
        {"frame of another path",
         {audio(MP3_1), binary("Content-Type:audio/mpeg\r\nPath:video\r\n", MP3_2)},
         1,
         State::Failed,
         SpeechFailure::Protocol,
         "binary frame with Path «video» [Content-Type:audio/mpeg | Path:video |]",
         {}},
        {"frame of one byte",
         {{WsMessage::Kind::Binary, "\x01", 0}},
         0,
         State::Failed,
         SpeechFailure::Protocol,
         "binary frame shorter than 2 bytes",
         {}},
        // The connection answers pings and reports broken frames; the turn waits on.
        {"control messages only",
         {{WsMessage::Kind::Ping, "p", 0},
          {WsMessage::Kind::Pong, "p", 0},
          {WsMessage::Kind::Error, "reserved bits set", 0}},
         3,
         State::Receiving,
         {},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpeechTurn turn = kalina_turn();
        std::optional<size_t> ended_at;
        for (size_t i = 0; i < c.messages.size(); ++i) {
            // Feeding goes on after the end on purpose: later messages must change nothing, as
            // where a close frame and more audio follow turn.end. Only the first true answer is
            // kept.
            if (turn.receive(c.messages[i]) && !ended_at) {
                ended_at = i;
            }
        }
        // A turn that never ends yields the number of messages, as with the three control
        // messages, where 3 is one past the last index.
        EXPECT_EQ(ended_at.value_or(c.messages.size()), c.ends_after);
        EXPECT_EQ(turn.state(), c.state);
        EXPECT_EQ(turn.failure(), c.failure);
        EXPECT_EQ(turn.detail(), c.detail);
        EXPECT_EQ(turn.audio(), c.audio);
        EXPECT_EQ(described(turn.words()), c.words);
    }
}
