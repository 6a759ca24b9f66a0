/*
 * Turns a fuzzer's bytes into input for the speech, WebSocket, caption and photo code and checks
 * rules that must hold for whatever those bytes are. A check returns an empty string when nothing
 * is wrong, or else a description of the first broken rule. Most checks take their settings from
 * the leading bytes and treat the rest as data, so the same input replays the same case. Results
 * are judged by reading them back: small readers here undo the escaping, the karaoke tags or the
 * framing and compare with what went in. The table at the end pairs each check with a name.
 */
#include "fuzz_properties.h"

#include "core/caption_event.h"
#include "core/caption_look.h"
#include "plan/word_timing.h"
#include "speech/speech_protocol.h"
#include "speech/websocket.h"
#include "steps/captions.h"
#include "util/caption_glyphs.h"
#include "util/photo_size.h"
#include "util/tools.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace ad_pipeline;

namespace fuzz_properties {
namespace {

// Cuts to 60 bytes before encoding, so a report stays short, and percent-encodes what could not be
// printed; spaces are left readable.
std::string show(const QByteArray& bytes) {
    return '"' + bytes.left(60).toPercentEncoding(" ").toStdString() + '"';
}

std::string show(const QString& text) { return show(text.toUtf8()); }

// Past the end every byte reads as 0, so a check can take its settings from an input that is too
// short or empty. Only the upper end is tested: i must not be negative.
uchar byte_at(const QByteArray& input, qsizetype i) {
    return i < input.size() ? static_cast<uchar>(input[i]) : 0;
}

// Text as a user could give it: the first byte picks UTF-8 (decoded leniently) or raw UTF-16 code
// units, which reach lone surrogates and every other code unit.
QString fuzz_text(const QByteArray& input) {
    const QByteArray rest = input.mid(1);
    // Only the lowest bit of the first byte counts: even means UTF-8, odd means UTF-16.
    if ((byte_at(input, 0) & 1) == 0) return QString::fromUtf8(rest);
    QString text;
    // Pairs are little-endian and an odd last byte is dropped: 3D D8 becomes the single unit D83D,
    // a high surrogate without its partner.
    for (qsizetype i = 0; i + 1 < rest.size(); i += 2)
        text.append(QChar(static_cast<char16_t>(byte_at(rest, i) | (byte_at(rest, i + 1) << 8))));
    return text;
}

// --- speech frames ---------------------------------------------------------------------------

std::string audio_frame_problem(const QByteArray& input) {
    // The frame is two bytes of big-endian header length, the headers, then the payload. The
    // expected parts are cut from the input here again, so the parser is compared with the layout
    // and not with itself.
    const AudioFrame frame = parse_audio_frame(input);
    if (frame.kind == AudioFrame::Kind::Invalid) {
        if (frame.problem.isEmpty()) return "an invalid frame without a reason";
        if (!frame.payload.isEmpty()) return "an invalid frame with a payload";
        return {};
    }
    if (!frame.problem.isEmpty()) return "a valid frame with a problem";
    // Bytes 00 05 give 5, so the headers are bytes 2 to 6 and the payload starts at byte 7.
    const qsizetype header_size = byte_at(input, 0) * 256 + byte_at(input, 1);
    // Must come before the comparisons below: mid() silently shortens a range that runs past the
    // end, so a truncated header block could still compare equal.
    if (input.size() < 2 + header_size) return "a frame accepted beyond its header length";
    if (frame.headers != input.mid(2, header_size)) return "headers other than the header block";
    if (frame.payload !=
        (frame.kind == AudioFrame::Kind::Audio ? input.mid(2 + header_size) : QByteArray()))
        return "a payload other than the bytes after the headers";
    if (frame.kind == AudioFrame::Kind::Audio && frame.payload.isEmpty())
        return "an audio frame without audio";
    if (frame.kind == AudioFrame::Kind::End && input.size() != 2 + header_size)
        return "an end frame with a payload";
    return {};
}

std::string text_message_problem(const QByteArray& input) {
    const std::optional<SpeechMessage> message = parse_speech_message(input);
    const qsizetype split = input.indexOf("\r\n\r\n");
    // Once this has passed, a message implies split >= 0, which the body comparison below relies
    // on. The four bytes it skips are the blank line itself.
    if (message.has_value() != (split >= 0)) return "a text message read without its blank line";
    if (message && message->body != input.mid(split + 4)) return "a body other than the rest";
    return {};
}

std::string word_boundaries_problem(const QByteArray& input) {
    for (const WordTiming& word : parse_word_boundaries(input)) {
        // The finiteness tests are needed beside the sign tests, because NaN < 0 is false and
        // would slip through.
        if (!std::isfinite(word.start) || !std::isfinite(word.duration) || word.start < 0 ||
            word.duration < 0)
            return "a word timed " + std::to_string(word.start) + "+" +
                   std::to_string(word.duration);
        if (word.text.isEmpty()) return "a word without a text";
    }
    return {};
}

std::string http_head_problem(const QByteArray& input) {
    const std::optional<HttpHead> head = parse_http_head(input);
    // A head that is refused is a valid answer for arbitrary bytes; only an accepted one is held
    // to the range 0 to 999.
    if (head && (head->status < 0 || head->status > 999)) return "a status beyond three digits";
    return {};
}

// --- WebSocket reader --------------------------------------------------------------------------

bool same(const WsMessage& a, const WsMessage& b) {
    // Includes the close code, so two closes with the same reason but different codes count as
    // different.
    return a.kind == b.kind && a.data == b.data && a.close_code == b.close_code;
}

// Takes messages out until there are none for now; false after an error.
bool drain(WsReader& reader, std::vector<WsMessage>& out) {
    while (const std::optional<WsMessage> message = reader.next()) {
        // Stored before the error test, so after a false return the last element of out is the
        // error itself.
        out.push_back(*message);
        if (message->kind == WsMessage::Kind::Error) return false;
    }
    return true;
}

// An error is the reader's own verdict and not something sent, so it alone has no opcode. The
// caller must rule it out before dereferencing the result.
std::optional<WsOpcode> opcode_of(WsMessage::Kind kind) {
    switch (kind) {
        case WsMessage::Kind::Text:
            return WsOpcode::Text;
        case WsMessage::Kind::Binary:
            return WsOpcode::Binary;
        case WsMessage::Kind::Ping:
            return WsOpcode::Ping;
        case WsMessage::Kind::Pong:
            return WsOpcode::Pong;
        case WsMessage::Kind::Close:
            return WsOpcode::Close;
        case WsMessage::Kind::Error:
            break;
    }
    return std::nullopt;
}

std::string message_problem(const WsMessage& message, bool masked, qsizetype max_message) {
    switch (message.kind) {
        case WsMessage::Kind::Ping:
        case WsMessage::Kind::Pong:
            if (message.data.size() > 125) return "a control payload over 125 bytes";
            break;
        case WsMessage::Kind::Close:
            // A control frame carries at most 125 bytes, and the close code takes two of them.
            if (message.data.size() > 123) return "a close reason over 123 bytes";
            break;
        case WsMessage::Kind::Text:
        case WsMessage::Kind::Binary:
            if (message.data.size() > max_message) return "a message over the limit";
            break;
        case WsMessage::Kind::Error:
            if (message.data.isEmpty()) return "an error without a description";
            // Leaves here because an error cannot be encoded as a frame; every kind that goes on
            // has an opcode.
            return {};
    }
    // What the reader yields must read back the same once encoded again.
    const bool bare_close = message.close_code == 1005 && message.data.isEmpty();
    // Code 1005 stands for a close that carried no code and may not be sent itself, so such a
    // close is encoded with an empty payload. Any other close gets its code put back in front of
    // the reason.
    const QByteArray payload = message.kind != WsMessage::Kind::Close || bare_close
                                   ? message.data
                                   : ws_close_payload(message.close_code, message.data);
    // Uses the same masking and limit as the first reader, so a message exactly at the limit must
    // pass again. The key is constant to keep a run repeatable, and is given only when the reader
    // expects masked frames.
    WsReader again(masked, max_message);
    again.feed(encode_ws_frame(*opcode_of(message.kind), payload,
                               masked ? std::optional<quint32>(0x5A17C3E1u) : std::nullopt));
    const std::optional<WsMessage> read = again.next();
    if (!read || !same(*read, message)) return "a message that does not read back the same";
    return {};
}

// --- caption text ------------------------------------------------------------------------------

// The blocks the captions put around a run of emoji: the emoji font, then the look's face again.
const QStringList& emoji_font_blocks() {
    static const QStringList blocks{"{\\fn" + EMOJI_FONT + '}', QStringLiteral("{\\fn}")};
    return blocks;
}

// The block of ours that starts `field` at `at`, or an empty string.
QString emoji_font_block_at(const QString& field, qsizetype at) {
    // The closing brace is part of each block, so a font block naming some other font does not
    // match and is left for the callers to reject.
    for (const QString& block : emoji_font_blocks())
        if (QStringView(field).mid(at).startsWith(block)) return block;
    return {};
}

// The caption text of a Dialogue line as the renderer shows it, without the blocks around emoji;
// nothing when it holds a backslash the renderer would read as a command, or a brace that would
// open or close another override block.
std::optional<QString> unescape_dialogue_text(const QString& field) {
    QString text;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (const QString block = emoji_font_block_at(field, i); !block.isEmpty()) {
            // Stops on the block's last character, since the loop's own step moves past it.
            i += block.size() - 1;
            continue;
        }
        if (field[i] == QLatin1Char('{') || field[i] == QLatin1Char('}')) return std::nullopt;
        if (field[i] != QLatin1Char('\\')) {
            text.append(field[i]);
            continue;
        }
        // A backslash at the very end gets a null character as its partner, which matches none of
        // the escapes below and so is refused.
        const QChar next = i + 1 < field.size() ? field[i + 1] : QChar();
        // A literal backslash is written with a word joiner after it, so that it cannot form a
        // command with the next character. Both are read here as the one backslash: a\Nb\{ comes
        // back as a, a line break, b and an opening brace.
        if (next == WORD_JOINER)
            text.append(QLatin1Char('\\'));
        else if (next == QLatin1Char('N'))
            text.append(QLatin1Char('\n'));
        else if (next == QLatin1Char('{') || next == QLatin1Char('}'))
            text.append(next);
        else
            return std::nullopt;
        // Skips the escape's second character, which would otherwise be read again as text, or
        // refused if it is a brace.
        ++i;
    }
    return text;
}

// `text` without what the captions leave out (a skin tone); a broken pair stays as it is.
QString without_left_out(const QString& text) {
    QString kept;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i + 1 < text.size() && text[i].isHighSurrogate() && text[i + 1].isLowSurrogate() &&
            left_out_of_captions(QChar::surrogateToUcs4(text[i], text[i + 1]))) {
            // Steps over the low surrogate too; left behind, it would be a broken half that the
            // caption never had.
            ++i;
            continue;
        }
        kept += text[i];
    }
    return kept;
}

