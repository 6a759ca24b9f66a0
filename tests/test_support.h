// Helpers shared by the tests: captured standard output, media made with the real ffmpeg, probing,
// and stand-in tools in a temporary bin folder.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <ostream>
#include <sstream>
#include <streambuf>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace test_support {

/// Captures everything written to std::cout while it lives.
class CoutCapture {
public:
    CoutCapture();
    ~CoutCapture();
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    QString text() const;

private:
    std::ostringstream m_buffer;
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

/// Runs the real ffmpeg with `args` (after "-y" and quiet logging); fails the test when it fails.
void ffmpeg(const QStringList& args, const QString& cwd = {});

/// One ffprobe field of the first stream of `kind` ("v" or "a"), e.g. "sample_rate".
QString probe_stream(const QString& path, const QString& kind, const QString& field);

/// Writes an executable shell script `dir`/`name` with `body` after the "#!/bin/sh" line.
void write_script(const QString& dir, const QString& name, const QString& body);

/// Reads a whole file as bytes.
QByteArray read_file(const QString& path);

/// Writes `bytes` to `path`, creating its folder; fails the test when it cannot.
void write_bytes(const QString& path, const QByteArray& bytes);

}  // namespace test_support
