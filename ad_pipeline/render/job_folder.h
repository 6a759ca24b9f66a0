// Where a job works: its folder under the work folder, named after its key, one job to a folder.
#pragma once

#include <QString>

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

}  // namespace ad_pipeline