// A time as the script writes it ("h:mm:ss.cc"), in centiseconds.
long long written_centiseconds(const QString& time) {
    const QStringList parts = time.split(QLatin1Char(':'));
    // Dropping the point turns seconds into centiseconds, which works only with exactly two
    // decimals: 0:01:02.50 gives 1 * 6000 + 250 = 6250.
    return (parts.value(0).toLongLong() * 60 + parts.value(1).toLongLong()) * 6000 +
           QString(parts.value(2)).remove(QLatin1Char('.')).toLongLong();
}

// The text field of a line lit word by word, taken apart: the caption text still escaped and the
// karaoke durations added up. The only override blocks it may hold are a syllable's duration and,
// once and after every syllable, the colour of what shows whole; anything else is the problem
// returned.
std::string read_karaoke_field(const QString& field, QString& text, long long& syllables) {
    // At most nine digits, so a duration always fits the conversion below; a longer one falls
    // through to the problem return.
    static const QRegularExpression syllable(QStringLiteral("^\\\\k(\\d{1,9})$"));
    bool shown_whole = false;
    for (qsizetype at = 0; at < field.size();) {
        // Has to be tested before the braces: an escaped opening brace would otherwise be taken
        // for the start of an override block. The pair is copied unchanged because the caller
        // unescapes the whole text later.
        if (field[at] == QLatin1Char('\\') && at + 1 < field.size()) {
            // An escaped character, braces among them, is the caption's text.
            text += field.mid(at, 2);
            at += 2;
            continue;
        }
        if (field[at] != QLatin1Char('{')) {
            text += field[at];
            ++at;
            continue;
        }
        const qsizetype close = field.indexOf(QLatin1Char('}'), at);
        if (close < 0) return "an override block left open in " + show(field);
        const QString tag = field.mid(at + 1, close - at - 1);
        const QRegularExpressionMatch duration = syllable.match(tag);
        // The emoji blocks stay in the text, as the later unescaping removes them. They are
        // allowed before and after the colour change alike.
        if (!emoji_font_block_at(field, at).isEmpty()) {
            text += field.mid(at, close + 1 - at);
        } else if (duration.hasMatch() && !shown_whole) {
            syllables += duration.captured(1).toLongLong();
        } else if (tag == QStringLiteral("\\1c&H00FFFFFF&") && !shown_whole) {
            // From here on another syllable or a second colour change is refused, which enforces
            // that the part shown whole comes last.
            shown_whole = true;
        } else {
            return "an override block of our own making? " + show(tag);
        }
        at = close + 1;
    }
    return {};
}

