// How both front ends show where a job stands: the step in words, the time it has taken, and how
// full the bar is.
#pragma once

#include "render/render_options.h"

#include <QString>

#include <chrono>

namespace lumerio {

/// The step of `progress` in words: "Озвучаване 2 от 5", "Снимка 1 от 3", "Слайд 2 от 3",
/// "Музика", "Финален запис 40 %" (the final run's own share done, in whole percent).
QString step_text(const ad_pipeline::Progress& progress);

/// Time taken as minutes and seconds ("0:07", "12:34"), with hours once it takes that long
/// ("1:02:03").
QString elapsed_text(std::chrono::milliseconds elapsed);

/// The words on or beside the bar: the step and the time taken, "Слайд 2 от 3 · 0:17"; the time
/// alone while there is no step yet.
QString bar_text(const QString& step, std::chrono::milliseconds elapsed);

/// The step's words once the job has succeeded.
QString done_text();

/// The thousandths of the bar filled while a job runs, for the whole job's share `overall`: never
/// all of them, since only a job that succeeded fills the bar.
int running_permille(double overall);

/// The thousandths of a full bar.
inline constexpr int FULL_PERMILLE = 1000;

}  // namespace lumerio
