/*
 * Plays two voice services on one loopback port: a WebSocket one that answers a configuration and
 * an SSML message with audio and word timings, and an HTTP one that answers a POST with an MP3.
 * start runs a Server on its own thread, which gives each connection a Session; that checks the
 * request, queues the answer as steps and lets play write them. Owner, server and sessions meet in
 * Shared, whose mutex guards knobs and counters. A session copies the knobs once, at its handshake
 * or whole POST, so set them before the connections they should shape.
 */
#include "speech_standin.h"

#include "speech/speech_protocol.h"
#include "speech/websocket.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <thread>

using namespace ad_pipeline;

namespace speech_standin {

namespace {

const char* const PATH = "/speech";
const char* const AZURE_PATH = "/cognitiveservices/v1";
// In the short form that read_ssml reduces names to; both services refuse a voice that is not
// here.
const QStringList KNOWN_VOICES{"bg-BG-BorislavNeural", "bg-BG-KalinaNeural", "en-US-AriaNeural"};
// A speech.config may name any of these, but the sound sent back is the same MP3 tone.
const QStringList KNOWN_FORMATS{"audio-24khz-48kbitrate-mono-mp3",
                                "audio-24khz-96kbitrate-mono-mp3", "webm-24khz-16bit-mono-opus"};
// What the stand-in makes of every MP3 format the key-based service knows: its one tone.
const QStringList AZURE_MP3_FORMATS{
    "audio-16khz-32kbitrate-mono-mp3",  "audio-16khz-64kbitrate-mono-mp3",
    "audio-16khz-128kbitrate-mono-mp3", "audio-24khz-48kbitrate-mono-mp3",
    "audio-24khz-96kbitrate-mono-mp3",  "audio-24khz-160kbitrate-mono-mp3",
    "audio-48khz-96kbitrate-mono-mp3",  "audio-48khz-192kbitrate-mono-mp3"};

// Serves both directions, name to fault and the list of names, so a fault without an entry here
// cannot be chosen by name. 429, 503 and silence act on both services; 401, 400, 415 and cut-body
// only on the POST one. A service that does not handle the chosen fault answers as usual.
const QList<QPair<Fault, QString>> FAULT_NAMES{
    {Fault::None, "none"},
    {Fault::Refuse403, "403"},
    {Fault::Throttle429, "429"},
    {Fault::Unavailable503, "503"},
    {Fault::Silence, "silence"},
    {Fault::CloseBeforeAudio, "close-before-audio"},
    {Fault::ResetBeforeAudio, "reset-before-audio"},
    {Fault::CloseMidAudio, "close-mid-audio"},
    {Fault::NoAudio, "no-audio"},
    {Fault::CloseTooLong, "too-long"},
    {Fault::Trickle, "trickle"},
    {Fault::Interleaved, "interleaved"},
    {Fault::Fragmented, "fragmented"},
    {Fault::FrameTooShort, "frame-too-short"},
    {Fault::FrameHeaderTooLong, "frame-header-too-long"},
    {Fault::FramePathVideo, "frame-path-video"},
    {Fault::FrameTypeWebm, "frame-type-webm"},
    {Fault::FrameEmptyMpeg, "frame-empty-mpeg"},
    {Fault::Unauthorized401, "401"},
    {Fault::BadRequest400, "400"},
    {Fault::UnsupportedType415, "415"},
    {Fault::SlowBody, "slow-body"},
    {Fault::CutBody, "cut-body"},
};

// One reply step: bytes to write, then optionally end the connection.
struct Step {
    // Close lets the bytes already written go out first; Abort drops the connection at once, along
    // with what is still unsent.
    enum class End { None, Close, Abort };
    QByteArray bytes;
    End end = End::None;
    // Set on the last message of a full answer, so that an answer cut short is not counted as a
    // turn.
    bool ends_turn = false;
};

// What an SSML document asks for: the voice in short form, the text unescaped, and the bytes of
// escaped text inside `text_element`; `error` when it is not XML.
struct Ssml {
    QString voice;
    QString text;
    qsizetype escaped_bytes = 0;
    QString error;
};

// Character data from anywhere in the document is joined, so white space between tags would become
// part of the text. With several voice elements the last one counts.
Ssml read_ssml(const QByteArray& document, const QByteArray& text_element) {
    Ssml ssml;
    QString voice;
    QXmlStreamReader xml(document);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("voice")) {
            voice = xml.attributes().value("name").toString();
        } else if (xml.isCharacters()) {
            ssml.text += xml.text();
        }
    }
    // An error also makes atEnd true, which ends the loop; the text read up to that point is kept.
    if (xml.hasError()) {
        ssml.error = xml.errorString();
    }
    // Counts the bytes between the two tags as sent. In <voice name="v">a&amp;b</voice> the
    // opening tag ends at 15 and the closing one starts at 23, so 23 - 15 - 1 = 7 bytes, while the
    // unescaped text has 3 characters.
    const qsizetype open = document.indexOf('>', document.indexOf("<" + text_element));
    ssml.escaped_bytes = document.indexOf("</" + text_element + ">") - open - 1;
    static const QRegularExpression long_form(
        "^Microsoft Server Speech Text to Speech Voice \\((.+), (.+)\\)$");
    // A long name ending in "(bg-BG, KalinaNeural)" becomes bg-BG-KalinaNeural; a name in another
    // form is kept as it is.
    const QRegularExpressionMatch match = long_form.match(voice);
    ssml.voice = match.hasMatch() ? match.captured(1) + '-' + match.captured(2) : voice;
    return ssml;
}

}  // namespace

QByteArray text_message(const QByteArray& request_id, const QByteArray& path,
                        const QByteArray& body) {
    // The empty line sets the body off from the headers, so neither the id nor the path may hold a
    // line break.
    return "X-RequestId:" + request_id +
           "\r\nContent-Type:application/json; charset=utf-8\r\nPath:" + path + "\r\n\r\n" + body;
}

