// Room on the disks a job writes to: what a job needs, checked before it starts, and a full disk
// told apart from other reasons when a write fails.
#pragma once

#include "util/settings.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <system_error>

namespace ad_pipeline {

/// Why a write failed when the disk had no room left, as the user reads it.
QString no_space_text();

/// True when `text`, a tool's error output or the system's message for a failed write, tells of a
/// full disk.
bool says_no_space(const QString& text);

/// True when the disk that holds `path` (or the nearest folder of it that exists) has no room left:
/// less than `wanted` bytes free, and never less than a small reserve, which no write can do with
/// less of.
bool out_of_space(const QString& path, qint64 wanted = 0);

/// The system's `reason` for a failure in Bulgarian: the common ones (a read-only disk, a folder
/// in the way, no permission, too long a name, no such folder) in its words, any other after
/// "системата съобщава: ".
QString system_reason(const QString& reason);

/// Why a write to `path` failed, for the user: no_space_text() when the system's `reason` says the
/// disk is full or the disk has no room left for `wanted` bytes, else system_reason(`reason`).
QString write_failure(const QString& path, const QString& reason, qint64 wanted = 0);
/// The same for an error of the standard library's file functions.
QString write_failure(const QString& path, const std::error_code& error);

/// A size as the user reads it: "2,9 МБ", "120 МБ", "1,4 ГБ".
QString describe_size(qint64 bytes);

/// What decides how much a job writes.
struct JobSize {
    QStringList spoken;  // every line's text as it is spoken
    qsizetype photos = 0;
    QSize frame{W, H};  // the format's frame, the size of every composite
    bool music = false;
    bool single_pass = false;
    bool cache = false;  // the job keeps its lines and pictures in the cache
};

/// About how many bytes a job writes, by where they go; on the high side, so that a job that
/// passes the check does not run out of room halfway.
struct SpaceNeeds {
    qint64 work = 0;         // the job folder
    qint64 destination = 0;  // the finished video, once moved out of the job folder
    qint64 cache = 0;        // what the job keeps in the cache
};

/// The estimate for `job`: its length from its texts at a slower pace than any voice speaks, the
/// sound and video files of that length each step writes, and one frame-sized composite a photo.
SpaceNeeds estimate_space(const JobSize& job);

/// Whether the disks of `job_folder`, `destination` (the folder of the finished video) and
/// `cache_folder` (empty: no cache) have room for `needs`. Each disk counts once, with all it gets:
/// the finished video needs no room of its own on the job folder's disk, from which it is only
/// renamed, and the cache counts only on the job folder's disk, since a cache without room only
/// goes unused. Returns the message for the first disk without room ("Няма достатъчно място на
/// диска: ...", naming the folder, the room there and the room needed); nothing when all fit or
/// the system cannot tell.
std::optional<QString> check_space(const SpaceNeeds& needs, const QString& job_folder,
                                   const QString& destination, const QString& cache_folder);

}  // namespace ad_pipeline
