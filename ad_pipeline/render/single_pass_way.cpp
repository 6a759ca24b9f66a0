#include "render/single_pass_way.h"

#include "steps/music.h"
#include "steps/narration.h"
#include "steps/single_pass.h"

#include <algorithm>
#include <cmath>

namespace ad_pipeline {
namespace {

using Ids = std::vector<JobSteps::Id>;

QString composites_file() { return QStringLiteral("composites.rgb"); }

// Every line padded and measured, and the voice track joined with its pauses, in one run; each
// padded clip is measured from its own file's header.
JobSteps::Id add_track_in_one_run(JobSteps& steps, RenderJob& job, const Ids& lines_spoken) {
    return steps.add(
        [&job] {
            QStringList raw;
            QStringList padded;
            for (qsizetype i = 0; i < job.segments.size(); ++i) {
                raw << job.spoken[i].path;
                padded << job_file::padded(i);
            }
            if (!make_voice_track(raw, padded, job_file::voice_track(), job.folder)) return false;
            for (qsizetype i = 0; i < job.segments.size(); ++i)
                if (!keep_clip(job, i, get_wav_duration(job.in_job(job_file::padded(i)))))
                    return false;
            return true;
        },
        lines_spoken);
}

class SinglePass : public RenderWay {
public:
    // The whole voice track in one run once every line is spoken.
    VoiceSteps add_voice_steps(JobSteps& steps, RenderJob& job, JobVoice& speech) const override {
        Ids lines_spoken;
        for (qsizetype i = 0; i < job.segments.size(); ++i)
            lines_spoken.push_back(
                add_line_step(steps, job, speech, i, i == 0 ? Ids{} : Ids{lines_spoken.back()}));
        const JobSteps::Id track = add_track_in_one_run(steps, job, lines_spoken);
        return {.planned = add_plan_step(steps, job, {track}), .track = track};
    }

    // Every photo's composite in one run, which needs nothing else; its encode's statistics tell
    // how many are written.
    JobSteps::Id add_picture_step(JobSteps& steps, RenderJob& job, JobSteps::Id) const override {
        return steps.add([&job](const ProgressSink& report) {
            job.tell(report, Step::Photo, 0);
            const auto count = static_cast<double>(job.photos.size());
            return make_composites(
                job.format.frame, job.photos, job.in_job(composites_file()), job.folder,
                [&job, report, count](double fraction) {
                    const double done = fraction * count;
                    const double index = std::min(std::floor(done), count - 1);
                    job.tell(report, Step::Photo, static_cast<qsizetype>(index), done - index);
                },
                job.card_seconds > 0.0);
        });
    }

    std::optional<QString> make_music_bed(double seconds, const QString& folder) const override {
        return make_bg_music_in_one_run(seconds, folder);
    }

    // The composites zoomed, captioned and mixed in one run.
    bool run_final(const RenderJob& job, FinalRun run, const EncodeWatch& watch) const override {
        run.picture = job.in_job(composites_file());
        // The end card's background is the last composite, a slide of its own.
        run.lengths = job.lengths;
        if (job.card_seconds > 0.0) run.lengths << job.card_seconds;
        return render_single_pass(run, job.folder, watch);
    }
};

}  // namespace

const RenderWay& single_pass_way() {
    static const SinglePass way;
    return way;
}

}  // namespace ad_pipeline
