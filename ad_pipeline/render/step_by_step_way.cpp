/*
 * Builds the job as many small steps, each writing its own file in the job folder, and links them
 * by the step ids they wait for. Lines are spoken one after another, while padding, pauses,
 * composites and slides wait just for what they need. The plan step waits for every measured line,
 * and each photo's slide waits for the plan. Two joins then produce the voice track and the base
 * video, which run_final hands to the last encode.
 */
#include "render/step_by_step_way.h"

#include "steps/burn_mux.h"
#include "steps/music.h"
#include "steps/narration.h"
#include "steps/picture.h"
#include "steps/picture_cache.h"

namespace ad_pipeline {
namespace {

using Ids = std::vector<JobSteps::Id>;

QString base_video() { return QStringLiteral("base.mp4"); }
QString slide_name(qsizetype i) { return QStringLiteral("slide_%1.mp4").arg(i); }
QString gap_name(qsizetype i) { return QStringLiteral("gap_%1.wav").arg(i); }
QString card_background() { return QStringLiteral("card.png"); }
QString card_slide() { return QStringLiteral("slide_card.mp4"); }

// Line i padded and measured, while the next line is spoken.
JobSteps::Id add_measure_step(JobSteps& steps, RenderJob& job, qsizetype i,
                              JobSteps::Id line_spoken) {
    // The step holds a reference to the job and a copy of i, so the job has to outlive the steps.
    // job.spoken[i] is read when the step runs, after line_spoken has filled it.
    return steps.add(
        [&job, i] {
            if (!pad_audio(job.spoken[i].path, job.in_job(job_file::padded(i)))) return false;
            return keep_clip(job, i, get_duration(job.in_job(job_file::padded(i))));
        },
        {line_spoken});
}

// The voice track's parts joined: every line padded, a pause between two lines.
JobSteps::Id add_track_join(JobSteps& steps, RenderJob& job, const Ids& parts) {
    return steps.add(
        [&job] {
            QStringList names;
            for (qsizetype i = 0; i < job.segments.size(); ++i) {
                // Each gap goes before every line but the first: three lines give padded 0, gap 0,
                // padded 1, gap 1, padded 2. The order comes from this list, not from the order in
                // which the steps finish.
                if (i > 0) names << gap_name(i - 1);
                names << job_file::padded(i);
            }
            return concat_files(names, job_file::voice_track(), job.folder);
        },
        parts);
}

class StepByStep : public RenderWay {
public:
    VoiceSteps add_voice_steps(JobSteps& steps, RenderJob& job, JobVoice& speech) const override {
        Ids lines_spoken;
        Ids lines_measured;
        Ids track_parts;
        for (qsizetype i = 0; i < job.segments.size(); ++i) {
            // Waiting for the previous line's step keeps the speech requests in sequence; the
            // first line waits for nothing.
            lines_spoken.push_back(
                add_line_step(steps, job, speech, i, i == 0 ? Ids{} : Ids{lines_spoken.back()}));
            lines_measured.push_back(add_measure_step(steps, job, i, lines_spoken.back()));
            track_parts.push_back(lines_measured.back());
            // No pause follows the last line, matching the names add_track_join lists. A pause has
            // a fixed length, so its step waits for nothing.
            if (i + 1 < job.segments.size())
                track_parts.push_back(
                    steps.add([&job, i] { return make_silence(GAP, job.in_job(gap_name(i))); }));
        }
        const JobSteps::Id planned = add_plan_step(steps, job, lines_measured);
        return {.planned = planned, .track = add_track_join(steps, job, track_parts)};
    }

    // The picture track "base.mp4": every photo's composite, which needs nothing else, and its
    // slide clip, which needs the voice's length, joined.
    JobSteps::Id add_picture_step(JobSteps& steps, RenderJob& job,
                                  JobSteps::Id planned) const override {
        // The steps copy this lambda, since the local one is gone by the time they run.
        const auto composite = [&job](qsizetype i) {
            return job.in_job(QStringLiteral("comp_%1.png").arg(i));
        };
        Ids slides;
        for (qsizetype i = 0; i < job.photos.size(); ++i) {
            const JobSteps::Id composed =
                steps.add([&job, composite, i](const ProgressSink& report) {
                    job.tell(report, Step::Photo, i);
                    return make_composite_kept(job.format.frame, job.photos[i], composite(i),
                                               job.cache);
                });
            slides.push_back(steps.add(
                [&job, composite, i](const ProgressSink& report) {
                    job.tell(report, Step::Slide, i);
                    return make_slide_clip_kept(job.format.frame, composite(i), job.lengths[i],
                                                job.in_job(slide_name(i)), job.folder, job.cache,
                                                job.telling(report, Step::Slide, i));
                },
                {composed, planned}));
        }
        // The card's steps don't wait for the plan, as card_seconds is already known here. There
        // must be at least one photo, because the background is made from the last one.
        if (job.card_seconds > 0.0) {
            // The end card's background, still but for the slides' zoom, after the last slide.
            const JobSteps::Id background = steps.add([&job] {
                return make_card_background(job.format.frame, job.photos.last(),
                                            job.in_job(card_background()));
            });
            slides.push_back(steps.add(
                [&job] {
                    return make_slide_clip(job.format.frame, job.in_job(card_background()),
                                           job.card_seconds, job.in_job(card_slide()), job.folder);
                },
                {background}));
        }
        return steps.add(
            [&job] {
                QStringList names;
                for (qsizetype i = 0; i < job.photos.size(); ++i) names << slide_name(i);
                // This repeats the test made when the steps were added, so card_seconds must not
                // change in between, or the list would not match the clips made.
                if (job.card_seconds > 0.0) names << card_slide();
                // The picture join names its own list file: the voice join works in the same
                // folder, and neither waits for the other.
                return concat_files(names, base_video(), job.folder,
                                    QStringLiteral("concat_video.txt"));
            },
            slides);
    }

    std::optional<QString> make_music_bed(double seconds, const QString& folder) const override {
        return make_bg_music(seconds, folder);
    }

    bool run_final(const RenderJob& job, FinalRun run, const EncodeWatch& watch) const override {
        // run is a copy, so setting the picture leaves the caller's value unchanged.
        run.picture = job.in_job(base_video());
        return burn_and_mux(run, job.folder, watch);
    }
};

}  // namespace

const RenderWay& step_by_step_way() {
    static const StepByStep way;
    return way;
}

}  // namespace ad_pipeline