// --- speech text -------------------------------------------------------------------------------

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Splitting trims the pieces, so the text before and after can be compared only with the
// whitespace taken out of both.
QByteArray without_spaces(const QByteArray& bytes) {
    QByteArray kept;
    for (const char c : bytes)
        if (!is_space(c)) kept.append(c);
    return kept;
}

bool entities_whole(const QByteArray& bytes) {
    for (qsizetype at = bytes.indexOf('&'); at >= 0; at = bytes.indexOf('&', at + 1)) {
        // Five bytes are enough for the longest entity, &amp;. One cut short at the end, such as
        // &am, fails all three tests.
        const QByteArray from = bytes.mid(at, 5);
        if (!from.startsWith("&amp;") && !from.startsWith("&lt;") && !from.startsWith("&gt;"))
            return false;
    }
    return true;
}

QByteArray unescape(const QByteArray& escaped) {
    QByteArray text = escaped;
    // The ampersand must come last. &amp;lt; stands for the text &lt;, and replacing &amp; first
    // would turn it into an angle bracket.
    return text.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
}

// The characters the service reads from one request, or nullopt when its SSML is not XML.
std::optional<QString> spoken_characters(const QByteArray& piece) {
    // A fixed time keeps the message identical from run to run.
    static const QDateTime utc(QDate(2026, 12, 16), QTime(9, 15, 2), QTimeZone::utc());
    // Builds the whole message and parses it again, so the piece is judged inside the SSML that
    // surrounds it in a request.
    const std::optional<SpeechMessage> message =
        parse_speech_message(ssml_message(QByteArray(32, '0'),
                                          QStringLiteral("Microsoft Server Speech Text to Speech "
                                                         "Voice (bg-BG, KalinaNeural)"),
                                          piece, utc));
    if (!message) return std::nullopt;
    QXmlStreamReader xml(message->body);
    QString characters;
    while (!xml.atEnd()) {
        xml.readNext();
        // Text may arrive in several tokens, with entities already resolved, so the parts are
        // added up.
        if (xml.isCharacters()) characters += xml.text();
    }
    // The reader also reaches its end on an error, so this test is what tells a complete document
    // from one that broke off.
    if (xml.hasError()) return std::nullopt;
    return characters;
}

}  // namespace

