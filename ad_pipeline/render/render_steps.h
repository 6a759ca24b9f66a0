// The steps that make one advert and what they share: the job, the steps both ways of rendering
// take alike, and the way each way adds its own (step_by_step_way.h, single_pass_way.h).
#pragma once

#include "core/advert.h"
#include "core/format.h"
#include "plan/timeline.h"
#include "render/job_steps.h"
#include "render/render_options.h"
#include "steps/final_run.h"
#include "steps/narration.h"
#include "util/cache.h"
#include "util/progress.h"
#include "util/tools.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <vector>

namespace ad_pipeline {

/// One render job: what it is given, what it is made of, and what its steps make for the steps
/// after them. Each made part is written by one step and read only by the steps that need that one;
/// the lines' clips by steps on several threads, each filling its own line's.
struct RenderJob {
    RenderJob(const Advert& advert, const RenderOptions& options);
    RenderJob(const RenderJob&) = delete;
    RenderJob& operator=(const RenderJob&) = delete;

    /// Writes `line` as one of the job's progress lines.
    void say(const QString& line) const;
    /// Writes `line`, which tells of an error or a warning, as one of the job's problem lines.
    void say_problem(const QString& line) const;
    /// Reports through `report` (the step's: JobSteps::ReportingWork) item `index` (from 0) of
    /// `step`, with `fraction` of it done.
    void tell(const ProgressSink& report, Step step, qsizetype index, double fraction = 0.0) const;
    /// An encode's own statistics, told so as item `index` of `step`, move the bar while it runs.
    FractionFn telling(const ProgressSink& report, Step step, qsizetype index) const;
    /// `name` in the job folder.
    QString in_job(const QString& name) const;
    /// Where the final run writes the video, before it is moved into place.
    QString final_video() const;
    /// The video's length once the voice is planned: the voice, then the end card when there is
    /// one.
    double video_seconds() const;
    /// The brand's part in the final run: the logo, and the end card from the voice's end.
    Branding branding() const;
    /// The end card's caption, when there is a card.
    std::optional<CardCaption> card_caption() const;
    /// The final run's parts that do not depend on the way of rendering: the voice, the captions,
    /// the sound, the brand and the output "final.mp4".
    FinalRun final_run() const;

    const Advert& advert;
    const RenderOptions& options;
    const Format& format;
    const QString prefix;      // starts every progress line
    const QStringList photos;  // the advert's photos that exist
    // Steps on several threads share the job folder's path, each reading it into a QDir of its own.
    const QString folder;
    const QList<Segment> segments;
    const bool own_music;  // the advert's music comes from the user's file
    const bool any_music;
    // The logo's picture as read before the job; nothing without a logo or when it cannot be read.
    const std::optional<LogoPicture> logo;
    const double card_seconds;  // the end card's length; 0 without one
    const ProgressPlan progress;
    // Spoken lines and pictures of earlier jobs, and this job's for the next.
    JobCache cache;

    // Made by the steps.
    std::vector<SpokenClip> spoken;
    std::vector<VoiceClip> clips;
    // The voice as far as it is measured. One longer than any advert the platforms take stops the
    // job before its slides are made.
    std::atomic<double> voice_seconds = 0.0;
    VoicePlan plan;
    QList<double> lengths;
    QString music_name;
    QString sound_filter;  // the final run's levelling, when asked for
};

/// The job's voice: its lines spoken one after another on the job's own thread, which the speech
/// engines keep to, through the job's choice of engines and its cache.
JobVoice job_voice(RenderJob& job);

/// The job folder's files that the steps of both ways write or read.
namespace job_file {
QString voice_track();
QString caption_script();
/// Line i's clip padded with its silence.
QString padded(qsizetype i);
}  // namespace job_file

/// The steps the rest of the job waits for in the voice.
struct VoiceSteps {
    JobSteps::Id planned;  // the timeline's plan, from every line's measured length
    JobSteps::Id track;    // the voice track "voice.wav"
};

/// One way of making the advert's voice track, picture and final run from the job's parts, each in
/// a file of its own; the lines, the plan, the captions and the sound are the same either way.
/// Each adds its steps to `steps` in the order of a job that runs them one after another; each step
/// starts as soon as the steps it needs have ended.
class RenderWay {
public:
    virtual ~RenderWay() = default;
    /// Every line spoken and measured, the timeline planned and the voice track made.
    virtual VoiceSteps add_voice_steps(JobSteps& steps, RenderJob& job, JobVoice& speech) const = 0;
    /// The picture the final run takes, which may need the plan; returns the step that makes it.
    virtual JobSteps::Id add_picture_step(JobSteps& steps, RenderJob& job,
                                          JobSteps::Id planned) const = 0;
    /// The synthesised music bed of `seconds` in `folder`: its name, or nothing when it fails.
    virtual std::optional<QString> make_music_bed(double seconds, const QString& folder) const = 0;
    /// Makes the job's final video from `run` (whose picture and lengths the way fills in).
    virtual bool run_final(const RenderJob& job, FinalRun run, const EncodeWatch& watch) const = 0;
};

// Steps both ways share.

/// Line i spoken, after the steps in `line_before`.
JobSteps::Id add_line_step(JobSteps& steps, RenderJob& job, JobVoice& speech, qsizetype i,
                           const std::vector<JobSteps::Id>& line_before);
/// Keeps line i's padded clip of `seconds` for the plan; false, said as such, when it cannot be
/// measured or makes the voice longer than any advert the platforms take.
bool keep_clip(RenderJob& job, qsizetype i, double seconds);
/// The timeline's plan, once every line is measured.
JobSteps::Id add_plan_step(JobSteps& steps, RenderJob& job,
                           const std::vector<JobSteps::Id>& lines_measured);
/// The caption script, which needs the plan.
JobSteps::Id add_captions_step(JobSteps& steps, RenderJob& job, JobSteps::Id planned);
/// The music, when there is any, and the levelling, when asked for; returns the steps that make
/// what the final run mixes.
std::vector<JobSteps::Id> add_sound_steps(JobSteps& steps, RenderJob& job, const VoiceSteps& voice,
                                          const RenderWay& way);
/// The final run, which makes "final.mp4" once every step in `needs` has.
void add_final_step(JobSteps& steps, RenderJob& job, const std::vector<JobSteps::Id>& needs,
                    const RenderWay& way);

}  // namespace ad_pipeline
