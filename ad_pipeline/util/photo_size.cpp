#include "util/photo_size.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <zlib.h>

namespace ad_pipeline {
namespace {

// The most times FFmpeg's JPEG decoder halves a picture while decoding it.
constexpr int MAX_REDUCTION = 3;

unsigned byte_at(const QByteArray& bytes, qsizetype at) {
    return static_cast<unsigned char>(bytes.at(at));
}

unsigned big_endian(const QByteArray& bytes, qsizetype at, int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | byte_at(bytes, at + i);
    return value;
}

unsigned little_endian(const QByteArray& bytes, qsizetype at, int count) {
    unsigned value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | byte_at(bytes, at + i);
    return value;
}

// The EXIF orientation (1..8) in the body of an APP1 segment, 1 when it tells none.
int exif_orientation(const QByteArray& app1) {
    static const QByteArray EXIF("Exif\0\0", 6);
    if (!app1.startsWith(EXIF)) return 1;
    const QByteArray tiff = app1.mid(EXIF.size());
    if (tiff.size() < 8) return 1;
    const bool big = tiff.startsWith("MM");
    if (!big && !tiff.startsWith("II")) return 1;
    const auto read = [&](qsizetype at, int count) -> std::optional<unsigned> {
        if (at < 0 || at + count > tiff.size()) return std::nullopt;
        return big ? big_endian(tiff, at, count) : little_endian(tiff, at, count);
    };
    const std::optional<unsigned> first_directory = read(4, 4);
    if (!first_directory) return 1;
    const qsizetype directory = *first_directory;
    const std::optional<unsigned> entries = read(directory, 2);
    if (!entries) return 1;
    for (unsigned i = 0; i < *entries; ++i) {
        const qsizetype entry = directory + 2 + 12 * static_cast<qsizetype>(i);
        const std::optional<unsigned> tag = read(entry, 2);
        if (!tag) return 1;
        if (*tag != 0x0112) continue;
        const std::optional<unsigned> value = read(entry + 8, 2);  // a SHORT, first in its field
        return value && *value >= 1 && *value <= 8 ? static_cast<int>(*value) : 1;
    }
    return 1;
}

// Walks a JPEG's segments up to its frame header, as the decoder does: the size there, turned by
// the orientation of an EXIF segment before it.
std::optional<PhotoHeader> read_jpeg(QFile& file) {
    int orientation = 1;
    while (true) {
        QByteArray marker = file.read(2);
        if (marker.size() < 2 || byte_at(marker, 0) != 0xFF) return std::nullopt;
        while (byte_at(marker, 1) == 0xFF) {  // fill bytes before a marker
            const QByteArray next = file.read(1);
            if (next.isEmpty()) return std::nullopt;
            marker[1] = next[0];
        }
        const unsigned code = byte_at(marker, 1);
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // no length follows
        if (code == 0xD9 || code == 0xDA) return std::nullopt;  // the picture ends or starts first
        const QByteArray length = file.read(2);
        if (length.size() < 2 || big_endian(length, 0, 2) < 2) return std::nullopt;
        const qint64 body_size = big_endian(length, 0, 2) - 2;
        // Every SOFn but the Huffman tables (C4), the reserved C8 and the arithmetic tables (CC).
        const bool frame =
            code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame || code == 0xE1) {
            const QByteArray body = file.read(body_size);
            if (body.size() < body_size) return std::nullopt;
            if (code == 0xE1) {
                if (orientation == 1) orientation = exif_orientation(body);
                continue;
            }
            if (body.size() < 5) return std::nullopt;
            const int height = static_cast<int>(big_endian(body, 1, 2));
            const int width = static_cast<int>(big_endian(body, 3, 2));
            if (width == 0 || height == 0) return std::nullopt;  // told later, if at all
            // Orientations 5 to 8 turn the picture by a quarter.
            const bool turned = orientation >= 5;
            return PhotoHeader{turned ? height : width, turned ? width : height,
                               code == 0xC0 || code == 0xC1 || code == 0xC2};
        }
        if (!file.seek(file.pos() + body_size)) return std::nullopt;
    }
}

std::optional<PhotoHeader> read_png(const QByteArray& head) {
    // The signature, then the IHDR chunk: its length, its name, the width and the height.
    if (head.size() < 24 || head.mid(12, 4) != "IHDR") return std::nullopt;
    const unsigned width = big_endian(head, 16, 4);
    const unsigned height = big_endian(head, 20, 4);
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return std::nullopt;
    return PhotoHeader{static_cast<int>(width), static_cast<int>(height), false};
}

std::optional<PhotoHeader> read_webp(const QByteArray& head) {
    if (head.size() < 30) return std::nullopt;
    const QByteArray chunk = head.mid(12, 4);
    unsigned width = 0;
    unsigned height = 0;
    if (chunk == "VP8 ") {  // lossy: a frame tag and a start code, then 14-bit sizes
        if (head.mid(23, 3) != QByteArray("\x9D\x01\x2A", 3)) return std::nullopt;
        width = little_endian(head, 26, 2) & 0x3FFF;
        height = little_endian(head, 28, 2) & 0x3FFF;
    } else if (chunk == "VP8L") {  // lossless: a signature byte, then 14-bit sizes less one
        if (byte_at(head, 20) != 0x2F) return std::nullopt;
        const unsigned bits = little_endian(head, 21, 4);
        width = (bits & 0x3FFF) + 1;
        height = (bits >> 14 & 0x3FFF) + 1;
    } else if (chunk == "VP8X") {  // extended: flags, then the canvas's 24-bit sizes less one
        // FFmpeg does not decode an animated picture: nothing to plan for.
        if (byte_at(head, 20) & 0x02) return std::nullopt;
        width = little_endian(head, 24, 3) + 1;
        height = little_endian(head, 27, 3) + 1;
    } else {
        return std::nullopt;
    }
    if (width == 0 || height == 0) return std::nullopt;
    return PhotoHeader{static_cast<int>(width), static_cast<int>(height), false};
}

// Adds `bytes` of plain metadata onto `total`, no further than just past `limit`: a chunk's length
// is only what its header claims.
void add_counted(qint64 bytes, qint64 limit, qint64& total) {
    total += std::min(bytes, limit + 1 - total);
}

// Inflates `size` bytes of zlib data from `file`, adding what they inflate to onto `total` until it
// is over `limit`; false when the data is broken.
bool add_inflated(QFile& file, qint64 size, qint64 limit, qint64& total) {
    constexpr qint64 PIECE = 64 * 1024;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    QByteArray out(PIECE, Qt::Uninitialized);
    int status = Z_OK;
    while (size > 0 && status != Z_STREAM_END && total <= limit) {
        QByteArray in = file.read(std::min(size, PIECE));
        if (in.isEmpty()) break;
        size -= in.size();
        stream.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.avail_in = static_cast<uInt>(in.size());
        while (stream.avail_in > 0 && status != Z_STREAM_END && total <= limit) {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) {
                inflateEnd(&stream);
                return false;
            }
            total += out.size() - stream.avail_out;
        }
    }
    inflateEnd(&stream);
    return true;
}

}  // namespace