QByteArray binary_message(const QByteArray& headers, const QByteArray& payload) {
    // The length of the headers goes first in two bytes, the high one in front: 300 bytes of
    // headers give 0x01 0x2C, and the payload then starts at offset 302. Two bytes cannot express
    // more than 65535.
    const auto size = static_cast<quint16>(headers.size());
    QByteArray frame;
    frame.append(static_cast<char>(size >> 8));
    frame.append(static_cast<char>(size & 0xFF));
    return frame + headers + payload;
}

std::optional<Fault> fault_from_name(const QString& name) {
    // The name must match exactly, upper and lower case included.
    for (const auto& [fault, fault_name] : FAULT_NAMES) {
        if (fault_name == name) {
            return fault;
        }
    }
    return std::nullopt;
}

QStringList fault_names() {
    QStringList names;
    for (const auto& entry : FAULT_NAMES) {
        names.append(entry.second);
    }
    return names;
}

double audio_seconds(const QString& text, const Knobs& knobs) {
    // A duration set for this very text wins, even below the minimum. Otherwise code points are
    // counted, so a letter stored as two QChars counts once. At 0.05 s a character and a minimum
    // of 1 s, 10 characters last 1 s and 50 last 2.5 s.
    const double seconds =
        knobs.durations.contains(text)
            ? knobs.durations.value(text)
            : std::max(knobs.min_seconds, knobs.seconds_per_char * text.toUcs4().size());
    return std::round(seconds * 1000) / 1000;
}

std::optional<TlsIdentity> make_test_identity() {
    QTemporaryDir dir;
    QProcess openssl;
    openssl.setWorkingDirectory(dir.path());
    // A self-signed certificate for one day. The name localhost is also given as an alternative
    // name, since that is where TLS clients look for it, and url uses the same name when TLS is
    // on.
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
                              "-out", "cert.pem", "-days", "1", "-subj", "/CN=localhost", "-addext",
                              "subjectAltName=DNS:localhost"});
    // A missing openssl program ends here too, because waiting for a process that did not start
    // returns false.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        return std::nullopt;
    }
    const auto read = [&dir](const char* name) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Both files are read into memory, so the identity outlives the temporary folder.
    TlsIdentity identity{QSslCertificate(read("cert.pem")), QSslKey(read("key.pem"), QSsl::Rsa)};
    if (identity.certificate.isNull() || identity.key.isNull()) {
        return std::nullopt;
    }
    return identity;
}

QList<WordTiming> word_boundaries(const QString& text, const Knobs& knobs) {
    QStringList words;
    // Signs are taken off the two ends only: "лв." becomes "лв", "3,50" stays whole, and a dash
    // standing alone disappears.
    for (QString word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
        while (!word.isEmpty() && !word.front().isLetterOrNumber()) word.remove(0, 1);
        while (!word.isEmpty() && !word.back().isLetterOrNumber()) word.chop(1);
        if (!word.isEmpty()) words << word;
    }
    // The same length the tone is made with, so the timings fit the sound.
    const double seconds = audio_seconds(text, knobs);
    const auto ticks = [](double at) {
        // Cuts to whole ticks, the unit the timings are sent in.
        return std::floor(at * SPEECH_TICKS_PER_SECOND) / SPEECH_TICKS_PER_SECOND;
    };
    QList<WordTiming> timings;
    // The words share the sound evenly: four words in 2 s start at 0, 0.5, 1.0 and 1.5 and last
    // 0.5 each. Without words the loop does not run, so nothing is divided by zero.
    const auto n = static_cast<double>(words.size());
    for (qsizetype i = 0; i < words.size(); ++i)
        timings.append({ticks(seconds * static_cast<double>(i) / n), ticks(seconds / n), words[i]});
    return timings;
}

namespace {

// Every answer is a slice of one long tone made once per process: in this format every MP3 frame
// is 144 bytes (24 ms) and stands on its own, so the first n frames are a valid stream. Requests
// then cost no encoding, which would otherwise eat into the client's inactivity limit.
constexpr double LONG_TONE_SECONDS = 120.0;
// 48 kbit/s are 6000 bytes a second, and 6000 × 0.024 = 144. Both numbers hold only for the sample
// rate and bit rate that encode_tone asks for and must change with them.
constexpr qsizetype MP3_FRAME_BYTES = 144;
constexpr double MP3_FRAME_SECONDS = 0.024;

QByteArray encode_tone(double seconds) {
    QProcess ffmpeg;
    // Neither an ID3 tag nor a Xing header is written: either would push the frames off the
    // multiples of 144 bytes at which tone_mp3 cuts.
    ffmpeg.start("ffmpeg",
                 {"-v", "error", "-f", "lavfi", "-i",
                  QString("sine=f=440:d=%1").arg(seconds, 0, 'f', 3), "-ar", "24000", "-ac", "1",
                  "-b:a", "48k", "-id3v2_version", "0", "-write_xing", "0", "-f", "mp3", "pipe:1"});
    ffmpeg.waitForFinished(-1);
    return ffmpeg.exitCode() == 0 ? ffmpeg.readAllStandardOutput() : QByteArray();
}

}  // namespace

QByteArray tone_mp3(double seconds) {
    // Made by the first call and kept for the life of the process, even when the encoding failed;
    // an empty tone then sends each later call to an encoding of its own.
    static const QByteArray long_tone = encode_tone(LONG_TONE_SECONDS);
    if (seconds > LONG_TONE_SECONDS || long_tone.isEmpty()) return encode_tone(seconds);
    // Rounds up to whole frames: 1 s is 41.67 frames, so 42 frames or 6048 bytes. The tiny amount
    // taken off keeps an exact multiple such as 0.048 s at 2 frames when the division lands just
    // above, and even 0 s gives one frame.
    const auto frames = std::max<qsizetype>(
        1, static_cast<qsizetype>(std::ceil(seconds / MP3_FRAME_SECONDS - 1e-9)));
    return long_tone.left(frames * MP3_FRAME_BYTES);
}

