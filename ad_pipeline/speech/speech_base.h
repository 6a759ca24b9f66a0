// What every speech engine shares: how a line's text is made ready to send and cut into pieces,
// the voices' names, the waits of the online services, and the synthesis that every engine runs
// around its own speaking of a line.
#pragma once

#include "speech/speech_client.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace ad_pipeline {

inline constexpr int SPEECH_CONNECT_TIMEOUT_MS = 10'000;     // TCP, TLS and the upgrade
inline constexpr int SPEECH_INACTIVITY_TIMEOUT_MS = 30'000;  // between two received frames
inline constexpr int SPEECH_LINE_TIMEOUT_MS = 90'000;        // everything for one request
inline constexpr int SPEECH_RETRY_DELAY_MS = 2'000;          // before retrying a network error
inline constexpr int SPEECH_BACKOFF_MS = 4'000;              // first wait after 429/503, doubling

/// The waits of the online services' clients; the product uses the defaults, tests shorten them.
struct SpeechTimeouts {
    int connect_ms = SPEECH_CONNECT_TIMEOUT_MS;
    int inactivity_ms = SPEECH_INACTIVITY_TIMEOUT_MS;
    int line_ms = SPEECH_LINE_TIMEOUT_MS;
    int retry_delay_ms = SPEECH_RETRY_DELAY_MS;
    int backoff_ms = SPEECH_BACKOFF_MS;
};

/// The audio the neural voices are asked for: MPEG-2 Layer III, 24 kHz mono, 48 kbit/s, frames
/// that can be appended byte for byte.
inline constexpr char SPEECH_OUTPUT_FORMAT[] = "audio-24khz-48kbitrate-mono-mp3";
/// Escaped UTF-8 text per request; longer text goes out in several requests.
inline constexpr int SPEECH_MAX_TEXT_BYTES = 4096;

/// What starts the identifier of every eSpeak NG voice; the eSpeak NG voice's name follows.
inline constexpr char OFFLINE_VOICE_PREFIX[] = "espeak-ng:";
/// The offline voice's identifier in the voice lists and on the command line.
inline constexpr char OFFLINE_VOICE[] = "espeak-ng:bg";

/// True for identifiers of eSpeak NG voices ("espeak-ng:<eSpeak voice name>").
bool is_offline_voice(const QString& voice);

/// "bg-BG-KalinaNeural" -> "Microsoft Server Speech Text to Speech Voice (bg-BG, KalinaNeural)";
/// nullopt for anything that is not a neural voice's identifier.
std::optional<QString> long_voice_name(const QString& voice);

/// Control characters and what XML cannot carry (U+FFFE, U+FFFF, halves of surrogate pairs)
/// become spaces, then the text is trimmed; empty means nothing to speak.
QString prepare_speech_text(const QString& text);

/// UTF-8 with &, < and > escaped for element content (quotes stay as they are).
QByteArray escape_speech_text(const QString& text);

/// Cuts escaped text into pieces of at most `limit` bytes: at the last newline, else the last
/// space, never inside a UTF-8 sequence or an entity; pieces trimmed, empty ones dropped.
QList<QByteArray> split_speech_text(const QByteArray& escaped, int limit = SPEECH_MAX_TEXT_BYTES);

/// `text` prepared, escaped and cut: the pieces an online service is sent, in order.
QList<QByteArray> speech_pieces(const QString& text);

/// A request's identity (SpeechEngine::request_identity): the engine's `name`, then each field
/// after its length, so that no two different lists of fields spell the same bytes whatever bytes
/// they hold.
QByteArray request_identity_of(const char* name, const QList<QByteArray>& fields);

/// A pace as SSML's prosody rate writes it: "+10%", "-20%", "+0%".
QByteArray prosody_rate(int pace);

/// Writes `audio` to `out_path` whole, never leaving half a file; the failure when it cannot.
std::optional<SpeechError> write_audio_file(const QString& out_path, const QByteArray& audio);

/// A line that passed the checks every engine makes, as an engine speaks it.
struct SpeechLine {
    QString text;   // prepare_speech_text's; never empty
    QString voice;  // the engine's own name of the voice
    /// The text escaped and cut into the pieces an online service is sent, in order.
    QList<QByteArray> pieces() const;
};

/// What an engine made of a line: its audio file's bytes and when its words are heard.
struct SpokenLine {
    QByteArray audio;
    QList<WordTiming> words;
};

/// The engine's name for a voice identifier; nothing for a voice it does not speak.
using VoiceNaming = std::function<std::optional<QString>(const QString& voice)>;

/// How an engine speaks a checked line: the sound, or why not.
using LineSpeaker = std::function<std::variant<SpokenLine, SpeechError>(const SpeechLine& line)>;

/// The synthesis every engine's synthesize runs: the text prepared ("няма текст за озвучаване"
/// when nothing is left), the voice named by `name_voice` ("непознат глас «…»" when it cannot),
/// then `speak`; the audio written to `out_path` whole and the words appended to `words` only
/// when all of it went well. Never throws.
std::optional<SpeechError> synthesize_line(const QString& text, const QString& voice,
                                           const QString& out_path, QList<WordTiming>& words,
                                           const VoiceNaming& name_voice, const LineSpeaker& speak);

}  // namespace ad_pipeline
