/*
 * Swaps process-wide state for the length of a test, runs the ffmpeg and ffprobe found on the
 * PATH, and reads and writes the tests' files. CoutCapture gives std::cout back the buffer it
 * found, so nested captures must end in reverse order, while ScopedBaseDir returns to the default
 * settings and not to an earlier folder. A failed ASSERT in a void helper ends only that helper:
 * the test is marked as failed but goes on with its next line.
 */
#include "test_support.h"

#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <iostream>

namespace test_support {

// rdbuf installs the new buffer and returns the old one; m_buffer is declared before m_previous,
// so it already exists here.
CoutCapture::CoutCapture() : m_previous(std::cout.rdbuf(m_buffer.rdbuf())) {}

CoutCapture::~CoutCapture() { std::cout.rdbuf(m_previous); }

QString CoutCapture::text() const { return QString::fromStdString(m_buffer.str()); }

ScopedBaseDir::ScopedBaseDir(const QString& base_dir) { ad_pipeline::init_settings(base_dir); }

ScopedBaseDir::~ScopedBaseDir() { ad_pipeline::init_settings(); }

void ffmpeg(const QStringList& args, const QString& cwd) {
    QProcess process;
    process.setWorkingDirectory(cwd);
    process.start(
        QStringLiteral("ffmpeg"),
        QStringList{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error")} + args);
    ASSERT_TRUE(process.waitForFinished(-1));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

QString probe_stream(const QString& path, const QString& kind, const QString& field) {
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                   kind + QStringLiteral(":0"), QStringLiteral("-show_entries"),
                   QStringLiteral("stream=") + field, QStringLiteral("-of"),
                   QStringLiteral("csv=p=0"), path});
    process.waitForFinished(-1);
    // The exit code is not looked at: when ffprobe finds nothing, the result is an empty string.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void write_script(const QString& dir, const QString& name, const QString& body) {
    QDir().mkpath(dir);
    QFile file(QDir(dir).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArrayLiteral("#!/bin/sh\n") + body.toUtf8() + '\n');
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads the same as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_bytes(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace test_support