// Held through shared pointers by the owner, the server and its sessions, which run on another
// thread. The mutex guards the knobs and counters. The TLS identity needs no lock, as it is set
// only while no server thread runs.
struct SpeechStandIn::Shared {
    mutable QMutex mutex;
    Knobs knobs;
    Counters counters;
    std::optional<TlsIdentity> tls;

    // The knobs for a new handshake, with one use of the fault budget taken.
    Knobs take_knobs() {
        const QMutexLocker lock(&mutex);
        // Copied before the budget goes down. With fault_times at 2, two connections get the fault
        // while the count falls to 1 and 0, and the third gets Fault::None. A negative count does
        // not run out.
        Knobs snapshot = knobs;
        if (knobs.fault_times == 0) {
            snapshot.fault = Fault::None;
        } else if (knobs.fault_times > 0) {
            --knobs.fault_times;
        }
        return snapshot;
    }
    template <typename F>
    void count(F&& change) {
        // The change runs while the mutex is held and must not call count or take_knobs itself:
        // the mutex is not recursive, so the thread would wait for itself.
        const QMutexLocker lock(&mutex);
        change(counters);
    }
};

namespace {

// The service's side of one connection.
class Session : public QObject {
public:
    Session(QTcpSocket* socket, std::shared_ptr<SpeechStandIn::Shared> shared, int connection,
            QObject* parent)
        : QObject(parent), m_socket(socket), m_shared(std::move(shared)), m_connection(connection) {
        // The socket now goes away with the session, and the session with its parent, the server.
        m_socket->setParent(this);
        connect(m_socket, &QIODevice::readyRead, this, &Session::on_ready_read);
        // Deleted later rather than here, because the signal can come from inside a call that this
        // session is still making on the socket.
        connect(m_socket, &QAbstractSocket::disconnected, this, [this] {
            m_shared->count([](Counters& c) { ++c.closed; });
            deleteLater();
        });
        // One shot per wait: play starts it again while steps are left.
        m_step_timer.setSingleShot(true);
        connect(&m_step_timer, &QTimer::timeout, this, &Session::play);
    }

private:
    void on_ready_read() {
        const QByteArray bytes = m_socket->readAll();
        // The POST has been taken in whole; later bytes are read off the socket and dropped.
        if (m_posted) {
            return;
        }
        if (!m_upgraded) {
            // Both services begin with an HTTP head, which may arrive in pieces, so bytes gather
            // here until the empty line that ends it. For a POST the body gathers in the same
            // buffer.
            m_head.append(bytes);
            const qsizetype end = m_head.indexOf("\r\n\r\n");
            if (end < 0) {
                // A client that sends more than 16 KiB without ending its head is cut off, so the
                // buffer cannot grow without end.
                if (m_head.size() > 16384) m_socket->abort();
            } else if (m_head.startsWith("POST ")) {
                receive_post(end);
            } else {
                handshake(m_head.left(end));
            }
            return;
        }
        m_reader.feed(bytes);
        // One read may bring several messages or only part of one. Once handle says the connection
        // is over, what follows is left unread.
        while (const std::optional<WsMessage> message = m_reader.next()) {
            if (!handle(*message)) {
                break;
            }
        }
    }

    // Tokens are checked against this clock and refusals carry it in their Date header, so a
    // client that is refused can work out how far off its own clock is.
    qint64 now() const { return QDateTime::currentSecsSinceEpoch() + m_knobs.clock_offset_s; }

    void refuse(int status, const QByteArray& reason, const QByteArray& why) {
        // Counted before the answer is written, so whoever has seen the refusal also finds it in
        // the counters.
        m_shared->count([&](Counters& c) {
            ++c.refusals;
            c.refusal_reasons.append(QString::fromUtf8(why));
        });
        QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                              "\r\nDate: " + http_date(now()) + "\r\nContent-Length: 0\r\n";
        // A negative value leaves the header out; zero is sent, and asks for a retry without
        // waiting.
        if ((status == 429 || status == 503) && m_knobs.retry_after_s >= 0) {
            response += "Retry-After: " + QByteArray::number(m_knobs.retry_after_s) + "\r\n";
        }
        m_socket->write(response + "Connection: close\r\n\r\n");
        // Closes only after the response has been written out.
        m_socket->disconnectFromHost();
    }

    // Why the upgrade request is not what the service accepts; empty when it is. The profile is
    // told by its key parameter and the token scheme its Sec-MS-GEC-Version names; the path may be
    // the stand-in's own (every profile is pointed there) or the profile's real one.
    QByteArray check_request(const HttpHead& head, const QUrl& url) {
        const QUrlQuery query(url);
        const QByteArray version = query.queryItemValue("Sec-MS-GEC-Version").toLatin1();
        const SpeechProfile* profile = nullptr;
        // Tells two refusals apart: no known key parameter with the right token, or the right
        // token with a version that fits no profile using that parameter.
        bool keyed = false;
        for (const SpeechProfile& candidate : SPEECH_PROFILES) {
            if (query.queryItemValue(candidate.key_param) == SPEECH_TRUSTED_CLIENT_TOKEN) {
                keyed = true;
                if (version.startsWith(candidate.scheme == GecScheme::V1 ? "1-" : "2-")) {
                    profile = &candidate;
                }
            }
        }
        if (!keyed) {
            return "no client token";
        }
        if (!profile) {
            return "wrong Sec-MS-GEC-Version";
        }
        // Remembered for the caller, which compares it with the refused profiles, and later for
        // the recorded request.
        m_profile = profile->name;
        if (!head.start_line.startsWith("GET ") ||
            (url.path() != PATH && url.path() != QUrl(profile->url).path())) {
            return "wrong path " + url.path().toUtf8() + " for profile " + profile->name;
        }
        const QByteArray token = query.queryItemValue("Sec-MS-GEC").toLatin1();
        if (!QRegularExpression("^[0-9a-f]{32}$")
                 .match(query.queryItemValue("ConnectionId"))
                 .hasMatch()) {
            return "bad ConnectionId";
        }
        // A request made just before a window's end may arrive just after it.
        if (token != gec_token(profile->scheme, now()) &&
            token != gec_token(profile->scheme, now() - 5)) {
            return "wrong Sec-MS-GEC for profile " + QByteArray(profile->name);
        }
        // Takes the major version from between the dash and the first dot: "1-130.0" gives "130".
        // The User-Agent must then hold "Edg/130."; the dot keeps a longer number such as 1300
        // from passing.
        const QByteArray edge_major = version.mid(2, version.indexOf('.') - 2);
        if (head.header("Origin") != SPEECH_ORIGIN ||
            !head.header("User-Agent").contains("Edg/" + edge_major + '.') ||
            !head.header("Cookie").toLower().contains("muid=")) {
            return "not the browser of Sec-MS-GEC-Version";
        }
        if (head.header("Upgrade").toLower() != "websocket" ||
            head.header("Sec-WebSocket-Version") != "13" ||
            head.header("Sec-WebSocket-Key").isEmpty()) {
            return "not a WebSocket upgrade";
        }
        return {};
    }

