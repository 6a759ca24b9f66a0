/*
 * Gives the tests scoped redirection of a stream and of the engine's base folder, picture files
 * altered byte by byte, and measurements of what a job made. The measuring functions share one
 * pattern: they run ffmpeg or ffprobe from the PATH, wait without a time limit, and read the
 * result from its standard output or its log. Caption spans link several of them: they are read
 * from the script, the sound inside and between them is measured, and the two sets of levels are
 * judged together.
 */
#include "support/test_support.h"

#include "util/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <zlib.h>

namespace test_support {

// The class declares m_buffer first, so it exists before the last initialiser hands its buffer to
// the stream. That same rdbuf call returns the buffer it replaces, which the destructor needs.
CoutCapture::CoutCapture(std::ostream& stream)
    : m_stream(stream), m_previous(stream.rdbuf(m_buffer.rdbuf())) {}

// Runs before m_buffer is destroyed, so the stream is not left pointing at a dead buffer. Nested
// captures of one stream must end in reverse order, or the wrong buffer is put back.
CoutCapture::~CoutCapture() { m_stream.rdbuf(m_previous); }

// Reading does not empty the buffer: a second call gives the earlier text again, with whatever
// came since.
QString CoutCapture::text() const { return QString::fromStdString(m_buffer.str()); }

ScopedBaseDir::ScopedBaseDir(const QString& base_dir) { ad_pipeline::init_settings(base_dir); }

// Returns to the default folder rather than to the one set before, so the end of an inner scope
// ends the outer one's effect too.
ScopedBaseDir::~ScopedBaseDir() { ad_pipeline::init_settings(); }

bool copy_program(const QString& program, const QString& folder) {
    const QString marker = QLatin1String(ad_pipeline::PORTABLE_MARKER);
    // QFile::copy does not overwrite, so a file already in the folder under either name makes this
    // false. The marker is taken from beside the program and is not tried when the program's copy
    // fails.
    return QFile::copy(program, QDir(folder).filePath(QFileInfo(program).fileName())) &&
           QFile::copy(QFileInfo(program).dir().filePath(marker), QDir(folder).filePath(marker));
}

void ffmpeg(const QStringList& args, const QString& cwd) {
    QProcess process;
    process.setWorkingDirectory(cwd);
    process.start(
        QStringLiteral("ffmpeg"),
        QStringList{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error")} + args);
    // False also when ffmpeg could not be started. An ASSERT leaves just this helper, so the
    // calling test runs on unless it checks for the failure itself.
    ASSERT_TRUE(process.waitForFinished(-1));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// With csv=p=0 ffprobe prints the bare value without a section name, and trimming removes the line
// break. Nothing is checked here: a missing stream or file reads as an empty string.
QString probe_stream(const QString& path, const QString& kind, const QString& field) {
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                   kind + QStringLiteral(":0"), QStringLiteral("-show_entries"),
                   QStringLiteral("stream=") + field, QStringLiteral("-of"),
                   QStringLiteral("csv=p=0"), path});
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void write_script(const QString& dir, const QString& name, const QString& body) {
    QDir().mkpath(dir);
    QFile file(QDir(dir).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArrayLiteral("#!/bin/sh\n") + body.toUtf8() + '\n');
    file.close();
    // The execute bits are added to the permissions the new file already has; without them the
    // script could not be started by its name.
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

// A word "shop" at 0.1 s lasting 0.35 s reads "shop 0.1+0.35". Times that differ beyond the sixth
// digit read the same, which hides floating-point noise from comparisons.
QStringList described(const QList<ad_pipeline::WordTiming>& words) {
    QStringList lines;
    for (const ad_pipeline::WordTiming& word : words)
        lines << QStringLiteral("%1 %2+%3").arg(word.text).arg(word.start).arg(word.duration);
    return lines;
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList files_holding(const QString& dir, const QByteArray& bytes) {
    QStringList found;
    // QDirIterator leaves out hidden entries unless asked, so a match in a dot file would go
    // unnoticed without these filters.
    QDirIterator files(dir, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (read_file(path).contains(bytes)) found << path;
    }
    return found;
}

void write_bytes(const QString& path, const QByteArray& bytes) {
    // QFile creates a file but not its folder, so the folder comes first; mkpath also succeeds
    // when it is there already.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray png_chunk(const QByteArray& name, const QByteArray& data) {
    QByteArray chunk;
    // Appends the highest byte first, as PNG stores its numbers: 1080 (0x438) becomes 00 00 04 38.
    const auto put32 = [&chunk](quint32 value) {
        for (int shift = 24; shift >= 0; shift -= 8) chunk += char(value >> shift & 0xFF);
    };
    // The length counts the data alone, while the checksum below covers the name and the data but
    // not the length.
    put32(quint32(data.size()));
    chunk += name + data;
    const QByteArray named = name + data;
    put32(quint32(crc32(0, reinterpret_cast<const Bytef*>(named.constData()), uInt(named.size()))));
    return chunk;
}

QByteArray claiming_size(const QByteArray& png, quint32 width, quint32 height) {
    // Expects IHDR as the first chunk: 8 bytes of signature, 4 of length and 4 of name put its 13
    // data bytes at offset 16. The first eight hold width and height; the other five are kept as
    // they are.
    QByteArray header = png.mid(16, 13);
    for (int i = 0; i < 4; ++i) {
        header[i] = char(width >> (24 - 8 * i) & 0xFF);
        header[4 + i] = char(height >> (24 - 8 * i) & 0xFF);
    }
    // The header chunk is built anew so that its checksum fits the changed size; otherwise a
    // reader could reject the file for the checksum instead of the size. The rest resumes at byte
    // 33, after the old checksum.
    return png.left(8) + png_chunk("IHDR", header) + png.mid(8 + 8 + 13 + 4);
}

QByteArray cut_short(const QByteArray& jpeg) {
    // FF DA marks the start of a scan. With three colour components the marker and its header take
    // 14 bytes, so 30 bytes leave 16 of coded picture data.
    return jpeg.left(jpeg.indexOf(QByteArray("\xFF\xDA", 2)) + 30);
}

QByteArray pcm_samples(const QString& media) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), media,
                   QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")});
    process.waitForFinished(-1);
    return process.readAllStandardOutput();
}

int largest_sample_difference(const QByteArray& pcm, const QByteArray& other) {
    // Checked first because the loop indexes both sounds by the first one's length. Two empty
    // sounds pass and give 0.
    if (pcm.size() != other.size()) return std::numeric_limits<int>::max();
    const auto* a = reinterpret_cast<const qint16*>(pcm.constData());
    const auto* b = reinterpret_cast<const qint16*>(other.constData());
    int largest = 0;
    for (qsizetype i = 0; i < pcm.size() / 2; ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

// Takes a copy, so sorting leaves the caller's order alone. For 4, 1, 3, 2 the middle index is 2
// and the result is (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::optional<double> read_luma_psnr(const QString& video, const QString& reference,
                                     const QStringList& input_options, QString* ffmpeg_said) {
    QProcess process;
    // The input options appear twice because ffmpeg applies them to the next input only. The log
    // level stays at its default, since the psnr filter reports its average as an information
    // message.
    process.start(
        QStringLiteral("ffmpeg"),
        QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-nostats")} + input_options +
            QStringList{QStringLiteral("-i"), video} + input_options +
            // RGB pictures are compared by their luma too; a YUV one keeps its own.
            QStringList{QStringLiteral("-i"), reference, QStringLiteral("-lavfi"),
                        QStringLiteral("[0:v]format=yuv444p[a];[1:v]format=yuv444p[b];"
                                       "[a][b]psnr"),
                        QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    process.waitForFinished(-1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    if (ffmpeg_said) *ffmpeg_said = err;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("PSNR y:(\\S+)")).match(err);
    if (!match.hasMatch()) return std::nullopt;
    // Identical pictures read "inf".
    return match.captured(1) == QStringLiteral("inf") ? INFINITY : match.captured(1).toDouble();
}

// Uses EXPECT because ASSERT cannot leave a function that returns a value. The 0 it then gives
// also fails a caller's lower bound.
double luma_psnr(const QString& video, const QString& reference, const QStringList& input_options) {
    QString err;
    const std::optional<double> psnr = read_luma_psnr(video, reference, input_options, &err);
    EXPECT_TRUE(psnr.has_value()) << err.toStdString();
    return psnr.value_or(0.0);
}

QList<double> loudness_db(const QString& media, const QList<QPair<double, double>>& spans) {
    constexpr int RATE = 16000;
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), media,
                   QStringLiteral("-vn"), QStringLiteral("-ac"), QStringLiteral("1"),
                   QStringLiteral("-ar"), QString::number(RATE), QStringLiteral("-f"),
                   QStringLiteral("s16le"), QStringLiteral("-")});
    process.waitForFinished(-1);
    const QByteArray pcm = process.readAllStandardOutput();
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    QList<double> levels;
    for (const auto& [from, to] : spans) {
        // Spans become sample numbers, 0.5 s being sample 8000, held within the decoded sound. A
        // span past the end becomes empty and reads as silence.
        const qsizetype first = std::clamp<qsizetype>(std::llround(from * RATE), 0, count);
        const qsizetype last = std::clamp<qsizetype>(std::llround(to * RATE), first, count);
        double sum = 0.0;
        for (qsizetype i = first; i < last; ++i) sum += double(samples[i]) * samples[i];
        const double rms = last > first ? std::sqrt(sum / double(last - first)) / 32768.0 : 0.0;
        // The inner floor keeps log10 away from zero; it alone would give -240 dB, which the outer
        // one raises to -120.
        levels << std::max(-120.0, 20.0 * std::log10(std::max(rms, 1e-12)));
    }
    return levels;
}

R128 measure_r128(const QString& media) {
    QProcess process;
    // With framelog=verbose the per-frame lines fall below the default log level, leaving the
    // closing summary for the patterns to match.
    process.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"),
                   media, QStringLiteral("-vn"), QStringLiteral("-af"),
                   QStringLiteral("ebur128=peak=true:framelog=verbose"), QStringLiteral("-f"),
                   QStringLiteral("null"), QStringLiteral("-")});
    process.waitForFinished(-1);
    const QString log = QString::fromUtf8(process.readAllStandardError());
    const auto value = [&log](const QString& pattern) {
        const QRegularExpressionMatch match = QRegularExpression(pattern).match(log);
        // A figure that is not found fails the test and comes back as 0, because the capture is
        // then empty.
        EXPECT_TRUE(match.hasMatch()) << pattern.toStdString() << '\n' << log.toStdString();
        return match.captured(1).toDouble();
    };
    return {value(QStringLiteral(R"(Integrated loudness:\s*I:\s*(-?[\d.]+) LUFS)")),
            value(QStringLiteral(R"(True peak:\s*Peak:\s*(-?[\d.]+|-inf) dBFS)"))};
}

// Takes the second and third comma-separated fields of each Dialogue line, so commas in the
// caption's text do no harm. "0:01:02.50" gives 62.5. An end card's caption is such a line too and
// counts as a span.
QList<QPair<double, double>> caption_spans(const QString& ass_path) {
    const auto seconds = [](const QString& time) {
        const QStringList parts = time.split(QLatin1Char(':'));
        return parts[0].toDouble() * 3600 + parts[1].toDouble() * 60 + parts[2].toDouble();
    };
    QList<QPair<double, double>> spans;
    for (const QString& line : QString::fromUtf8(read_file(ass_path)).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("Dialogue: "))) continue;
        spans.append({seconds(line.section(QLatin1Char(','), 1, 1)),
                      seconds(line.section(QLatin1Char(','), 2, 2))});
    }
    return spans;
}

