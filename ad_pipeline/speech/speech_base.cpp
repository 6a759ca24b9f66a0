#include "speech/speech_base.h"

#include "util/disk_space.h"

#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace ad_pipeline {

namespace {

// Where to end a piece of at most `limit` bytes of `text`.
qsizetype piece_end(const QByteArray& text, qsizetype limit) {
    QByteArray window = text.left(limit);
    const qsizetype amp = window.lastIndexOf('&');
    if (amp >= 0 && window.indexOf(';', amp) < 0) {
        window.truncate(amp);
    }
    qsizetype at = window.lastIndexOf('\n');
    if (at <= 0) {
        at = window.lastIndexOf(' ');
    }
    if (at > 0) {
        return at;
    }
    qsizetype cut = window.size();
    while (cut > 0 && (static_cast<uchar>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return cut;
}

}  // namespace

bool is_offline_voice(const QString& voice) {
    const QLatin1String prefix(OFFLINE_VOICE_PREFIX);
    return voice.startsWith(prefix) && voice.size() > prefix.size();
}

std::optional<QString> long_voice_name(const QString& voice) {
    static const QRegularExpression long_form(QStringLiteral(
        "^Microsoft Server Speech Text to Speech Voice \\([A-Za-z0-9-]+, [A-Za-z0-9]+\\)$"));
    static const QRegularExpression short_form(
        QStringLiteral("^([a-z]{2,3}-[A-Za-z0-9]+(?:-[A-Za-z0-9]+)*)-([A-Za-z0-9]+)$"));
    if (long_form.match(voice).hasMatch()) {
        return voice;
    }
    const QRegularExpressionMatch match = short_form.match(voice);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return QStringLiteral("Microsoft Server Speech Text to Speech Voice (%1, %2)")
        .arg(match.captured(1), match.captured(2));
}

QString prepare_speech_text(const QString& text) {
    // The text goes out inside an XML document, which cannot carry these; the service would reject
    // the whole request.
    QString result = text;
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar c = result[i];
        const char16_t code = c.unicode();
        const bool control = code < 0x20 && code != u'\t' && code != u'\n' && code != u'\r';
        const bool half_pair =
            (c.isHighSurrogate() && (i + 1 == result.size() || !result[i + 1].isLowSurrogate())) ||
            (c.isLowSurrogate() && (i == 0 || !result[i - 1].isHighSurrogate()));
        if (control || half_pair || code == 0xFFFE || code == 0xFFFF) {
            result[i] = QLatin1Char(' ');
        }
    }
    return result.trimmed();
}

QByteArray escape_speech_text(const QString& text) {
    QByteArray bytes = text.toUtf8();
    bytes.replace('&', "&amp;");
    bytes.replace('<', "&lt;");
    bytes.replace('>', "&gt;");
    return bytes;
}

QList<QByteArray> split_speech_text(const QByteArray& escaped, int limit) {
    // The longest entity or UTF-8 sequence must fit, or no cut could be made.
    const qsizetype size_limit = std::max(limit, 8);
    QList<QByteArray> pieces;
    QByteArray rest = escaped.trimmed();
    while (!rest.isEmpty()) {
        const qsizetype end = rest.size() > size_limit ? piece_end(rest, size_limit) : rest.size();
        const QByteArray piece = rest.left(end).trimmed();
        if (!piece.isEmpty()) {
            pieces.append(piece);
        }
        rest = rest.mid(end).trimmed();
    }
    return pieces;
}

QList<QByteArray> speech_pieces(const QString& text) {
    return split_speech_text(escape_speech_text(prepare_speech_text(text)));
}

QByteArray request_identity_of(const char* name, const QList<QByteArray>& fields) {
    QByteArray identity = QByteArray(name) + '\n';
    for (const QByteArray& field : fields)
        identity += QByteArray::number(field.size()) + ':' + field + '\n';
    return identity;
}

QByteArray prosody_rate(int pace) {
    return (pace < 0 ? QByteArray() : QByteArrayLiteral("+")) + QByteArray::number(pace) + '%';
}

std::optional<SpeechError> write_audio_file(const QString& out_path, const QByteArray& audio) {
    QSaveFile file(out_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(audio) != audio.size() || !file.commit()) {
        return SpeechError{
            QStringLiteral("файлът «%1» не може да бъде записан: %2")
                .arg(out_path, write_failure(out_path, file.errorString(), audio.size()))};
    }
    return std::nullopt;
}

QList<QByteArray> SpeechLine::pieces() const { return split_speech_text(escape_speech_text(text)); }

std::optional<SpeechError> synthesize_line(const QString& text, const QString& voice,
                                           const QString& out_path, QList<WordTiming>& words,
                                           const VoiceNaming& name_voice,
                                           const LineSpeaker& speak) {
    return without_exceptions([&]() -> std::optional<SpeechError> {
        const QString prepared = prepare_speech_text(text);
        if (prepared.isEmpty()) {
            return SpeechError{QStringLiteral("няма текст за озвучаване")};
        }
        const std::optional<QString> named = name_voice(voice);
        if (!named) {
            return SpeechError{QStringLiteral("непознат глас «%1»").arg(voice)};
        }
        std::variant<SpokenLine, SpeechError> spoken = speak({prepared, *named});
        if (SpeechError* error = std::get_if<SpeechError>(&spoken)) {
            return std::move(*error);
        }
        SpokenLine& line = std::get<SpokenLine>(spoken);
        if (auto error = write_audio_file(out_path, line.audio)) {
            return error;
        }
        words.append(line.words);
        return std::nullopt;
    });
}

}  // namespace ad_pipeline
