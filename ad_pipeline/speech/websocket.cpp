#include "speech/websocket.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <algorithm>

namespace ad_pipeline {

namespace {

constexpr qsizetype MAX_CONTROL_PAYLOAD = 125;

bool is_control(quint8 opcode) { return opcode >= 0x8; }

bool is_known_opcode(quint8 opcode) { return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA); }

void apply_mask(char* data, qsizetype size, const uchar* key) {
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = static_cast<char>(static_cast<uchar>(data[i]) ^ key[i % 4]);
    }
}

}  // namespace

QByteArray find_header(const HeaderList& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

QString printable_excerpt(const QByteArray& raw) {
    QByteArray text = raw.left(300);
    text.replace("\r\n", " | ");
    return QString::fromLatin1(text).trimmed();
}

QByteArray HttpHead::header(const QByteArray& name) const { return find_header(headers, name); }

std::optional<HttpHead> parse_http_head(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    HttpHead result;
    result.start_line = lines.first().trimmed();
    const QList<QByteArray> parts = result.start_line.split(' ');
    if (parts.size() < 2) {
        return std::nullopt;
    }
    if (parts[0].startsWith("HTTP/1.")) {
        // Exactly three digits: a number parser would take signs and spaces too.
        const QByteArray& code = parts[1];
        if (code.size() != 3 ||
            !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        result.status = code.toInt();
    } else if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.")) {
        return std::nullopt;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            if (line.isEmpty()) {
                continue;
            }
            return std::nullopt;
        }
        result.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return result;
}

QByteArray websocket_accept(const QByteArray& key) {
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                    QCryptographicHash::Sha1)
        .toBase64();
}

QByteArray websocket_upgrade_request(const QUrl& url, const QByteArray& key,
                                     const HeaderList& headers) {
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    const bool secure = url.scheme() == QLatin1String("wss");
    if (url.port() != -1 && url.port() != (secure ? 443 : 80)) {
        host += ':' + QByteArray::number(url.port());
    }
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty()) {
        target = "/";
    }
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    }
    QByteArray request =
        "GET " + target + " HTTP/1.1\r\nHost: " + host +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
        "\r\nSec-WebSocket-Version: 13\r\n";
    for (const auto& [name, value] : headers) {
        request += name + ": " + value + "\r\n";
    }
    return request + "\r\n";
}

QByteArray encode_ws_frame(WsOpcode opcode, const QByteArray& payload, std::optional<quint32> mask,
                           bool fin) {
    QByteArray frame;
    frame.reserve(payload.size() + 14);
    frame.append(static_cast<char>((fin ? 0x80 : 0x00) | static_cast<quint8>(opcode)));
    const quint8 mask_bit = mask ? 0x80 : 0x00;
    const auto size = static_cast<quint64>(payload.size());
    if (size < 126) {
        frame.append(static_cast<char>(mask_bit | size));
    } else if (size <= 0xFFFF) {
        frame.append(static_cast<char>(mask_bit | 126));
        uchar length[2];
        qToBigEndian(static_cast<quint16>(size), length);
        frame.append(reinterpret_cast<const char*>(length), 2);
    } else {
        frame.append(static_cast<char>(mask_bit | 127));
        uchar length[8];
        qToBigEndian(size, length);
        frame.append(reinterpret_cast<const char*>(length), 8);
    }
    if (!mask) {
        return frame + payload;
    }
    uchar key[4];
    qToBigEndian(*mask, key);
    frame.append(reinterpret_cast<const char*>(key), 4);
    const qsizetype start = frame.size();
    frame.append(payload);
    apply_mask(frame.data() + start, payload.size(), key);
    return frame;
}

QByteArray ws_close_payload(quint16 code, const QByteArray& reason) {
    uchar bytes[2];
    qToBigEndian(code, bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes), 2) +
           reason.left(MAX_CONTROL_PAYLOAD - 2);
}

WsReader::WsReader(bool expect_masked, qsizetype max_message)
    : m_expect_masked(expect_masked), m_max_message(max_message) {}

void WsReader::feed(const QByteArray& bytes) {
    if (!m_error) {
        m_buffer.append(bytes);
    }
}

std::optional<WsMessage> WsReader::fail(const char* why) {
    m_error = WsMessage{WsMessage::Kind::Error, QByteArray(why), 0};
    m_buffer.clear();
    m_fragments.clear();
    return m_error;
}

std::optional<WsMessage> WsReader::next() {
    while (true) {
        if (m_error) {
            return m_error;
        }
        if (m_buffer.size() < 2) {
            return std::nullopt;
        }
        const auto* bytes = reinterpret_cast<const uchar*>(m_buffer.constData());
        const bool fin = (bytes[0] & 0x80) != 0;
        const quint8 opcode = bytes[0] & 0x0F;
        const bool masked = (bytes[1] & 0x80) != 0;
        quint64 length = bytes[1] & 0x7F;
        if ((bytes[0] & 0x70) != 0) {
            return fail("reserved bits set");
        }
        if (!is_known_opcode(opcode)) {
            return fail("unknown opcode");
        }
        if (masked != m_expect_masked) {
            return fail(masked ? "masked frame from the server" : "unmasked frame from the client");
        }
        qsizetype header = 2;
        if (length == 126) {
            if (m_buffer.size() < 4) {
                return std::nullopt;
            }
            length = qFromBigEndian<quint16>(bytes + 2);
            header = 4;
        } else if (length == 127) {
            if (m_buffer.size() < 10) {
                return std::nullopt;
            }
            length = qFromBigEndian<quint64>(bytes + 2);
            header = 10;
        }
        if (is_control(opcode) && (!fin || length > MAX_CONTROL_PAYLOAD)) {
            return fail("invalid control frame");
        }
        if (length > static_cast<quint64>(m_max_message - m_fragments.size())) {
            return fail("message too large");
        }
        const qsizetype key_size = masked ? 4 : 0;
        const qsizetype total = header + key_size + static_cast<qsizetype>(length);
        if (m_buffer.size() < total) {
            return std::nullopt;
        }
        QByteArray payload = m_buffer.mid(header + key_size, static_cast<qsizetype>(length));
        if (masked) {
            apply_mask(payload.data(), payload.size(), bytes + header);
        }
        m_buffer.remove(0, total);

        if (is_control(opcode)) {
            const auto op = static_cast<WsOpcode>(opcode);
            if (op == WsOpcode::Ping) {
                return WsMessage{WsMessage::Kind::Ping, payload, 0};
            }
            if (op == WsOpcode::Pong) {
                return WsMessage{WsMessage::Kind::Pong, payload, 0};
            }
            if (payload.size() == 1) {
                return fail("invalid close frame");
            }
            if (payload.isEmpty()) {
                return WsMessage{WsMessage::Kind::Close, {}, 1005};
            }
            return WsMessage{WsMessage::Kind::Close, payload.mid(2),
                             qFromBigEndian<quint16>(payload.constData())};
        }
        if (opcode == static_cast<quint8>(WsOpcode::Continuation)) {
            if (!m_fragmented) {
                return fail("continuation without a message");
            }
        } else {
            if (m_fragmented) {
                return fail("new message inside a fragmented one");
            }
            m_fragmented = static_cast<WsOpcode>(opcode);
        }
        m_fragments.append(payload);
        if (fin) {
            const auto kind =
                *m_fragmented == WsOpcode::Text ? WsMessage::Kind::Text : WsMessage::Kind::Binary;
            m_fragmented.reset();
            return WsMessage{kind, std::exchange(m_fragments, {}), 0};
        }
    }
}

}  // namespace ad_pipeline
