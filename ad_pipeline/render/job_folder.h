// Where a job works: its folder under the work folder, named after its key, one job to a folder.
#pragma once

#include <QString>

#include <optional>

namespace ad_pipeline {

/// Creates the folder `path` with its parents unless it exists. Throws std::runtime_error naming it
/// when it cannot.
void make_folder(const QString& path);

/// WORK_ROOT / "_work_<work_key>".
QString job_folder(const QString& work_key);

/// Takes a job folder of its own for a job keyed `work_key`: job_folder(work_key) when that does
/// not exist yet, else the first of "<work_key>_2", "<work_key>_3", ... whose folder does not.
/// Each folder is created by one call that fails when it exists, so jobs started in the same
/// second, in this process or another, never share one. Returns the key taken. Throws
/// std::runtime_error when a folder cannot be created.
QString reserve_work_key(const QString& work_key);

/// Removes the job folder of `work_key` with all it holds, as a job that delivered `video` leaves
/// it, unless `video` lies inside it. A key that is not a single name names no job folder, and a
/// link standing in its place is removed as a link: nothing outside the folder is touched. Returns
/// the system's reason, for the user, when something could not be removed; else nothing.
std::optional<QString> remove_job_folder(const QString& work_key, const QString& video);

/// Removes the job folder of `work_key` when it is empty, as a job refused before it began leaves
/// the folder reserved for it; a folder with anything in it stays.
void remove_empty_job_folder(const QString& work_key);

}  // namespace ad_pipeline