// Feeds the same bytes to all four parsers, each of which has to cope with input meant for
// another. The first problem found is returned.
std::string check_speech_frame(const QByteArray& input) {
    std::string problem = audio_frame_problem(input);
    if (problem.empty()) problem = text_message_problem(input);
    if (problem.empty()) problem = word_boundaries_problem(input);
    if (problem.empty()) problem = http_head_problem(input);
    return problem;
}

std::string check_ws_reader(const QByteArray& input) {
    const bool masked = (byte_at(input, 0) & 1) != 0;
    // The seven upper bits give limits from 1 to 8129 bytes, small enough for short inputs to
    // exceed.
    const qsizetype max_message = 1 + (byte_at(input, 0) >> 1) * 64;
    const uchar seed = byte_at(input, 1);
    const QByteArray stream = input.mid(2);

    WsReader whole(masked, max_message);
    whole.feed(stream);
    std::vector<WsMessage> at_once;
    const bool whole_ok = drain(whole, at_once);

    // The same bytes as they may come off a socket, in pieces of 1 to 17 bytes.
    WsReader pieces(masked, max_message);
    std::vector<WsMessage> in_pieces;
    for (qsizetype at = 0, i = 0; at < stream.size(); ++i) {
        // Adding 7 modulo 17 runs through all 17 sizes before repeating. With seed 0 the pieces
        // are 1, 8, 15 and then 5 bytes, so cuts fall inside headers as well as payloads.
        const qsizetype step = 1 + (seed + i * 7) % 17;
        pieces.feed(stream.mid(at, step));
        at += step;
        // Drained after every piece, so the reader must also answer correctly while a frame is
        // still incomplete. After an error nothing more is fed.
        if (!drain(pieces, in_pieces)) break;
    }
    // The sizes are compared first because std::equal is given no end for the second list. Errors
    // are compared too, so how the bytes arrive may not change where or why reading fails.
    if (at_once.size() != in_pieces.size() ||
        !std::equal(at_once.begin(), at_once.end(), in_pieces.begin(), same))
        return "other messages when the bytes come in pieces";

    qsizetype delivered = 0;
    for (const WsMessage& message : at_once) {
        if (message.kind != WsMessage::Kind::Error) delivered += message.data.size();
        const std::string problem = message_problem(message, masked, max_message);
        if (!problem.empty()) return problem;
    }
    // Frames only add bytes around their data, so a larger total would mean data was repeated or
    // made up.
    if (delivered > stream.size()) return "more bytes out than in";
    if (!whole_ok) {
        whole.feed("\x81\x00");
        const std::optional<WsMessage> after = whole.next();
        // An error is final: the next answer must equal the last message drained, which is that
        // error.
        if (!after || !same(*after, at_once.back())) return "something else after an error";
    }
    return {};
}