QString expect_voice_under_captions(const QString& video, const QString& ass_path) {
    const QList<QPair<double, double>> captions = caption_spans(ass_path);
    // A caption shows from 0.08 s into its line's clip, when a voice may already speak, so the
    // pause proper ends a little before; the encoder smears edges by a few hundredths.
    QList<QPair<double, double>> pauses;
    // Captions ending at 2.0 s and starting again at 2.5 s give the pause 2.03 to 2.4. A single
    // caption gives no pause, which the check on silence below reports as a failure.
    for (qsizetype i = 0; i + 1 < captions.size(); ++i)
        pauses.append({captions[i].second + 0.03, captions[i + 1].first - 0.1});
    const QList<double> speech = loudness_db(video, captions);
    const QList<double> silence = loudness_db(video, pauses);
    EXPECT_FALSE(speech.isEmpty());
    EXPECT_FALSE(silence.isEmpty());
    QStringList speech_text;
    QStringList silence_text;
    for (const double level : speech) speech_text << QString::number(level, 'f', 1);
    for (const double level : silence) silence_text << QString::number(level, 'f', 1);
    const QString figures =
        QStringLiteral("voice under captions %1 dBFS, pauses %2 dBFS")
            .arg(speech_text.join(QStringLiteral(" ")), silence_text.join(QStringLiteral(" ")));
    // The failures are already recorded; going on would dereference the end of an empty list.
    if (speech.isEmpty() || silence.isEmpty()) return figures;
    // The quietest caption is set against the loudest pause, so one missing line cannot hide in an
    // average.
    const double quietest_speech = *std::min_element(speech.begin(), speech.end());
    const double loudest_pause = *std::max_element(silence.begin(), silence.end());
    // Speech sits some 20 dB below full scale; what an encoder leaves in a pause, below -60.
    EXPECT_GT(quietest_speech, -35.0) << figures.toStdString();
    // The gap is checked apart from the level: a voice at -33 over a pause at -62 passes the first
    // bound but fails here with 29 dB.
    EXPECT_GT(quietest_speech - loudest_pause, 30.0) << figures.toStdString();
    return figures;
}

}  // namespace test_support
