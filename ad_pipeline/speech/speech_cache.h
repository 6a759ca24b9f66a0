// Spoken lines as the cache keeps them: the key from everything that decides a line's sound, and
// the line's audio with its word timings as one entry.
#pragma once

#include "speech/speech_client.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace ad_pipeline {

/// One spoken line: its engine's audio file's suffix and bytes, and when its words are heard.
struct KeptLine {
    QString suffix;
    QByteArray audio;
    QList<WordTiming> words;
};

/// The key of `text` spoken by `engine` with `voice`: the key format's version and the engine's
/// request identity. Neither the job nor the time enters it.
QByteArray line_key(const SpeechEngine& engine, const QString& text, const QString& voice);

/// `line` as an entry's payload, and back; nothing when the payload is not a line.
QByteArray line_payload(const KeptLine& line);
std::optional<KeptLine> read_line_payload(const QByteArray& payload);

}  // namespace ad_pipeline