    void handshake(const QByteArray& raw) {
        // Taken before the request is checked, so a refused handshake also uses up one of the
        // fault_times.
        m_knobs = m_shared->take_knobs();
        m_shared->count([](Counters& c) { ++c.handshakes; });
        const std::optional<HttpHead> head = parse_http_head(raw);
        // A start line has three parts: method, target and version.
        const QList<QByteArray> parts = head ? head->start_line.split(' ') : QList<QByteArray>();
        if (!head || parts.size() != 3) {
            refuse(400, "Bad Request", "not HTTP");
            return;
        }
        const QUrl url(QString::fromLatin1(parts[1]));
        // The request's own mistakes come before the refusals asked for by the knobs, so a fault
        // does not hide a client that builds its request wrongly.
        if (const QByteArray why = check_request(*head, url); !why.isEmpty()) {
            refuse(403, "Forbidden", why);
        } else if (m_knobs.refused_profiles.contains(m_profile)) {
            refuse(403, "Forbidden", "profile " + m_profile.toLatin1() + " refused");
        } else if (m_knobs.fault == Fault::Refuse403) {
            refuse(403, "Forbidden", "told to refuse");
        } else if (m_knobs.fault == Fault::Throttle429) {
            refuse(429, "Too Many Requests", "told to throttle");
        } else if (m_knobs.fault == Fault::Unavailable503) {
            refuse(503, "Service Unavailable", "told to be unavailable");
        } else {
            // Set before on_ready_read is called below, which would otherwise take the bytes for
            // more of the HTTP head.
            m_upgraded = true;
            m_socket->write(
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                "Upgrade\r\nSec-WebSocket-Accept: " +
                websocket_accept(head->header("Sec-WebSocket-Key")) + "\r\n\r\n");
            // A client may send its first frames right behind the head. Those bytes already sit in
            // m_head, past the 4 bytes of the empty line, and no new signal will come for them, so
            // the reader gets them and is run at once.
            m_reader.feed(m_head.mid(raw.size() + 4));
            on_ready_read();
        }
    }

