#include "speech/espeak_speech.h"

#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QtEndian>
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace ad_pipeline {
namespace {

const QString VOICE_PREFIX = QString::fromLatin1(OFFLINE_VOICE_PREFIX);
const QString DATA_FOLDER = QStringLiteral("espeak-ng-data");

// `text` with every match of `pattern` replaced by what `spoken` makes of it.
template <typename Spoken>
QString replace_each(const QString& text, const QRegularExpression& pattern, Spoken spoken) {
    QString result;
    qsizetype done = 0;
    for (QRegularExpressionMatchIterator it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).mid(done, match.capturedStart() - done);
        result += spoken(match, QStringView(text).mid(match.capturedEnd()));
        done = match.capturedEnd();
    }
    result += QStringView(text).mid(done);
    return result;
}

// An address read out: the scheme and a closing slash dropped, every sign a word of its own.
QString spoken_address(QString address) {
    static const QRegularExpression scheme(QStringLiteral("^https?://"),
                                           QRegularExpression::CaseInsensitiveOption);
    address.remove(scheme);
    while (address.endsWith(QLatin1Char('/'))) address.chop(1);
    static const QList<QPair<QChar, QString>> SIGNS{
        {QLatin1Char('.'), QStringLiteral("точка")},
        {QLatin1Char('/'), QStringLiteral("наклонена черта")},
        {QLatin1Char('@'), QStringLiteral("маймунка")},
        {QLatin1Char('-'), QStringLiteral("тире")},
        {QLatin1Char('_'), QStringLiteral("долна черта")},
    };
    for (const auto& [sign, word] : SIGNS)
        address.replace(sign, QLatin1Char(' ') + word + QLatin1Char(' '));
    return address.simplified();
}

// A group of a telephone number cut into pieces a listener takes in: a group that starts with 0
// is read digit by digit anyway; a longer one goes in threes, ending in two pairs rather than a
// lone digit ("9876543" -> 987 65 43).
QStringList phone_pieces(const QString& group) {
    if (group.size() <= 3 || group.startsWith(QLatin1Char('0'))) return {group};
    QStringList pieces;
    qsizetype at = 0;
    while (group.size() - at > 3) {
        const qsizetype size = group.size() - at == 4 ? 2 : 3;
        pieces << group.mid(at, size);
        at += size;
    }
    return pieces << group.mid(at);
}

// A telephone number as groups parted by commas, so that "0888 123 456" is not read as one
// number with thousands; nothing changes for fewer than 6 or more than 15 digits.
QString spoken_phone(const QString& number) {
    static const QRegularExpression separator(QStringLiteral("[^+\\d]"));
    QStringList groups = number.split(separator, Qt::SkipEmptyParts);
    const qsizetype digits = QString(number).remove(separator).remove(QLatin1Char('+')).size();
    if (digits < 6 || digits > 15) return number;
    // The country code of Bulgaria, when written together with the rest.
    const QString bulgaria = QStringLiteral("+359");
    if (groups.first().startsWith(bulgaria) && groups.first().size() > bulgaria.size()) {
        groups.insert(1, groups.first().mid(bulgaria.size()));
        groups.first() = bulgaria;
    }
    QStringList pieces;
    for (const QString& group : groups) {
        if (group.startsWith(QLatin1Char('+')))
            pieces << group;
        else
            pieces << phone_pieces(group);
    }
    return pieces.join(QStringLiteral(", "));
}

// A currency's names: of the unit and of its hundredth, each for exactly one and for more.
struct Unit {
    QString one;
    QString many;
    QString cent_one;
    QString cents;
};

// A number with its noun: the singular for exactly one, else the counting form.
QString counted(const QString& number, const QString& one, const QString& many) {
    return number + QLatin1Char(' ') + (number == QStringLiteral("1") ? one : many);
}

QString spoken_price(const QRegularExpressionMatch& match, QStringView rest) {
    static const Unit LEV{QStringLiteral("лев"), QStringLiteral("лева"), QStringLiteral("стотинка"),
                          QStringLiteral("стотинки")};
    static const Unit EURO{QStringLiteral("евро"), QStringLiteral("евро"), QStringLiteral("цент"),
                           QStringLiteral("цента")};
    const QString sign = match.captured(u"unit");
    const Unit& unit =
        sign.startsWith(QStringLiteral("лв")) || sign == QStringLiteral("лева") ? LEV : EURO;
    const QString whole = match.captured(u"whole");
    QString cents = match.captured(u"cents");
    if (cents.size() == 1) cents += QLatin1Char('0');  // 49,5 is 49,50
    while (cents.startsWith(QLatin1Char('0'))) cents.remove(0, 1);
    QStringList parts;
    if (whole != QStringLiteral("0") || cents.isEmpty())
        parts << counted(whole, unit.one, unit.many);
    if (!cents.isEmpty()) parts << counted(cents, unit.cent_one, unit.cents);
    QString spoken = parts.join(QStringLiteral(" и "));
    // The point of "лв." also ends a sentence when nothing or a capital letter follows.
    const QStringView next = rest.trimmed();
    if (sign.endsWith(QLatin1Char('.')) && (next.isEmpty() || next.front().isUpper()))
        spoken += QLatin1Char('.');
    return spoken;
}

QString spoken_percent(const QRegularExpressionMatch& match, QStringView) {
    const QString number = match.captured(u"number");
    if (number.isEmpty()) return QStringLiteral("процента");
    return counted(number, QStringLiteral("процент"), QStringLiteral("процента"));
}

// One word event of eSpeak NG: where the word stands in the text (in characters, counting from 1),
// how many characters it has (0 when it does not say) and the sample its sound starts at.
struct WordEvent {
    int position = 0;
    int length = 0;
    int sample = 0;
};

// What the synthesis callback collects for one line: the sound and the word events, which arrive
// in the same callback with the same user data.
struct LineAudio {
    std::vector<qint16> samples;
    std::vector<WordEvent> words;
};

int collect(short* wav, int count, espeak_EVENT* events) {
    auto* line = events ? static_cast<LineAudio*>(events->user_data) : nullptr;
    if (!line) return 0;
    if (wav && count > 0) line->samples.insert(line->samples.end(), wav, wav + count);
    for (const espeak_EVENT* event = events; event->type != espeakEVENT_LIST_TERMINATED; ++event) {
        if (event->type != espeakEVENT_WORD) continue;
        // A number is read as several words, each with an event inside the written one; the
        // written word starts with the first.
        const WordEvent* last = line->words.empty() ? nullptr : &line->words.back();
        if (last && event->text_position < last->position + std::max(last->length, 1)) continue;
        line->words.push_back({event->text_position, event->length, event->sample});
    }
    return 0;  // go on
}

// The words of `spoken` as eSpeak NG timed them in `audio`: each word's text as far as its event
// says, or up to the next word when it says nothing, and its sound up to the next word's.
QList<WordTiming> word_timings(const QString& spoken, const LineAudio& audio, int sample_rate) {
    // eSpeak NG counts characters, the text counts UTF-16 units: where each character starts.
    QList<qsizetype> starts;
    for (qsizetype at = 0; at < spoken.size(); ++at) {
        starts << at;
        if (spoken.at(at).isHighSurrogate() && at + 1 < spoken.size() &&
            spoken.at(at + 1).isLowSurrogate())
            ++at;
    }
    const qsizetype characters = starts.size();
    starts << spoken.size();
    const auto text_between = [&](qsizetype from, qsizetype to) {
        from = std::clamp<qsizetype>(from, 0, characters);
        to = std::clamp<qsizetype>(to, from, characters);
        return spoken.mid(starts[from], starts[to] - starts[from]).trimmed();
    };
    const auto seconds = [sample_rate](std::size_t sample) {
        return static_cast<double>(sample) / sample_rate;
    };
    QList<WordTiming> words;
    for (std::size_t i = 0; i < audio.words.size(); ++i) {
        const WordEvent& word = audio.words[i];
        const bool last = i + 1 == audio.words.size();
        const qsizetype end = word.length > 0 ? word.position - 1 + word.length
                              : last          ? characters
                                              : audio.words[i + 1].position - 1;
        const std::size_t next_sample =
            last ? audio.samples.size() : static_cast<std::size_t>(audio.words[i + 1].sample);
        const QString text = text_between(word.position - 1, end);
        if (text.isEmpty()) continue;
        const auto start = static_cast<std::size_t>(std::max(word.sample, 0));
        words.append({seconds(start), seconds(std::max(next_sample, start) - start), text});
    }
    return words;
}

// eSpeak NG keeps one global state and none of its calls may overlap: every use goes through
// `mutex`, and the library is started once per process.
struct Library {
    std::mutex mutex;
    bool started = false;
    std::optional<QString> broken;  // why it could not start
    QByteArray voice;               // the voice last set
    int sample_rate = 0;
};

Library& library() {
    static Library instance;
    return instance;
}

QString status_text(espeak_ng_STATUS status) {
    char text[512] = {};
    espeak_ng_GetStatusCodeMessage(status, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// Starts the library on first use. A data folder beside the program (where the Windows build
// carries it) wins over the library's own.
std::optional<QString> start(Library& lib) {
    if (lib.started) return lib.broken;
    lib.started = true;
    const bool beside = QFileInfo(QDir(_base_dir()).filePath(DATA_FOLDER)).isDir();
    const QByteArray base = QFile::encodeName(_base_dir());
    espeak_ng_InitializePath(beside ? base.constData() : nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    espeak_ng_ClearErrorContext(&context);
    if (status == ENS_OK)
        status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
    if (status != ENS_OK) {
        const char* data = nullptr;
        espeak_Info(&data);
        lib.broken = QStringLiteral(
                         "офлайн гласът не може да се зареди (eSpeak NG: %1, данни в «%2»); "
                         "проверете инсталацията на програмата")
                         .arg(status_text(status), QFile::decodeName(data ? data : ""));
        return lib.broken;
    }
    espeak_SetSynthCallback(collect);
    lib.sample_rate = espeak_ng_GetSampleRate();
    return std::nullopt;
}

// eSpeak NG's rate (words a minute) for a pace `pace` percent faster than its normal one.
int espeak_rate(int pace) { return espeakRATE_NORMAL * (100 + pace) / 100; }

// Speaks `text` with the eSpeak NG voice `name` at `rate` words a minute into `audio`; the error
// text on failure.
std::optional<QString> synthesize_pcm(const QString& text, const QString& name, int rate,
                                      LineAudio& audio, int& sample_rate) {
    Library& lib = library();
    const std::lock_guard lock(lib.mutex);
    if (std::optional<QString> broken = start(lib)) return broken;
    const QByteArray voice = name.toUtf8();
    if (voice != lib.voice) {
        const espeak_ng_STATUS status = espeak_ng_SetVoiceByName(voice.constData());
        if (status != ENS_OK) {
            lib.voice.clear();
            return QStringLiteral("офлайн гласът «%1» не може да се зареди (eSpeak NG: %2)")
                .arg(name, status_text(status));
        }
        lib.voice = voice;
    }
    // Set for every line: the library keeps the rate of the job before.
    if (const espeak_ng_STATUS status = espeak_ng_SetParameter(espeakRATE, rate, 0);
        status != ENS_OK)
        return QStringLiteral("офлайн гласът не прие темпото (eSpeak NG: %1)")
            .arg(status_text(status));
    const QByteArray utf8 = text.toUtf8();
    const espeak_ng_STATUS status =
        espeak_ng_Synthesize(utf8.constData(), static_cast<size_t>(utf8.size()) + 1, 0,
                             POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &audio);
    if (status != ENS_OK)
        return QStringLiteral("офлайн гласът се провали (eSpeak NG: %1)").arg(status_text(status));
    sample_rate = lib.sample_rate;
    return std::nullopt;
}

QByteArray wav_file(const std::vector<qint16>& samples, int sample_rate) {
    const auto data_bytes = static_cast<quint32>(samples.size() * sizeof(qint16));
    QByteArray wav;
    wav.reserve(44 + static_cast<qsizetype>(data_bytes));
    const auto put32 = [&wav](quint32 value) {
        const quint32 little = qToLittleEndian(value);
        wav.append(reinterpret_cast<const char*>(&little), 4);
    };
    const auto put16 = [&wav](quint16 value) {
        const quint16 little = qToLittleEndian(value);
        wav.append(reinterpret_cast<const char*>(&little), 2);
    };
    wav.append("RIFF");
    put32(36 + data_bytes);
    wav.append("WAVEfmt ");
    put32(16);  // size of the format chunk
    put16(1);   // PCM
    put16(1);   // mono
    put32(static_cast<quint32>(sample_rate));
    put32(static_cast<quint32>(sample_rate) * 2);  // bytes per second
    put16(2);                                      // bytes per frame
    put16(16);                                     // bits per sample
    wav.append("data");
    put32(data_bytes);
    for (const qint16 sample : samples) put16(static_cast<quint16>(sample));
    return wav;
}

}  // namespace

QString speakable_text(const QString& text) {
    // Addresses first, so that their digits and signs are not taken for numbers below.
    static const QRegularExpression EMAIL(QStringLiteral(
        "(?<![\\p{L}\\p{N}._+-])[A-Za-z0-9._+-]+@[\\p{L}\\p{N}-]+(?:\\.[\\p{L}\\p{N}-]+)+"));
    static const QRegularExpression WEB(
        QStringLiteral("(?<![\\p{L}\\p{N}@./-])(?:https?://)?(?:[\\p{L}\\p{N}-]+\\.)+"
                       "(?:[A-Za-z]{2,6}|бг)(?![\\p{L}\\p{N}-])(?:/\\S*)?"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression PHONE(QStringLiteral(
        "(?<![\\p{L}\\p{N}.,+/-])(?:\\+|0)\\d++(?:[ \\x{00A0}/\\x{2010}\\x{2011}\\x{2013}-]\\d++)*+"
        "(?![\\p{L}\\p{N}]|[.,]\\d)"));
    static const QRegularExpression PRICE(
        QStringLiteral("(?<![\\p{L}\\p{N},.])(?<whole>\\d{1,3}(?:[ "
                       "\\x{00A0}]\\d{3})++|\\d++)(?:,(?<cents>\\d{1,2}))?"
                       "[ \\x{00A0}]?(?<unit>лв\\.?|лева|€|евро)(?![\\p{L}\\p{N}])"));
    static const QRegularExpression PERCENT(
        QStringLiteral("(?:(?<number>\\d+(?:,\\d+)?)[ \\x{00A0}]?)?%"));

    QString result = replace_each(text, EMAIL, [](const QRegularExpressionMatch& match, auto) {
        return spoken_address(match.captured());
    });
    result = replace_each(result, WEB, [](const QRegularExpressionMatch& match, auto) {
        // A sentence's closing signs after an address are not part of it.
        QString address = match.captured();
        QString closing;
        static const QString CLOSING = QStringLiteral(".,!?;:)»\"'");
        while (!address.isEmpty() && CLOSING.contains(address.back())) {
            closing.prepend(address.back());
            address.chop(1);
        }
        return spoken_address(address) + closing;
    });
    result = replace_each(result, PHONE, [](const QRegularExpressionMatch& match, auto) {
        return spoken_phone(match.captured());
    });
    result = replace_each(result, PRICE, spoken_price);
    return replace_each(result, PERCENT, spoken_percent);
}

QString EspeakSpeech::audio_suffix() const { return QStringLiteral("wav"); }

EspeakSpeech::EspeakSpeech(int pace) : m_pace(pace) {}

QByteArray EspeakSpeech::request_identity(const QString& text, const QString& voice) const {
    return request_identity_of(
        "espeak-ng", {QByteArray(espeak_Info(nullptr)), voice.mid(VOICE_PREFIX.size()).toUtf8(),
                      speakable_text(prepare_speech_text(text)).toUtf8(),
                      QByteArray::number(espeak_rate(m_pace))});
}

std::optional<SpeechError> EspeakSpeech::synthesize(const QString& text, const QString& voice,
                                                    const QString& out_path,
                                                    QList<WordTiming>& words) {
    // The eSpeak NG voice named after the prefix.
    const auto espeak_voice = [](const QString& voice) {
        return is_offline_voice(voice) ? std::optional(voice.mid(VOICE_PREFIX.size()))
                                       : std::nullopt;
    };
    return synthesize_line(
        text, voice, out_path, words, espeak_voice,
        [&](const SpeechLine& line) -> std::variant<SpokenLine, SpeechError> {
            const QString spoken = speakable_text(line.text);
            LineAudio audio;
            int sample_rate = 0;
            if (std::optional<QString> error =
                    synthesize_pcm(spoken, line.voice, espeak_rate(m_pace), audio, sample_rate))
                return SpeechError{*error};
            if (audio.samples.empty())
                return SpeechError{QStringLiteral("офлайн гласът не върна звук за «%1»").arg(text)};
            return SpokenLine{wav_file(audio.samples, sample_rate),
                              word_timings(spoken, audio, sample_rate)};
        });
}

}  // namespace ad_pipeline