// Bytes 0 to 3 set the times, font size and margin, and the text starts at byte 4. The plain line
// is checked first, then the same caption lit word by word, so the second half can reuse the head
// and the expected text.
std::string check_ass_text(const QByteArray& input) {
    CaptionEvent event;
    event.start = byte_at(input, 0) * 0.37;
    // Runs from 0.125 s before the start to 12.625 s after it. Bytes 0 to 2 put the end before the
    // start: 2 gives 0.1 - 0.125 = -0.025 s.
    event.end = event.start + byte_at(input, 1) * 0.05 - 0.125;
    event.font_size = 60 + byte_at(input, 2) % 40;
    event.margin_v = byte_at(input, 3) * 4;
    event.text = fuzz_text(input.mid(4));

    const QString escaped = esc_ass(event.text);
    if (!unescape_dialogue_text(escaped))
        return "a command or block left by esc_ass in " + show(escaped);

    const QString line = dialogue_line(event);
    // Spells out the line's fixed fields and opening animation in full, so any change to what
    // dialogue_line writes there has to be made here as well.
    const QString head = "Dialogue: 0," + fmt_ts(event.start) + ',' + fmt_ts(event.end) +
                         ",Cap,,0,0," + QString::number(event.margin_v) +
                         ",,{\\fad(120,120)\\t(0,150,\\fscx100\\fscy100)\\fscx70\\fscy70\\fs" +
                         QString::number(event.font_size) + '}';
    if (!line.startsWith(head)) return "a Dialogue line that does not start as it must";
    const QString field = line.mid(head.size());
    // A raw line break would end the Dialogue line in the script and cut the caption off, so
    // breaks must have been escaped.
    for (const char c : {'\n', '\r'})
        if (field.contains(QLatin1Char(c)))
            return std::string("a '") + (c == '\n' ? "\\n" : "\\r") + "' in the caption text of " +
                   show(line);

    QString expected = without_left_out(event.text);
    // CR LF is replaced first, as one break; the other order would turn it into two.
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const std::optional<QString> shown = unescape_dialogue_text(field);
    if (!shown) return "a command or block in the caption text of " + show(line);
    if (*shown != expected) return "the caption text changed on the way to " + show(line);

    // The same caption lit word by word, its first line only when the margin's byte is odd (as
    // the call to action's link shows whole), the words timed from the input's last bytes: before
    // the caption, in it, after it, out of order or no number at all.
    qsizetype lit = event.text.size();
    if (byte_at(input, 3) & 1) {
        for (const char16_t end : {u'\n', u'\r'})
            if (const qsizetype at = event.text.indexOf(QChar(end)); at >= 0)
                lit = std::min(lit, at);
    }
    event.words = caption_words(event.text.left(lit));
    // With no words there is nothing to light, and the plain line has already been checked.
    if (event.words.isEmpty()) return {};
    for (qsizetype k = 0; k < event.words.size(); ++k) {
        const uchar b = byte_at(input, input.size() - 1 - k);
        // Byte 32 puts a word exactly at the caption's start; 0 puts it 1.28 s before and 254 puts
        // it 8.88 s after. 0xFF gives NaN.
        event.words[k].start =
            b == 0xFF ? std::numeric_limits<double>::quiet_NaN() : event.start + (b - 32) * 0.04;
    }
    const QString lit_line = dialogue_line(event);
    const QString lit_head = head + QStringLiteral("{\\1c&H0000FFFF&\\2c&H00FFFFFF&}");
    if (!lit_line.startsWith(lit_head))
        return "a line lit word by word that does not start as it must: " + show(lit_line);
    QString lit_text;
    long long syllables = 0;
    if (std::string problem =
            read_karaoke_field(lit_line.mid(lit_head.size()), lit_text, syllables);
        !problem.empty())
        return problem;
    // A text that cannot be unescaped gives nullopt, which never equals the expected text, so this
    // catches a stray command too.
    if (unescape_dialogue_text(lit_text) != expected)
        return "the caption text changed on the way to " + show(lit_line);
    // Measured on the times as written and not on the doubles, so the rounding to centiseconds is
    // the same one the script carries.
    const long long length =
        written_centiseconds(fmt_ts(event.end)) - written_centiseconds(fmt_ts(event.start));
    // A caption that ends before it starts has a negative length, and its syllables must then add
    // up to 0.
    if (syllables != std::max(length, 0LL))
        return "karaoke of " + std::to_string(syllables) + " cs in a caption of " +
               std::to_string(length) + " cs: " + show(lit_line);
    return {};
}