    // Answers the POST whose head ends at `head_end` once its whole body is in.
    void receive_post(qsizetype head_end) {
        // Runs again for each read until Content-Length bytes of body are in; a missing length
        // counts as 0. A head that cannot be parsed is not waited on and gets its 400 below.
        const std::optional<HttpHead> head = parse_http_head(m_head.left(head_end));
        const qsizetype length = head ? head->header("Content-Length").toLongLong() : 0;
        const QByteArray body = m_head.mid(head_end + 4);
        if (head && body.size() < length) {
            return;
        }
        m_posted = true;
        // Taken only now that the body is whole, so the earlier passes that returned to wait used
        // up none of the fault budget.
        m_knobs = m_shared->take_knobs();
        Request request;
        request.connection = m_connection;
        // Records the request as far as it has been filled in, then refuses it unless the status
        // is 200. Each way out calls this once, except for silence, which records the request
        // itself.
        const auto answer = [&](int status, const QByteArray& reason, const QByteArray& why) {
            request.status = status;
            m_shared->count([&](Counters& c) { c.posts.append(request); });
            if (status != 200) refuse(status, reason, why);
        };
        // Notes requests that are badly formed. A wrong key is left out, since even a well-formed
        // request can carry one.
        const auto misbehave = [&](const QByteArray& why) {
            m_shared->count([&](Counters& c) { c.problems.append(QString::fromUtf8(why)); });
        };
        if (!head) {
            return answer(400, "Bad Request", "not HTTP");
        }
        // Read before the checks, so a refused request is still recorded with its voice and text.
        const Ssml ssml = read_ssml(body, "voice");
        request.voice = ssml.voice;
        request.text = ssml.text;
        request.escaped_bytes = ssml.escaped_bytes;
        const QByteArray key = head->header("Ocp-Apim-Subscription-Key");
        const QByteArray user_agent = head->header("User-Agent");
        if (head->start_line.split(' ').value(1) != AZURE_PATH) {
            misbehave("POST to " + head->start_line);
            return answer(404, "Not Found", "wrong path");
        }
        // Without a set key, any key that is not empty will do.
        if (key.isEmpty() || (!m_knobs.azure_key.isEmpty() && key != m_knobs.azure_key.toUtf8())) {
            return answer(401, "Unauthorized", "wrong key");
        }
        // Parameters after the semicolon, such as a charset, do not count.
        if (head->header("Content-Type").split(';').first().trimmed() != "application/ssml+xml") {
            misbehave("Content-Type " + head->header("Content-Type"));
            return answer(415, "Unsupported Media Type", "wrong Content-Type");
        }
        if (!AZURE_MP3_FORMATS.contains(head->header("X-Microsoft-OutputFormat"))) {
            misbehave("X-Microsoft-OutputFormat " + head->header("X-Microsoft-OutputFormat"));
            return answer(400, "Bad Request", "wrong output format");
        }
        // From 1 to 254 bytes are accepted.
        if (user_agent.isEmpty() || user_agent.size() >= 255) {
            misbehave("User-Agent «" + user_agent + "»");
            return answer(400, "Bad Request", "no User-Agent");
        }
        if (!ssml.error.isEmpty() || !KNOWN_VOICES.contains(ssml.voice)) {
            misbehave(
                ("SSML: " + (ssml.error.isEmpty() ? "voice " + ssml.voice : ssml.error)).toUtf8());
            return answer(400, "Bad Request", "bad SSML");
        }
        // Reached only by a request that passed the checks, so a wanted fault does not cover up a
        // real mistake. Faults that are not listed show up later, in the body or its timing, or
        // not at all.
        switch (m_knobs.fault) {
            case Fault::Unauthorized401:
                return answer(401, "Unauthorized", "told to refuse the key");
            case Fault::BadRequest400:
                return answer(400, "Bad Request", "told to refuse the request");
            case Fault::UnsupportedType415:
                return answer(415, "Unsupported Media Type", "told to refuse the type");
            case Fault::Throttle429:
                return answer(429, "Too Many Requests", "told to throttle");
            case Fault::Unavailable503:
                return answer(503, "Service Unavailable", "told to be unavailable");
            case Fault::Silence:
                // Nothing is written and the connection stays open, so the client has to run into
                // its own time limit.
                m_shared->count([&](Counters& c) { c.posts.append(request); });
                return;
            default:
                break;
        }
        answer(200, "OK", {});
        const QByteArray mp3 = tone_mp3(audio_seconds(ssml.text, m_knobs));
        m_steps.append({"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
                        QByteArray::number(mp3.size()) + "\r\nConnection: close\r\n\r\n"});
        // The head has announced the full length; for cut-body only half follows before the close,
        // so the client must notice that the body is short.
        const qsizetype sent = m_knobs.fault == Fault::CutBody ? mp3.size() / 2 : mp3.size();
        // The last piece is shortened to what is left: 10000 bytes in chunks of 4096 go as 4096,
        // 4096 and 1808. The chunk size must be above zero, or the loop would not move on.
        for (qsizetype at = 0; at < sent; at += m_knobs.chunk_bytes) {
            m_steps.append({mp3.mid(at, std::min<qsizetype>(m_knobs.chunk_bytes, sent - at))});
        }
        m_steps.append({{}, Step::End::Close});
        after_delay([this] { play(); });
    }

    void problem(const QString& what) {
        // For a client that breaks the protocol: it is noted in the counters, and the client is
        // told why in a close with code 1007, the WebSocket code for unusable data.
        m_shared->count([&](Counters& c) { c.problems.append(what); });
        send_close(1007, what.toUtf8());
    }

    void send_close(quint16 code, const QByteArray& reason) {
        // Nothing may follow a close frame, so steps still waiting are dropped; a timer that is
        // already running then finds an empty queue.
        m_steps.clear();
        m_socket->write(encode_ws_frame(WsOpcode::Close, ws_close_payload(code, reason)));
        m_socket->disconnectFromHost();
    }

    // False when the connection is over.
    bool handle(const WsMessage& message) {
        switch (message.kind) {
            case WsMessage::Kind::Error:
                problem("websocket: " + QString::fromLatin1(message.data));
                return false;
            case WsMessage::Kind::Close:
                send_close(1000, {});
                return false;
            case WsMessage::Kind::Ping:
                m_socket->write(encode_ws_frame(WsOpcode::Pong, message.data));
                return true;
            case WsMessage::Kind::Pong:
                return true;
            case WsMessage::Kind::Binary:
                problem("binary message from the client");
                return false;
            case WsMessage::Kind::Text:
                break;
        }
        const std::optional<SpeechMessage> text = parse_speech_message(message.data);
        // Only text messages count, so a ping between the configuration and the SSML does not
        // upset the order.
        ++m_messages;
        if (!text) {
            problem("message without a header block");
            return false;
        }
        // The first message must be the configuration and the second the SSML; a third ends the
        // connection, so one connection gives one answer.
        if (m_messages == 1) {
            return check_config(*text);
        }
        if (m_messages == 2) {
            return answer_ssml(*text);
        }
        problem("more than two messages");
        return false;
    }

    bool check_config(const SpeechMessage& config) {
        QJsonParseError error;
        const QJsonDocument json = QJsonDocument::fromJson(config.body, &error);
        // Missing keys give an empty string here instead of an error, and the list of known
        // formats then turns it down.
        const QString format = json["context"]["synthesis"]["audio"]["outputFormat"].toString();
        if (config.header("Path") != "speech.config" || error.error != QJsonParseError::NoError ||
            !KNOWN_FORMATS.contains(format)) {
            problem("bad speech.config");
            return false;
        }
        // Accepted as a JSON true or as the string "true"; anything else means no word timings.
        const QJsonValue asked =
            json["context"]["synthesis"]["audio"]["metadataoptions"]["wordBoundaryEnabled"];
        m_word_boundaries = asked == QJsonValue(true) || asked == QJsonValue("true");
        return true;
    }

