#include "speech/speech_cache.h"

#include <QDataStream>
#include <QIODevice>

namespace ad_pipeline {
namespace {

// Changes whenever what decides a line's sound is put into its key differently: 2 spells every
// field with its length, where 1 let a paced offline line share the key of another text.
constexpr int LINE_KEY_VERSION = 2;
constexpr QDataStream::Version STREAM_VERSION = QDataStream::Qt_6_0;

}  // namespace

QByteArray line_key(const SpeechEngine& engine, const QString& text, const QString& voice) {
    return QByteArrayLiteral("spoken line, key version ") + QByteArray::number(LINE_KEY_VERSION) +
           '\n' + engine.request_identity(text, voice);
}

QByteArray line_payload(const KeptLine& line) {
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(STREAM_VERSION);
    out << line.suffix << static_cast<quint32>(line.words.size());
    for (const WordTiming& word : line.words) out << word.start << word.duration << word.text;
    out << line.audio;
    return payload;
}

std::optional<KeptLine> read_line_payload(const QByteArray& payload) {
    QDataStream in(payload);
    in.setVersion(STREAM_VERSION);
    KeptLine line;
    quint32 words = 0;
    in >> line.suffix >> words;
    for (quint32 i = 0; i < words && in.status() == QDataStream::Ok; ++i) {
        WordTiming word;
        in >> word.start >> word.duration >> word.text;
        line.words.append(word);
    }
    in >> line.audio;
    if (in.status() != QDataStream::Ok || !in.atEnd() || line.suffix.isEmpty() ||
        line.audio.isEmpty())
        return std::nullopt;
    return line;
}

}  // namespace ad_pipeline