std::string check_ssml_text(const QByteArray& input) {
    const uchar choice = byte_at(input, 0);
    // With the top bit set the real limit is used; otherwise it is 8 to 135 bytes, so that short
    // texts are split as well. Even 8 leaves room for the longest unit that must stay whole, the
    // five bytes of &amp;.
    const int limit = (choice & 0x80) != 0 ? SPEECH_MAX_TEXT_BYTES : 8 + (choice & 0x7F);
    const QString prepared = prepare_speech_text(fuzz_text(input.mid(1)));
    // XML 1.0 allows no control character below 0x20 except these three, not even escaped, so one
    // left here would make the request unreadable.
    for (const QChar c : prepared)
        if (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') &&
            c != QLatin1Char('\r'))
            return "a control character left in " + show(prepared);
    if (prepared != prepared.trimmed()) return "spaces left around " + show(prepared);

    const QByteArray escaped = escape_speech_text(prepared);
    if (escaped.contains('<') || escaped.contains('>'))
        return "an angle bracket in " + show(escaped);
    if (!entities_whole(escaped)) return "an '&' that starts no entity in " + show(escaped);
    if (!QByteArrayView(escaped).isValidUtf8()) return "invalid UTF-8 in " + show(escaped);
    // Together with the tests above this shows that escaping is reversible: nothing lost, nothing
    // escaped twice.
    if (unescape(escaped) != prepared.toUtf8()) return "the text changed by escaping";

    const QList<QByteArray> pieces = split_speech_text(escaped, limit);
    QByteArray joined;
    for (const QByteArray& piece : pieces) {
        // Rules out empty pieces before front() and back() are called on them below.
        if (piece.isEmpty() || piece.size() > limit)
            return "a piece of " + std::to_string(piece.size()) + " bytes for a limit of " +
                   std::to_string(limit);
        if (is_space(piece.front()) || is_space(piece.back())) return "an untrimmed piece";
        if (!QByteArrayView(piece).isValidUtf8()) return "a piece cut inside a character";
        if (!entities_whole(piece)) return "a piece cut inside an entity: " + show(piece);
        const std::optional<QString> spoken = spoken_characters(piece);
        if (!spoken) return "a piece whose SSML is not XML: " + show(piece);
        // XML reads every CR LF and lone CR as LF.
        QByteArray expected = unescape(piece);
        expected.replace("\r\n", "\n").replace('\r', '\n');
        // Compared as bytes: decoding would drop a leading byte-order mark.
        if (spoken->toUtf8() != expected)
            return "a piece read otherwise from its SSML: " + show(piece);
        joined += piece;
    }
    // Catches lost, repeated or reordered pieces; only whitespace at the cuts may differ.
    if (without_spaces(joined) != without_spaces(escaped)) return "text lost or added by splitting";
    return {};
}