    bool answer_ssml(const SpeechMessage& ssml) {
        if (ssml.header("Path") != "ssml" || ssml.header("Content-Type").isEmpty() ||
            !QRegularExpression("^[0-9a-f]{32}$")
                 .match(QString::fromLatin1(ssml.header("X-RequestId")))
                 .hasMatch()) {
            problem("bad ssml headers");
            return false;
        }
        // Kept because the messages of the answer carry it back to the client.
        m_request_id = ssml.header("X-RequestId");
        const Ssml read = read_ssml(ssml.body, "prosody");
        if (!read.error.isEmpty()) {
            problem("SSML is not XML: " + read.error);
            return false;
        }
        Request request{m_profile, read.voice, read.text, read.escaped_bytes};
        request.connection = m_connection;
        // Recorded before the length, voice and text are checked, so a refused request can be seen
        // in the counters too.
        m_shared->count([&](Counters& c) { c.requests.append(request); });
        // The limit applies to the text as sent: an "&" written as &amp; takes 5 bytes of it.
        if (request.escaped_bytes > SPEECH_MAX_TEXT_BYTES) {
            problem("text longer than 4096 bytes");
            return false;
        }
        if (!KNOWN_VOICES.contains(request.voice)) {
            // An answer the client has to cope with, so it is not noted as a problem; the same
            // goes for a refused text.
            send_close(1007, "Unsupported voice " + request.voice.toUtf8() + '.');
            return false;
        }
        if (m_knobs.refused_texts.contains(request.text)) {
            send_close(1007, "Refused text.");
            return false;
        }
        if (m_knobs.silent_texts.contains(request.text)) {
            // The connection stays open without an answer, which leaves the client to its own time
            // limit.
            return true;
        }
        const QByteArray mp3 = tone_mp3(audio_seconds(request.text, m_knobs));
        if (mp3.isEmpty()) {
            problem("ffmpeg could not make the tone");
            return false;
        }
        const QList<WordTiming> words =
            m_word_boundaries ? word_boundaries(request.text, m_knobs) : QList<WordTiming>();
        // The sound and words are captured by value, since with a delay this runs after the
        // function has returned.
        after_delay([this, mp3, words] { reply(mp3, words); });
        return true;
    }

    // Sends an answer now, or as long after its request as the knobs say.
    void after_delay(const std::function<void()>& send) {
        // The session is the timer's context, so a client that leaves during the delay takes the
        // pending answer with it.
        if (m_knobs.answer_delay_ms > 0)
            QTimer::singleShot(m_knobs.answer_delay_ms, this, send);
        else
            send();
    }

    QByteArray frame(WsOpcode opcode, const QByteArray& payload) const {
        if (m_knobs.fault != Fault::Fragmented || payload.size() < 3) {
            return encode_ws_frame(opcode, payload);
        }
        // Cut in three with the rest in the last part: 10 bytes go as 3, 3 and 4. The first part
        // alone carries the opcode, and the first two are marked as not final. A payload under 3
        // bytes is sent whole, since its thirds would be empty.
        const qsizetype third = payload.size() / 3;
        return encode_ws_frame(opcode, payload.left(third), std::nullopt, false) +
               encode_ws_frame(WsOpcode::Continuation, payload.mid(third, third), std::nullopt,
                               false) +
               encode_ws_frame(WsOpcode::Continuation, payload.mid(2 * third));
    }

    QByteArray text(const QByteArray& path, const QByteArray& body) const {
        return frame(WsOpcode::Text, text_message(m_request_id, path, body));
    }

    QByteArray audio(const QByteArray& type, const QByteArray& payload) const {
        QByteArray headers = "X-RequestId:" + m_request_id + "\r\n";
        // Without a type the header is left out, as in the empty message that ends the sound.
        if (!type.isEmpty()) {
            headers += "Content-Type:" + type + "\r\n";
        }
        return frame(WsOpcode::Binary,
                     binary_message(
                         headers + "X-StreamId:A1B2C3D4E5F60718293A4B5C6D7E8F90\r\nPath:audio\r\n",
                         payload));
    }

    // The metadata message of one word boundary, in the service's own layout.
    QByteArray boundary(const WordTiming& word) const {
        // Rounded, not cut: the seconds come from whole ticks, and turning them back can land just
        // below the number they came from.
        const auto ticks = [](double seconds) {
            return QByteArray::number(std::llround(seconds * SPEECH_TICKS_PER_SECOND));
        };
        // Put through the JSON writer, so quotes or backslashes inside a word come out escaped.
        const QJsonObject fields{
            {"Text", word.text}, {"Length", word.text.size()}, {"BoundaryType", "WordBoundary"}};
        return text("audio.metadata",
                    R"({"Metadata":[{"Type":"WordBoundary","Data":{"Offset":)" + ticks(word.start) +
                        ",\"Duration\":" + ticks(word.duration) + ",\"text\":" +
                        QJsonDocument(fields).toJson(QJsonDocument::Compact) + "}}]}");
    }

