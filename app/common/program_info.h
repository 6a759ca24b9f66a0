// What the program says about itself: its version, its licence, and the libraries and tools it
// uses with theirs. Needs no widgets: both programs' --version and the about window read it.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace lumerio {

/// The program's version: the one in the build's CMake project().
QString program_version();

/// The licence of the program as built, by its SPDX identifier.
inline constexpr char PROGRAM_LICENCE[] = "GPL-3.0-or-later";

/// Who holds the copyright, as one sentence.
QString copyright_notice();

/// What --version prints for `program` (its file name): the name and version on the first line,
/// then the copyright, the licence and the absence of warranty.
QString version_text(const QString& program);

/// The environment variables both programs read, as their --help lists them under a heading.
QString environment_help();

/// A library the program links or a tool it runs.
struct Component {
    QString name;     // with its version where the program can tell it, e.g. "Qt 6.4.2"
    QString use;      // what the program uses it for, in Bulgarian
    QString licence;  // SPDX identifier or the licence's name
};

/// The libraries the program links, with the versions found at run time, and the other pieces it
/// relies on beside FFmpeg (see ffmpeg_component).
QList<Component> linked_components();

/// FFmpeg as `ffmpeg -version` describes it: the version from its first line and the licence its
/// build carries by its configuration (GPL or LGPL, version 3 or the earlier ones, or not to be
/// given to others when built with non-free parts). Nothing when the output is not FFmpeg's.
std::optional<Component> ffmpeg_component(const QString& version_output);

}  // namespace lumerio
