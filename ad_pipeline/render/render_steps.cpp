#include "render/render_steps.h"

#include "core/advert_limits.h"
#include "render/job_folder.h"
#include "speech/speech_engines.h"
#include "steps/burn_mux.h"
#include "steps/captions.h"
#include "steps/loudness.h"
#include "steps/music.h"
#include "steps/picture.h"
#include "steps/picture_cache.h"
#include "steps/single_pass.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace ad_pipeline {
namespace {

using Ids = std::vector<JobSteps::Id>;

QStringList existing(const QStringList& images) {
    QStringList photos;
    for (const QString& image : images)
        if (QFileInfo::exists(image)) photos << image;
    return photos;
}

// The job folder's files that more than one step writes or reads.
QString voice_track() { return QStringLiteral("voice.wav"); }
QString caption_script() { return QStringLiteral("captions.ass"); }
QString composites_file() { return QStringLiteral("composites.rgb"); }
QString base_video() { return QStringLiteral("base.mp4"); }
QString slide_name(qsizetype i) { return QStringLiteral("slide_%1.mp4").arg(i); }
QString padded_name(qsizetype i) { return QStringLiteral("seg_%1.wav").arg(i); }
QString gap_name(qsizetype i) { return QStringLiteral("gap_%1.wav").arg(i); }
QString card_background() { return QStringLiteral("card.png"); }
QString card_slide() { return QStringLiteral("slide_card.mp4"); }

// Line i's padded clip, measured, goes into the plan; one that cannot be measured would shift
// every later caption and slide silently.
bool keep_clip(RenderJob& job, qsizetype i, double dur) {
    if (dur <= 0.0) {
        job.say(QStringLiteral("ГРЕШКА: неуспешно измерване на дължината на реплика %1.").arg(i));
        return false;
    }
    const double pause = i + 1 < job.segments.size() ? GAP : 0.0;
    const double so_far = job.voice_seconds.fetch_add(dur + pause) + dur + pause;
    if (so_far > MAX_ADVERT_SECONDS) {
        job.say(QStringLiteral("ГРЕШКА: гласът е дълъг поне %1 s, а най-дългата реклама, "
                               "която платформите приемат, е %2 s. Съкрати текста.")
                    .arg(so_far, 0, 'f', 1)
                    .arg(MAX_ADVERT_SECONDS));
        return false;
    }
    job.clips[i] = VoiceClip{dur, job.spoken[i].words};
    return true;
}

// Line i spoken, after the line before it.
JobSteps::Id add_line_step(JobSteps& steps, RenderJob& job, JobVoice& speech, qsizetype i,
                           const Ids& line_before) {
    return steps.add(
        [&job, &speech, i](const ProgressSink& report) {
            job.tell(report, Step::Voice, i);
            std::optional<SpokenClip> clip = speech.speak(i);
            if (!clip) {
                job.say(QStringLiteral("TTS провал на реплика %1.").arg(speech.failed_line()));
                return false;
            }
            if (i == 0 && job.options.observer.voice_chosen)
                job.options.observer.voice_chosen(speech.voice());
            job.spoken[i] = std::move(*clip);
            return true;
        },
        line_before, JobSteps::Kind::Service);
}

// Line i padded and measured, while the next line is spoken.
JobSteps::Id add_measure_step(JobSteps& steps, RenderJob& job, qsizetype i,
                              JobSteps::Id line_spoken) {
    return steps.add(
        [&job, i] {
            if (!pad_audio(job.spoken[i].path, job.in_job(padded_name(i)))) return false;
            return keep_clip(job, i, get_duration(job.in_job(padded_name(i))));
        },
        {line_spoken});
}

// Every line padded and measured, and the voice track joined with its pauses, in one run; each
// padded clip is measured from its own file's header.
JobSteps::Id add_track_in_one_run(JobSteps& steps, RenderJob& job, const Ids& lines_spoken) {
    return steps.add(
        [&job] {
            QStringList raw;
            QStringList padded;
            for (qsizetype i = 0; i < job.segments.size(); ++i) {
                raw << job.spoken[i].path;
                padded << padded_name(i);
            }
            if (!make_voice_track(raw, padded, voice_track(), job.folder)) return false;
            for (qsizetype i = 0; i < job.segments.size(); ++i)
                if (!keep_clip(job, i, get_wav_duration(job.in_job(padded_name(i))))) return false;
            return true;
        },
        lines_spoken);
}

// The voice track's parts joined: every line padded, a pause between two lines.
JobSteps::Id add_track_join(JobSteps& steps, RenderJob& job, const Ids& parts) {
    return steps.add(
        [&job] {
            QStringList names;
            for (qsizetype i = 0; i < job.segments.size(); ++i) {
                if (i > 0) names << gap_name(i - 1);
                names << padded_name(i);
            }
            return concat_files(names, voice_track(), job.folder);
        },
        parts);
}

// The timeline's plan.
JobSteps::Id add_plan_step(JobSteps& steps, RenderJob& job, const Ids& lines_measured) {
    return steps.add(
        [&job] {
            job.plan =
                plan_voice(job.segments, QList<VoiceClip>(job.clips.begin(), job.clips.end()),
                           job.options.captions);
            job.lengths = slide_lengths(job.plan.total, job.photos.size());
            job.say(QStringLiteral("обща дължина: %1s").arg(job.plan.total, 0, 'f', 1));
            return true;
        },
        lines_measured);
}

// Every photo's composite in one run, which needs nothing else; its encode's statistics tell how
// many are written.
JobSteps::Id add_composites_step(JobSteps& steps, RenderJob& job) {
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

// The picture track "base.mp4": every photo's composite, which needs nothing else, and its slide
// clip, which needs the voice's length, joined.
JobSteps::Id add_slide_steps(JobSteps& steps, RenderJob& job, JobSteps::Id planned) {
    const auto composite = [&job](qsizetype i) {
        return job.in_job(QStringLiteral("comp_%1.png").arg(i));
    };
    Ids slides;
    for (qsizetype i = 0; i < job.photos.size(); ++i) {
        const JobSteps::Id composed = steps.add([&job, composite, i](const ProgressSink& report) {
            job.tell(report, Step::Photo, i);
            return make_composite_kept(job.format.frame, job.photos[i], composite(i), job.cache);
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
            if (job.card_seconds > 0.0) names << card_slide();
            return concat_files(names, base_video(), job.folder,
                                QStringLiteral("concat_video.txt"));
        },
        slides);
}

JobSteps::Id add_captions_step(JobSteps& steps, RenderJob& job, JobSteps::Id planned) {
    return steps.add(
        [&job] {
            build_ass(job.format, job.plan.captions, job.in_job(caption_script()), job.options.look,
                      job.card_caption());
            return true;
        },
        {planned});
}

// The music bed, synthesised or from the user's file; failed music only drops the music.
JobSteps::Id add_music_step(JobSteps& steps, RenderJob& job, JobSteps::Id planned) {
    return steps.add(
        [&job](const ProgressSink& report) {
            std::optional<QString> music;
            job.say(job.own_music ? QStringLiteral("подготвям музиката от %1...")
                                        .arg(QDir::toNativeSeparators(job.advert.music_file))
                                  : QStringLiteral("генерирам музикален фон..."));
            job.tell(report, Step::Music, 0);
            if (job.own_music) {
                music = make_own_music(job.advert.music_file, job.video_seconds(), job.plan.spoken,
                                       job.folder);
            } else {
                // A single pass makes the bed in one run of its own.
                music = job.options.single_pass
                            ? make_bg_music_in_one_run(job.video_seconds(), job.folder)
                            : make_bg_music(job.video_seconds(), job.folder);
            }
            if (!music) job.say(QStringLiteral("музиката се провали, продължавам без нея."));
            job.music_name = music.value_or(QString());
            return true;
        },
        {planned});
}

// The mixed sound measured once it is all made, then levelled by one gain in the final run.
JobSteps::Id add_levelling_step(JobSteps& steps, RenderJob& job, const Ids& sound_made) {
    return steps.add(
        [&job] {
            const double target = *job.advert.loudness;
            const std::optional<double> measured =
                measure_loudness(voice_track(), job.music_name, job.folder);
            if (!measured) return false;
            const std::optional<double> gain =
                level_gain(*measured, target, voice_track(), job.music_name, job.folder);
            if (!gain) return false;
            if (target - *measured > MAX_LOUDNESS_GAIN_DB)
                job.say(QStringLiteral("Рекламата е твърде тиха (%1 LUFS), за да се изравни силата "
                                       "на звука: усилвам я с най-много %2 dB.")
                            .arg(*measured, 0, 'f', 1)
                            .arg(MAX_LOUDNESS_GAIN_DB, 0, 'f', 0));
            else
                job.say(QStringLiteral("сила на звука: %1 LUFS, изравнявам до %2 LUFS.")
                            .arg(*measured, 0, 'f', 1)
                            .arg(target, 0, 'f', 1));
            job.sound_filter = loudness_filter(*gain);
            return true;
        },
        sound_made);
}

}  // namespace

RenderJob::RenderJob(const Advert& advert, const RenderOptions& options)
    : advert(advert),
      options(options),
      format(options.format),
      prefix(QStringLiteral("[%1] ").arg(options.work_key)),
      photos(existing(advert.images)),
      folder(job_folder(options.work_key)),
      segments(make_segments(advert, format)),
      own_music(!advert.music_file.isEmpty()),
      any_music(advert.music || own_music),
      logo(advert.logo.isEmpty() ? std::nullopt : read_logo_picture(advert.logo)),
      card_seconds(advert.end_card_seconds),
      progress(static_cast<int>(segments.size()), static_cast<int>(photos.size()), any_music,
               options.single_pass),
      cache(options.cache, [this](const QString& line) { say(line); }),
      spoken(segments.size()),
      clips(segments.size()) {}

void RenderJob::say(const QString& line) const { write_progress(prefix + line); }

void RenderJob::tell(const ProgressSink& report, Step step, qsizetype index,
                     double fraction) const {
    report(progress.at(step, static_cast<int>(index) + 1, fraction));
}

FractionFn RenderJob::telling(const ProgressSink& report, Step step, qsizetype index) const {
    return [this, report, step, index](double fraction) { tell(report, step, index, fraction); };
}

QString RenderJob::in_job(const QString& name) const { return QDir(folder).filePath(name); }

QString RenderJob::final_video() const { return in_job(QStringLiteral("final.mp4")); }

double RenderJob::video_seconds() const { return plan.total + card_seconds; }

Branding RenderJob::branding() const {
    Branding brand{.card_start = plan.total, .card_seconds = card_seconds};
    if (logo) {
        brand.logo = QFileInfo(advert.logo).absoluteFilePath();
        brand.logo_box = logo_box(format, logo->size, advert.logo_corner);
        brand.card_logo_box = card_logo_box(format, logo->size);
    }
    return brand;
}

std::optional<CardCaption> RenderJob::card_caption() const {
    if (card_seconds <= 0.0) return std::nullopt;
    return end_card_caption(format, display_cta(advert.cta, advert.link),
                            logo ? card_logo_box(format, logo->size) : QRect(), plan.total,
                            card_seconds);
}

JobVoice job_voice(RenderJob& job) {
    QList<VoiceLine> lines;
    for (qsizetype i = 0; i < job.segments.size(); ++i)
        lines.append({job.segments[i].spoken, job.in_job(QStringLiteral("seg_%1_raw").arg(i))});
    return JobVoice(
        speech_engines_for(job.advert.voice, job.options.speech, job.options.offline_fallback,
                           job.advert.pace),
        lines, [&job](const QString& line) { job.say(line); }, &job.cache);
}

VoiceSteps add_voice_steps(JobSteps& steps, RenderJob& job, JobVoice& speech) {
    Ids lines_spoken;
    Ids lines_measured;
    Ids track_parts;
    for (qsizetype i = 0; i < job.segments.size(); ++i) {
        lines_spoken.push_back(
            add_line_step(steps, job, speech, i, i == 0 ? Ids{} : Ids{lines_spoken.back()}));
        // A single pass makes the whole voice track in one run once every line is spoken.
        if (job.options.single_pass) continue;
        lines_measured.push_back(add_measure_step(steps, job, i, lines_spoken.back()));
        track_parts.push_back(lines_measured.back());
        if (i + 1 < job.segments.size())
            track_parts.push_back(
                steps.add([&job, i] { return make_silence(GAP, job.in_job(gap_name(i))); }));
    }
    if (job.options.single_pass) {
        const JobSteps::Id track = add_track_in_one_run(steps, job, lines_spoken);
        return {.planned = add_plan_step(steps, job, {track}), .track = track};
    }
    const JobSteps::Id planned = add_plan_step(steps, job, lines_measured);
    return {.planned = planned, .track = add_track_join(steps, job, track_parts)};
}

std::vector<JobSteps::Id> add_picture_steps(JobSteps& steps, RenderJob& job, JobSteps::Id planned) {
    const JobSteps::Id picture = job.options.single_pass ? add_composites_step(steps, job)
                                                         : add_slide_steps(steps, job, planned);
    return {picture, add_captions_step(steps, job, planned)};
}

std::vector<JobSteps::Id> add_sound_steps(JobSteps& steps, RenderJob& job,
                                          const VoiceSteps& voice) {
    // What the final run mixes: the voice track, and the music when there is any.
    Ids sound_made{voice.track};
    if (job.any_music) sound_made.push_back(add_music_step(steps, job, voice.planned));
    if (job.advert.loudness) sound_made = {add_levelling_step(steps, job, sound_made)};
    return sound_made;
}

void add_final_step(JobSteps& steps, RenderJob& job, const std::vector<JobSteps::Id>& needs) {
    steps.add(
        [&job](const ProgressSink& report) {
            job.tell(report, Step::Final, 0);
            const QString voice = job.in_job(voice_track());
            const QString script = job.in_job(caption_script());
            const EncodeWatch watch{.seconds = job.video_seconds(),
                                    .on_fraction = job.telling(report, Step::Final, 0)};
            // A single pass zooms the composites, captions and mixes them in one run.
            if (job.options.single_pass) {
                // The end card's background is the last composite, a slide of its own.
                QList<double> lengths = job.lengths;
                if (job.card_seconds > 0.0) lengths << job.card_seconds;
                return render_single_pass(job.format.frame, job.in_job(composites_file()), lengths,
                                          voice, script, job.final_video(), job.folder,
                                          job.music_name, watch, job.sound_filter, job.branding());
            }
            return burn_and_mux(job.in_job(base_video()), voice, script, job.final_video(),
                                job.folder, job.music_name, watch, job.sound_filter,
                                job.branding());
        },
        needs);
}

}  // namespace ad_pipeline
