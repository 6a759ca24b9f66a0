// The engine's fixed settings, and the folders and tool commands worked out once at start.
#pragma once

#include <QString>

namespace ad_pipeline {

// The standard format's frame and caption sizes; every format's are in FORMATS() (format.h).
inline constexpr int W = 1080;  // frame width in pixels
inline constexpr int H = 1920;  // frame height in pixels
inline constexpr int FONT_SIZE = 78;
inline constexpr int CTA_FONT_SIZE = 60;

inline constexpr int FPS = 25;
inline constexpr double GAP = 0.35;       // seconds of silence between two spoken lines
inline constexpr double TAIL_PAD = 0.25;  // seconds of silence appended to every spoken line
inline constexpr const char* DEFAULT_VOICE = "bg-BG-BorislavNeural";
inline constexpr double MUSIC_VOLUME = 2.5;

#ifdef _WIN32
inline constexpr unsigned long _NO_WINDOW = 0x08000000;  // CREATE_NO_WINDOW
#else
inline constexpr unsigned long _NO_WINDOW = 0;
#endif

/// The file beside a program that lets it keep its work beside itself, in "output": the build lays
/// it beside the programs it makes (and a portable copy carries it); the install leaves it out.
inline constexpr const char* PORTABLE_MARKER = "lumerio-portable.txt";

/// Fixes the base folder and everything derived from it: the output folders, the cache folder and
/// the tool commands. The program calls it once at start with no argument (the folder of its
/// executable, which needs a QCoreApplication with the program's name); tests may pass any folder,
/// which then holds the work folder ("output") and the cache ("cache"). Creates no folder.
void init_settings(const QString& base_dir = {});

/// The folder that holds the program's executable.
QString _base_dir();
/// Finished videos and job folders: _program_work_root of the program's folder, or, when the
/// settings were given a base folder, base folder / "output".
QString WORK_ROOT();
/// WORK_ROOT / "ready_to_publish".
QString PUBLISH_READY_DIR();
/// What jobs keep for the next one (spoken lines, pictures): the user's cache folder for the
/// program (QStandardPaths::CacheLocation, such as ~/.cache/Lumerio/lumerio), or, when the settings
/// were given a base folder, base folder / "cache".
QString CACHE_DIR();
/// The fonts folder beside the program ("fonts", where a Windows build carries the captions' faces)
/// when there is one; else empty, and the captions' faces come from the system's fonts.
QString FONTS_DIR();
/// The commands by which ffmpeg and ffprobe are started.
QString FFMPEG_BIN();
QString FFPROBE_BIN();

/// The work folder of a program in `program_dir`: program_dir / "output" when PORTABLE_MARKER
/// stands there (a build folder, a portable copy), else the user's videos folder / "Лумерио" (an
/// installed program, whoever runs it).
QString _program_work_root(const QString& program_dir);

/// The command for a tool: base folder / "bin" / name (".exe" on Windows) when that file exists,
/// else the bare name for the system's search path.
QString _resolve_bin(const QString& name);

}  // namespace ad_pipeline