    void reply(const QByteArray& mp3, const QList<WordTiming>& words) {
        const Fault fault = m_knobs.fault;
        if (fault == Fault::Silence) {
            // The request was accepted and recorded, but no message goes out and the connection
            // stays open.
            return;
        }
        QList<QByteArray> chunks;
        for (qsizetype at = 0; at < mp3.size(); at += m_knobs.chunk_bytes) {
            chunks.append(mp3.mid(at, m_knobs.chunk_bytes));
        }
        const QByteArray context = "{\"context\":{\"serviceTag\":\"8c1f\"}}";
        // Queued before the early ends below, so even an answer without audio starts with
        // turn.start and response.
        m_steps.append({text("turn.start", context)});
        m_steps.append({text("response",
                             "{\"context\":{\"serviceTag\":\"8c1f\"},\"audio\":{"
                             "\"type\":\"inline\",\"streamId\":\"A1B2\"}}")});
        if (fault == Fault::CloseBeforeAudio) {
            m_steps.append(
                {encode_ws_frame(WsOpcode::Close, ws_close_payload(1000)), Step::End::Close});
            return play();
        }
        if (fault == Fault::ResetBeforeAudio) {
            m_steps.append({{}, Step::End::Abort});
            return play();
        }
        // What a service of another version might send: other types, fields missing or mistyped,
        // no JSON at all.
        const QByteArray odd_metadata[] = {
            R"({"Metadata":[{"Type":"SentenceBoundary","Data":{"Offset":1,"Duration":2,)"
            R"("text":{"Text":"Изречение"}}},{"Type":"SessionEnd","Data":{"Offset":3}}]})",
            R"({"Metadata":[{"Type":"WordBoundary","Data":{"Offset":"500000","Duration":1,)"
            R"("text":{"Text":"низ"}}},{"Type":"WordBoundary","Data":{"Duration":1}}]})",
            R"({"Metadata":[{"Type":"WordBoundary","Data":{"Offset":-1,"Duration":1,)"
            R"("text":{"Text":"отрицателно"}}}]})",
            "{\"Metadata\":[{\"Type\":\"WordBoundary\",\"Da",
        };
        qsizetype next_word = 0;
        // Places each word behind the chunk that holds its start. If a chunk lasts 0.5 s, words
        // starting at 0 and 0.4 follow the first chunk, and one at 0.5 follows the second.
        const double chunk_seconds = m_knobs.chunk_bytes / SPEECH_AUDIO_BYTES_PER_SECOND;
        if (fault != Fault::NoAudio) {
            for (qsizetype i = 0; i < chunks.size(); ++i) {
                // With 5 chunks, two are sent before the close, and no turn.end follows.
                if (fault == Fault::CloseMidAudio && i == chunks.size() / 2) {
                    m_steps.append({encode_ws_frame(WsOpcode::Close, ws_close_payload(1000)),
                                    Step::End::Close});
                    return play();
                }
                // Comes after one chunk of sound, so it takes an answer of at least two chunks to
                // show.
                if (fault == Fault::CloseTooLong && i == 1) {
                    m_steps.append(
                        {encode_ws_frame(
                             WsOpcode::Close,
                             ws_close_payload(1007,
                                              "The processed audio has exceeded the configured "
                                              "maximum media duration of 600000ms")),
                         Step::End::Close});
                    return play();
                }
                m_steps.append({audio("audio/mpeg", chunks[i])});
                for (; next_word < words.size() &&
                       words[next_word].start < static_cast<double>(i + 1) * chunk_seconds;
                     ++next_word)
                    m_steps.append({boundary(words[next_word])});
                // Repeated after each chunk: metadata the client cannot use, then a second
                // turn.start or a path it does not know.
                if (fault == Fault::Interleaved) {
                    for (const QByteArray& odd : odd_metadata)
                        m_steps.append({text("audio.metadata", odd)});
                    m_steps.append({text(i == 0 ? "turn.start" : "some.new.path", context)});
                }
                // The bad frame comes behind one good chunk, so the client already holds audio
                // when it meets it.
                if (i == 0) {
                    append_bad_frame(chunks[i]);
                }
            }
        }
        // Words that no chunk has covered; with no-audio these are all the words, as the loop
        // above was skipped.
        for (; next_word < words.size(); ++next_word) m_steps.append({boundary(words[next_word])});
        // An audio message with neither type nor payload closes the sound.
        m_steps.append({audio({}, {})});
        m_steps.append({text("turn.end", "{}"), Step::End::None, true});
        play();
    }

    void append_bad_frame(const QByteArray& payload) {
        // These headers lack the request and stream ids; the cases below spoil one thing each.
        // Faults that are not about a single frame add nothing.
        const QByteArray headers = "Content-Type:audio/mpeg\r\nPath:audio\r\n";
        switch (m_knobs.fault) {
            case Fault::FrameTooShort:
                // One byte cannot hold the two-byte length that opens a binary message.
                m_steps.append({frame(WsOpcode::Binary, "\x01")});
                break;
            case Fault::FrameHeaderTooLong:
                // 0x7F00 announces 32512 bytes of headers, far more than follow. The size 2 is
                // given because the literal holds a zero byte, at which it would otherwise end.
                m_steps.append({frame(WsOpcode::Binary, QByteArray("\x7f\x00", 2) + headers)});
                break;
            case Fault::FramePathVideo:
                // Well formed except for its path, which is not the audio one.
                m_steps.append(
                    {frame(WsOpcode::Binary,
                           binary_message("Content-Type:audio/mpeg\r\nPath:video\r\n", payload))});
                break;
            case Fault::FrameTypeWebm:
                m_steps.append({audio("audio/webm", payload)});
                break;
            case Fault::FrameEmptyMpeg:
                // Names a type but brings no bytes, unlike the closing message, which leaves the
                // type out too.
                m_steps.append({audio("audio/mpeg", {})});
                break;
            default:
                break;
        }
    }

    // Sends the queued steps: all at once, or one per trickle interval.
    void play() {
        while (!m_steps.isEmpty()) {
            // Taken off the queue before it is written, so a later call from the timer goes on
            // with the next step.
            const Step step = m_steps.takeFirst();
            m_socket->write(step.bytes);
            if (step.end == Step::End::Close) {
                m_socket->disconnectFromHost();
                // Emptying the queue ends the loop; nothing may be written after the end.
                m_steps.clear();
            } else if (step.end == Step::End::Abort) {
                m_socket->abort();
                m_steps.clear();
            } else if (step.ends_turn) {
                // Counted once the turn's last message has been handed to the socket.
                m_shared->count([](Counters& c) { ++c.turns; });
            }
            const bool trickle =
                m_knobs.fault == Fault::Trickle || m_knobs.fault == Fault::SlowBody;
            // The timer calls play again for the next step. After the last one there is no wait,
            // so the function is not called again for nothing.
            if (trickle && !m_steps.isEmpty()) {
                m_step_timer.start(m_knobs.trickle_ms);
                return;
            }
        }
    }