std::string check_photo_header(const QByteArray& input) {
    QTemporaryFile file;
    // A temporary file that cannot be written says nothing about the readers, so the input is
    // passed over. The flush is needed because they open the file by name and would miss bytes
    // still in the buffer.
    if (!file.open() || file.write(input) != input.size() || !file.flush()) return {};
    // Refusing the bytes is a valid answer; a header that is returned must have both sides above
    // zero.
    if (const std::optional<PhotoHeader> header = read_photo_header(file.fileName());
        header && (header->width <= 0 || header->height <= 0))
        return "a photo of no size";
    // Counting stops within one inflated piece of the limit, however much more there is.
    constexpr qint64 LIMIT = 100'000;
    constexpr qint64 PIECE = 64 * 1024;
    const std::optional<qint64> metadata = png_metadata_bytes(file.fileName(), LIMIT);
    // The count may overshoot the limit by one piece at most: 100,000 + 65,536 = 165,536 bytes.
    if (metadata && (*metadata < 0 || *metadata > LIMIT + PIECE))
        return "metadata counted as " + std::to_string(*metadata) + " bytes";
    return {};
}

// A new check becomes a target by being added to this table. The list is built on the first call
// and lives until the program ends, so the reference stays valid.
const std::vector<Target>& targets() {
    static const std::vector<Target> all{
        {"speech_frame", &check_speech_frame}, {"ws_reader", &check_ws_reader},
        {"ass_text", &check_ass_text},         {"ssml_text", &check_ssml_text},
        {"photo_header", &check_photo_header},
    };
    return all;
}

}  // namespace fuzz_properties