std::optional<qint64> png_metadata_bytes(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(8) != "\x89PNG\r\n\x1A\n") return std::nullopt;
    qint64 total = 0;
    while (total <= limit) {
        const QByteArray head = file.read(8);
        if (head.size() < 8) return std::nullopt;
        const qint64 length = big_endian(head, 0, 4);
        const QByteArray type = head.mid(4, 4);
        if (type == "IDAT" || type == "IEND") return total;
        const qint64 end = file.pos() + length + 4;  // its data, then its checksum
        if (type == "tEXt") {
            add_counted(length, limit, total);
        } else if (type == "zTXt" || type == "iCCP" || type == "iTXt") {
            // A keyword ending in a zero byte, for iTXt a flag telling whether the text is
            // compressed, the method, a language and a translated keyword, then the data.
            const QByteArray start = file.peek(std::min<qint64>(length, 4096));
            qsizetype at = start.indexOf('\0');
            if (at < 0) return std::nullopt;
            bool compressed = true;
            if (type == "iTXt") {
                compressed = start.size() > at + 1 && start.at(at + 1) == 1;
                at = start.indexOf('\0', at + 3);
                if (at >= 0) at = start.indexOf('\0', at + 1);
                if (at < 0) return std::nullopt;
            } else {
                ++at;  // the method's byte
            }
            const qint64 data = at + 1;
            if (data > length) return std::nullopt;
            if (!compressed) {
                add_counted(length - data, limit, total);
            } else if (!file.seek(file.pos() + data) ||
                       !add_inflated(file, length - data, limit, total)) {
                return std::nullopt;
            }
        }
        if (!file.seek(end)) return std::nullopt;
    }
    return total;
}

std::optional<PhotoHeader> read_photo_header(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray head = file.peek(32);
    if (head.startsWith("\xFF\xD8")) {
        file.seek(2);
        return read_jpeg(file);
    }
    if (head.startsWith("\x89PNG\r\n\x1A\n")) return read_png(head);
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") return read_webp(head);
    return std::nullopt;
}

int photo_reduction(QSize frame, int width, int height) {
    int reduction = 0;
    while (reduction < MAX_REDUCTION &&
           (static_cast<qint64>(frame.width()) << (reduction + 1) <= width ||
            static_cast<qint64>(frame.height()) << (reduction + 1) <= height))
        ++reduction;
    return reduction;
}

}  // namespace ad_pipeline