    QTcpSocket* m_socket;
    std::shared_ptr<SpeechStandIn::Shared> m_shared;
    int m_connection;
    // This connection's own copy; a later set_knobs does not reach it.
    Knobs m_knobs;
    QByteArray m_head;
    bool m_upgraded = false;
    bool m_posted = false;  // a POST came whole; nothing more is read
    WsReader m_reader{true};
    // Text messages so far; tells the configuration from the SSML.
    int m_messages = 0;
    bool m_word_boundaries = false;  // asked for in speech.config
    QString m_profile;
    QByteArray m_request_id;
    QList<Step> m_steps;
    QTimer m_step_timer;
};

// Makes the sockets itself instead of leaving them in the pending queue of QTcpServer, so it can
// choose between plain and TLS for each connection.
class Server : public QTcpServer {
public:
    explicit Server(std::shared_ptr<SpeechStandIn::Shared> shared) : m_shared(std::move(shared)) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        int connection = 0;
        // Numbered from 1 in order of arrival; the number goes into the recorded requests, so they
        // can be matched to connections.
        m_shared->count([&connection](Counters& c) { connection = ++c.connections; });
        // Plain connections get a plain socket: OpenSSL then never starts on this thread, whose
        // exit would leave OpenSSL's per-thread state behind.
        if (!m_shared->tls) {
            auto* socket = new QTcpSocket;
            // The new session takes over the socket and removes itself when the client leaves.
            // Without a session the socket has no owner and is deleted here.
            if (socket->setSocketDescriptor(descriptor))
                new Session(socket, m_shared, connection, this);
            else
                delete socket;
            return;
        }
        auto* socket = new QSslSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Created before encryption starts, so its signals are connected by the time the first
        // decrypted bytes come.
        new Session(socket, m_shared, connection, this);
        socket->setLocalCertificate(m_shared->tls->certificate);
        socket->setPrivateKey(m_shared->tls->key);
        // The client shows no certificate of its own, so none is asked for.
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->startServerEncryption();
    }

private:
    std::shared_ptr<SpeechStandIn::Shared> m_shared;
};

}  // namespace

struct SpeechStandIn::Runner {
    // A thread of our own rather than a QThread: joining it waits until the thread has wholly
    // ended, OpenSSL's per-thread state freed with it. QThread::wait returns a moment earlier, and
    // a process that exits in that moment leaves that state behind.
    std::thread thread;
    QEventLoop* loop = nullptr;  // lives in the thread while the server listens
    // The port really in use, which differs from the one asked for when that was 0.
    quint16 port = 0;
};

SpeechStandIn::SpeechStandIn() : m_shared(std::make_shared<Shared>()) {}

SpeechStandIn::~SpeechStandIn() { stop(); }

bool SpeechStandIn::start(quint16 port, const std::optional<TlsIdentity>& tls) {
    // A second start ends the running server first, along with its connections.
    stop();
    tone_mp3(0.0);  // makes the long tone now, not while a client waits
    m_shared->tls = tls;
    m_runner = std::make_unique<Runner>();
    // Lets start wait until the thread knows whether the port could be opened.
    std::promise<bool> listening;
    m_runner->thread = std::thread([shared = m_shared, runner = m_runner.get(), port, &listening] {
        QEventLoop loop;
        {
            // The inner scope destroys the server, and with it the sessions that are its children,
            // on the thread that made them and before the loop they were served by.
            Server server(shared);
            const bool listens = server.listen(QHostAddress::LocalHost, port);
            // Port and loop are stored before the promise is kept, so both are ready once start
            // returns.
            runner->port = server.serverPort();
            runner->loop = &loop;
            listening.set_value(listens);
            if (listens) loop.exec();
        }
        // The connections the server handed to deleteLater go before the thread ends.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    // The thread leaves by itself when listening fails, as its loop never runs, so joining it
    // needs no quit.
    if (!listening.get_future().get()) {
        m_runner->thread.join();
        m_runner.reset();
        return false;
    }
    return true;
}

// Does nothing when no server runs, so start and the destructor can call it freely. Knobs and
// counters stay as they are and can still be read afterwards.
void SpeechStandIn::stop() {
    if (!m_runner) {
        return;
    }
    // Queued, so it also ends a loop that has not begun yet.
    QMetaObject::invokeMethod(m_runner->loop, &QEventLoop::quit, Qt::QueuedConnection);
    m_runner->thread.join();
    m_runner.reset();
}

QString SpeechStandIn::url() const {
    if (!m_runner) {
        return {};
    }
    // With TLS the host is written as localhost, the name in the test certificate; a bare number
    // would not match it.
    return QString("%1://%2:%3%4")
        .arg(m_shared->tls ? "wss" : "ws", m_shared->tls ? "localhost" : "127.0.0.1")
        .arg(m_runner->port)
        .arg(PATH);
}

QString SpeechStandIn::azure_url() const {
    if (!m_runner) {
        return {};
    }
    // The same port as url: a session tells the two services apart by whether the head starts with
    // POST.
    return QString("%1://%2:%3%4")
        .arg(m_shared->tls ? "https" : "http", m_shared->tls ? "localhost" : "127.0.0.1")
        .arg(m_runner->port)
        .arg(AZURE_PATH);
}

void SpeechStandIn::set_knobs(const Knobs& knobs) {
    // Replaces the whole set, fault budget included. Only connections that have not yet made their
    // handshake or finished their POST see it.
    const QMutexLocker lock(&m_shared->mutex);
    m_shared->knobs = knobs;
}

Knobs SpeechStandIn::knobs() const {
    const QMutexLocker lock(&m_shared->mutex);
    // fault_times in this copy is what is left of the budget, since each handshake or POST takes
    // from it.
    return m_shared->knobs;
}

Counters SpeechStandIn::counters() const {
    const QMutexLocker lock(&m_shared->mutex);
    // A copy made under the lock, so it does not change while the caller looks at it.
    return m_shared->counters;
}

void SpeechStandIn::reset_counters() {
    const QMutexLocker lock(&m_shared->mutex);
    // Connection numbers start again from 1, as they come from these counters.
    m_shared->counters = {};
}

}  // namespace speech_standin
