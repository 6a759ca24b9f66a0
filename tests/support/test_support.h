// Helpers shared by the tests: captured standard output, media made with the real ffmpeg, probing,
// and stand-in tools in a temporary bin folder; the median and the PSNR also serve the benchmark.
#pragma once

#include "speech/speech_client.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <iostream>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <vector>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace test_support {

/// Captures everything written to `stream` (std::cout unless told) while it lives.
class CoutCapture {
public:
    explicit CoutCapture(std::ostream& stream = std::cout);
    ~CoutCapture();
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    QString text() const;

private:
    std::ostringstream m_buffer;
    std::ostream& m_stream;
    std::streambuf* m_previous;
};

/// Points the engine's settings at `base_dir` while it lives, then back at the test binary's
/// folder.
class ScopedBaseDir {
public:
    explicit ScopedBaseDir(const QString& base_dir);
    ~ScopedBaseDir();
    ScopedBaseDir(const ScopedBaseDir&) = delete;
    ScopedBaseDir& operator=(const ScopedBaseDir&) = delete;
};

/// Copies the program `program` into `folder` with the marker that lets it work beside itself, as a
/// portable copy: its work folder is `folder`/output. True when both were copied.
bool copy_program(const QString& program, const QString& folder);

/// Runs the real ffmpeg with `args` (after "-y" and quiet logging); fails the test when it fails.
void ffmpeg(const QStringList& args, const QString& cwd = {});

/// One ffprobe field of the first stream of `kind` ("v" or "a"), e.g. "sample_rate".
QString probe_stream(const QString& path, const QString& kind, const QString& field);

/// Writes an executable shell script `dir`/`name` with `body` after the "#!/bin/sh" line.
void write_script(const QString& dir, const QString& name, const QString& body);

/// Words as "text start+duration" (seconds to six digits), for comparing and for failures one can
/// read.
QStringList described(const QList<ad_pipeline::WordTiming>& words);

/// Reads a whole file as bytes.
QByteArray read_file(const QString& path);

/// The files under `dir`, at any depth and hidden ones too, whose bytes hold `bytes`.
QStringList files_holding(const QString& dir, const QByteArray& bytes);

/// Writes `bytes` to `path`, creating its folder; fails the test when it cannot.
void write_bytes(const QString& path, const QByteArray& bytes);

/// A PNG chunk: its length, its name, its data and their checksum.
QByteArray png_chunk(const QByteArray& name, const QByteArray& data);

/// The PNG `png` claiming in its header to be `width` x `height`.
QByteArray claiming_size(const QByteArray& png, quint32 width, quint32 height);

/// The JPEG `jpeg` cut just after the start of its picture data: the window's reader fills in what
/// is missing, FFmpeg's fails.
QByteArray cut_short(const QByteArray& jpeg);

/// The sound of `media` as 16-bit samples, interleaved, at its own rate and channels.
QByteArray pcm_samples(const QString& media);

/// The largest difference between two sounds' 16-bit samples, sample by sample; the largest int
/// when they differ in length.
int largest_sample_difference(const QByteArray& pcm, const QByteArray& other);

/// The middle one of `values`, or the mean of the middle two when their count is even; 0 when
/// there are none.
double median(std::vector<double> values);

/// The average luma PSNR in dB of `video` against `reference`, by FFmpeg's own filter (infinite
/// when they are the same); each read with `input_options` before it (how raw frames are laid out,
/// for one). Nothing when FFmpeg gave no figure; then `ffmpeg_said`, when given, holds what it
/// wrote. Needs no test around it, so the benchmark uses it too.
std::optional<double> read_luma_psnr(const QString& video, const QString& reference,
                                     const QStringList& input_options = {},
                                     QString* ffmpeg_said = nullptr);

/// read_luma_psnr in a test: when there is no figure, fails the test, showing what FFmpeg wrote,
/// and gives 0.
double luma_psnr(const QString& video, const QString& reference,
                 const QStringList& input_options = {});

/// How loud the sound of `media` is within each span [from, to) in seconds: its RMS level in dBFS
/// (-120 for digital silence).
QList<double> loudness_db(const QString& media, const QList<QPair<double, double>>& spans);

/// The loudness of `media`'s sound as EBU R128 tells it, by FFmpeg's ebur128 filter.
struct R128 {
    double integrated = 0.0;  // LUFS
    double true_peak = 0.0;   // dBTP
};
R128 measure_r128(const QString& media);

/// The start and end in seconds of every caption in the caption script `ass_path`, in order.
QList<QPair<double, double>> caption_spans(const QString& ass_path);

/// Expects the voice in `video` clearly audible while each caption of `ass_path` shows and
/// near-silent in the pauses between them. Returns the figures, e.g. for a test's log.
QString expect_voice_under_captions(const QString& video, const QString& ass_path);

}  // namespace test_support
