/*
 * Turns one advert into linked steps that end in the finished video, and holds the data passing
 * between them. RenderJob fixes its inputs on construction; the steps then fill in the spoken
 * clips, the measured lengths, the plan, the music and the levelling filter, and the final step
 * reads them all. No locks guard these parts: the step ids handed from one add function to the
 * next give the order, so a step must need every step whose result it reads. Steps capture the
 * job, the voice and the way by reference, so these must outlive the steps.
 */
#include "render/render_steps.h"

#include "core/advert_limits.h"
#include "render/job_folder.h"
#include "speech/speech_engines.h"
#include "steps/captions.h"
#include "steps/loudness.h"
#include "steps/music.h"

#include <QDir>
#include <QFileInfo>

#include <optional>
#include <utility>

namespace ad_pipeline {
namespace {

using Ids = std::vector<JobSteps::Id>;

// The final run's sound filter: the levelling (none when empty), then what the format's file
// ends its sound with.
QString final_sound_filter(const QString& levelling, const Format& format) {
    if (!format.upload_encode) return levelling;
    // Commas chain filters in FFmpeg, so "A" and "B" become "A,B"; an empty levelling is left out
    // because it would leave a stray comma in front.
    return levelling.isEmpty() ? upload_sound_filter()
                               : levelling + QLatin1Char(',') + upload_sound_filter();
}

// Keeps the order and drops missing files: of three images with the second gone, two photos
// remain. That count also sets the photo progress and how many slides share the voice's length.
QStringList existing(const QStringList& images) {
    QStringList photos;
    for (const QString& image : images)
        if (QFileInfo::exists(image)) photos << image;
    return photos;
}

// The music bed, synthesised or from the user's file; failed music only drops the music.
JobSteps::Id add_music_step(JobSteps& steps, RenderJob& job, JobSteps::Id planned,
                            const RenderWay& way) {
    return steps.add(
        [&job, &way](const ProgressSink& report) {
            job.say(job.own_music ? QStringLiteral("подготвям музиката от %1...")
                                        .arg(QDir::toNativeSeparators(job.advert.music_file))
                                  : QStringLiteral("генерирам музикален фон..."));
            job.tell(report, Step::Music, 0);
            // Both kinds of music need the planned length, and the user's own also the spoken
            // parts of the plan, which is why this step waits for the plan.
            const std::optional<QString> music =
                job.own_music ? make_own_music(job.advert.music_file, job.video_seconds(),
                                               job.plan.spoken, job.folder)
                              : way.make_music_bed(job.video_seconds(), job.folder);
            if (!music)
                job.say_problem(QStringLiteral("музиката се провали, продължавам без нея."));
            // An empty name stands for no music in both the measuring and the final run; the step
            // still succeeds, so the job goes on.
            job.music_name = music.value_or(QString());
            return true;
        },
        {planned});
}

// The mixed sound measured once it is all made, then levelled by one gain in the final run.
JobSteps::Id add_levelling_step(JobSteps& steps, RenderJob& job, const Ids& sound_made) {
    // Unlike failed music, a failed measurement or gain fails this step. The caller adds it only
    // when a loudness is set, so the dereference below needs no check of its own.
    return steps.add(
        [&job] {
            const double target = *job.advert.loudness;
            const std::optional<double> measured =
                measure_loudness(job_file::voice_track(), job.music_name, job.folder);
            if (!measured) return false;
            const std::optional<double> gain =
                level_gain(*measured, target, job_file::voice_track(), job.music_name, job.folder);
            if (!gain) return false;
            // Picks only the message, from the plain difference: a target of -14 with -20 measured
            // asks for 6 dB. The gain itself is already settled by level_gain.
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

namespace job_file {
// These are bare names: they go to helpers together with the job folder, or through in_job where a
// full path is needed.
QString voice_track() { return QStringLiteral("voice.wav"); }
QString caption_script() { return QStringLiteral("captions.ass"); }
QString padded(qsizetype i) { return QStringLiteral("seg_%1.wav").arg(i); }
}  // namespace job_file

// Members are initialised in the order the header declares them, and that order matters: progress
// counts the segments and photos, and spoken and clips take their size from segments. The advert
// and the options are kept by reference and must outlive the job. The cache's callback holds this
// object's address, which stays valid because the job cannot be copied.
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

void RenderJob::say_problem(const QString& line) const { write_problem(prefix + line); }

void RenderJob::tell(const ProgressSink& report, Step step, qsizetype index,
                     double fraction) const {
    // Steps count items from 0 but the progress plan from 1, so index 0 is told as item 1.
    report(progress.at(step, static_cast<int>(index) + 1, fraction));
}

FractionFn RenderJob::telling(const ProgressSink& report, Step step, qsizetype index) const {
    // The sink is copied because the returned function outlives this call; the job is held only by
    // pointer.
    return [this, report, step, index](double fraction) { tell(report, step, index, fraction); };
}

QString RenderJob::in_job(const QString& name) const { return QDir(folder).filePath(name); }

QString RenderJob::final_video() const { return in_job(QStringLiteral("final.mp4")); }

// Right only once the plan step has ended: a voice of 20 s and a card of 3 s give 23 s.
double RenderJob::video_seconds() const { return plan.total + card_seconds; }

Branding RenderJob::branding() const {
    // The card starts where the voice ends, so this too needs the plan. An unreadable logo counts
    // as none, and its path and boxes stay at their defaults.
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
    // Without a logo the caption gets an empty rectangle in place of the logo's box.
    return end_card_caption(format, display_cta(advert.cta, advert.link),
                            logo ? card_logo_box(format, logo->size) : QRect(), plan.total,
                            card_seconds);
}

FinalRun RenderJob::final_run() const {
    return {.frame = format.frame,
            .voice = in_job(job_file::voice_track()),
            .captions = in_job(job_file::caption_script()),
            .music = music_name,
            .sound_filter = final_sound_filter(sound_filter, format),
            .brand = branding(),
            .encode = final_encode_args(format.upload_encode),
            .out = final_video()};
}

JobVoice job_voice(RenderJob& job) {
    QList<VoiceLine> lines;
    // Entry i is segment i, the index speak(i) later uses. The raw clip's name differs from the
    // padded "seg_0.wav", so padding never writes over its own input.
    for (qsizetype i = 0; i < job.segments.size(); ++i)
        lines.append({job.segments[i].spoken, job.in_job(QStringLiteral("seg_%1_raw").arg(i))});
    return JobVoice(
        speech_engines_for(job.advert.voice, job.options.speech, job.options.offline_fallback,
                           job.advert.pace),
        lines, [&job](const QString& line) { job.say(line); }, &job.cache);
}

bool keep_clip(RenderJob& job, qsizetype i, double seconds) {
    // One that cannot be measured would shift every later caption and slide silently.
    if (seconds <= 0.0) {
        job.say_problem(
            QStringLiteral("ГРЕШКА: неуспешно измерване на дължината на реплика %1.").arg(i));
        return false;
    }
    // A pause follows each line except the last, so the total counts the silence between lines and
    // none at the end.
    const double pause = i + 1 < job.segments.size() ? GAP : 0.0;
    // fetch_add returns the total before the addition, so the same amount is added again to get
    // the new one. Being atomic, it lets lines measured on several threads each see a sum that
    // includes their own. A total exactly at the limit passes.
    const double so_far = job.voice_seconds.fetch_add(seconds + pause) + seconds + pause;
    // The end card comes after the voice, inside the same limit.
    if (so_far + job.card_seconds > MAX_ADVERT_SECONDS) {
        job.say_problem(
            (job.card_seconds > 0.0
                 ? QStringLiteral("ГРЕШКА: гласът и финалният кадър са дълги поне %1 s, а "
                                  "най-дългата реклама, която платформите приемат, е %2 s. "
                                  "Съкрати текста или финалния кадър.")
                 : QStringLiteral("ГРЕШКА: гласът е дълъг поне %1 s, а най-дългата реклама, "
                                  "която платформите приемат, е %2 s. Съкрати текста."))
                .arg(so_far + job.card_seconds, 0, 'f', 1)
                .arg(MAX_ADVERT_SECONDS));
        return false;
    }
    // The words come from the spoken clip, so line i must have been spoken first. Each call writes
    // only its own element of a vector sized beforehand, so threads need no lock.
    job.clips[i] = VoiceClip{seconds, job.spoken[i].words};
    return true;
}

JobSteps::Id add_line_step(JobSteps& steps, RenderJob& job, JobVoice& speech, qsizetype i,
                           const Ids& line_before) {
    return steps.add(
        [&job, &speech, i](const ProgressSink& report) {
            job.tell(report, Step::Voice, i);
            std::optional<SpokenClip> clip = speech.speak(i);
            if (!clip) {
                job.say_problem(
                    QStringLiteral("TTS провал на реплика %1.").arg(speech.failed_line()));
                return false;
            }
            // Told on the first line only, after it has succeeded, since which voice speaks may
            // depend on whether the online service was reached.
            if (i == 0 && job.options.observer.voice_chosen)
                job.options.observer.voice_chosen(speech.voice());
            job.spoken[i] = std::move(*clip);
            return true;
        },
        line_before, JobSteps::Kind::Service);
}

JobSteps::Id add_plan_step(JobSteps& steps, RenderJob& job, const Ids& lines_measured) {
    return steps.add(
        [&job] {
            // Reads every clip at once, so the needed steps must cover all lines. The slide
            // lengths below come from the total just planned.
            job.plan =
                plan_voice(job.segments, QList<VoiceClip>(job.clips.begin(), job.clips.end()),
                           job.options.captions);
            job.lengths = slide_lengths(job.plan.total, job.photos.size());
            job.say(QStringLiteral("обща дължина: %1s").arg(job.plan.total, 0, 'f', 1));
            return true;
        },
        lines_measured);
}

JobSteps::Id add_captions_step(JobSteps& steps, RenderJob& job, JobSteps::Id planned) {
    return steps.add(
        [&job] {
            build_ass(job.format, job.plan.captions, job.in_job(job_file::caption_script()),
                      job.options.look, job.card_caption());
            return true;
        },
        {planned});
}

std::vector<JobSteps::Id> add_sound_steps(JobSteps& steps, RenderJob& job, const VoiceSteps& voice,
                                          const RenderWay& way) {
    // What the final run mixes: the voice track, and the music when there is any.
    Ids sound_made{voice.track};
    if (job.any_music) sound_made.push_back(add_music_step(steps, job, voice.planned, way));
    // The levelling step replaces the others in the list: it already waits for the voice track and
    // the music, so waiting for it alone covers all three.
    if (job.advert.loudness) sound_made = {add_levelling_step(steps, job, sound_made)};
    return sound_made;
}

void add_final_step(JobSteps& steps, RenderJob& job, const std::vector<JobSteps::Id>& needs,
                    const RenderWay& way) {
    steps.add(
        [&job, &way](const ProgressSink& report) {
            job.tell(report, Step::Final, 0);
            // The length includes the end card, so the fraction is measured against the whole
            // video.
            const EncodeWatch watch{.seconds = job.video_seconds(),
                                    .on_fraction = job.telling(report, Step::Final, 0)};
            // The run is assembled here, when the step starts, not when it is added: the plan, the
            // music's name and the sound filter do not exist before then.
            return way.run_final(job, job.final_run(), watch);
        },
        needs);
}

}  // namespace ad_pipeline
