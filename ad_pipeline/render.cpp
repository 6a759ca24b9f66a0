#include "render.h"

#include "advert_limits.h"
#include "burn_mux.h"
#include "cache.h"
#include "captions.h"
#include "disk_space.h"
#include "job_folder.h"
#include "job_steps.h"
#include "loudness.h"
#include "music.h"
#include "narration.h"
#include "picture.h"
#include "picture_cache.h"
#include "progress.h"
#include "single_pass.h"
#include "timeline.h"
#include "tools.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ad_pipeline {
namespace {

std::filesystem::path fs_path(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

[[noreturn]] void fail(const QString& what, const QString& where, const std::error_code& error) {
    throw std::runtime_error(
        (what + QStringLiteral(": ") + write_failure(where, error)).toStdString());
}

// Moves the finished video into place, replacing an earlier file. A rename cannot cross file
// systems; then the video is copied beside the target first, so the target is never left
// half-written.
void move_replacing(const QString& from, const QString& to) {
    std::error_code error;
    std::filesystem::rename(fs_path(from), fs_path(to), error);
    if (!error) return;
    if (error != std::errc::cross_device_link)
        fail(QStringLiteral("не може да се премести %1 в %2").arg(from, to), to, error);
    const QString part = to + QStringLiteral(".part");
    std::filesystem::copy_file(fs_path(from), fs_path(part),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (!error) std::filesystem::rename(fs_path(part), fs_path(to), error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(fs_path(part), ignored);
        fail(QStringLiteral("не може да се премести %1 в %2").arg(from, to), to, error);
    }
    std::filesystem::remove(fs_path(from), error);
}

// Copies `from` to `to` with its access and modification times, writing the copy whole before it
// takes the place of `to`, so that a copy cut short (a full disk) never stands there. Returns the
// error text on failure.
std::optional<QString> copy_with_times(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) return source.errorString();
    QSaveFile copy(to);
    if (!copy.open(QIODevice::WriteOnly)) return write_failure(to, copy.errorString());
    constexpr qint64 CHUNK_BYTES = 1 << 20;
    for (QByteArray chunk = source.read(CHUNK_BYTES); !chunk.isEmpty();
         chunk = source.read(CHUNK_BYTES)) {
        if (copy.write(chunk) != chunk.size())
            return write_failure(to, copy.errorString(), chunk.size());
    }
    if (source.error() != QFileDevice::NoError) return source.errorString();
    if (!copy.commit()) return write_failure(to, copy.errorString());
    const QFileInfo original(from);
    QFile copied(to);
    if (!copied.open(QIODevice::ReadWrite) ||
        !copied.setFileTime(original.lastModified(), QFileDevice::FileModificationTime) ||
        !copied.setFileTime(original.lastRead(), QFileDevice::FileAccessTime)) {
        return copied.errorString();
    }
    return std::nullopt;
}

}  // namespace

int default_max_encodes() { return std::max(QThread::idealThreadCount(), 1); }

bool render_ad(const Advert& advert, const QString& out_path, const RenderOptions& options) {
    const QString prefix = QStringLiteral("[%1] ").arg(options.work_key);
    const auto say = [&prefix](const QString& line) { write_progress(prefix + line); };

    QStringList photos;
    for (const QString& image : advert.images)
        if (QFileInfo::exists(image)) photos << image;
    if (photos.isEmpty()) {
        say(QStringLiteral("Провал: нито една снимка не съществува."));
        return false;
    }

    // Steps on several threads share the job folder's path, each reading it into a QDir of its own.
    const QString job = job_folder(options.work_key);
    make_folder(job);
    const auto in_job = [&job](const QString& name) { return QDir(job).filePath(name); };

    const Format& format = options.format;
    const bool own_music = !advert.music_file.isEmpty();
    const bool any_music = advert.music || own_music;
    const QList<Segment> segments = make_segments(advert, format);
    QList<VoiceLine> voice_lines;
    QStringList spoken_texts;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        voice_lines.append({segments[i].spoken, in_job(QStringLiteral("seg_%1_raw").arg(i))});
        spoken_texts << segments[i].spoken;
    }
    // A job that cannot fit on its disks is refused before it fills them.
    const JobSize size{.spoken = spoken_texts,
                       .photos = photos.size(),
                       .frame = format.frame,
                       .music = any_music,
                       .single_pass = options.single_pass,
                       .cache = !options.cache.folder.isEmpty()};
    if (const std::optional<QString> no_room = check_space(
            estimate_space(size), job, QFileInfo(out_path).absolutePath(), options.cache.folder)) {
        say(*no_room);
        return false;
    }
    // Spoken lines and pictures of earlier jobs, and this job's for the next.
    JobCache cache(options.cache, say);
    say(QStringLiteral("озвучавам %1 реплики (%2)...").arg(segments.size()).arg(advert.voice));

    const ProgressPlan progress(static_cast<int>(segments.size()), static_cast<int>(photos.size()),
                                any_music, options.single_pass);
    const auto tell = [&progress](Step step, qsizetype index, double fraction = 0.0) {
        report_progress(progress.at(step, static_cast<int>(index) + 1, fraction));
    };
    // An encode's own statistics move the bar while it runs.
    const auto telling = [&tell](Step step, qsizetype index) -> FractionFn {
        return [&tell, step, index](double fraction) { tell(step, index, fraction); };
    };

    const QString voice_track = in_job(QStringLiteral("voice.wav"));
    const QString captions = in_job(QStringLiteral("captions.ass"));
    const QString final_video = in_job(QStringLiteral("final.mp4"));
    const QString composites = in_job(QStringLiteral("composites.rgb"));
    const auto composite = [&in_job](qsizetype i) {
        return in_job(QStringLiteral("comp_%1.png").arg(i));
    };
    const auto slide_name = [](qsizetype i) { return QStringLiteral("slide_%1.mp4").arg(i); };
    const auto padded_name = [](qsizetype i) { return QStringLiteral("seg_%1.wav").arg(i); };
    const auto gap_name = [](qsizetype i) { return QStringLiteral("gap_%1.wav").arg(i); };
    // The voice track's parts: every line padded, a pause between two lines.
    QStringList audio_parts;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (i > 0) audio_parts << gap_name(i - 1);
        audio_parts << padded_name(i);
    }
    // Made by the steps below, each read only by the steps that need the one that makes it; the
    // lines' clips by steps on several threads, each filling its own line's.
    std::vector<SpokenClip> spoken(segments.size());
    std::vector<VoiceClip> clips(segments.size());
    VoicePlan plan;
    QList<double> lengths;
    QString music_name;
    QString sound_filter;  // the final run's levelling, when asked for

    // The steps in the order of a job that runs them one after another; each starts as soon as
    // the steps it needs have ended.
    JobSteps steps(options.max_encodes);
    // The lines are spoken one after another on the job's own thread, which the speech engines
    // keep to, and each clip is padded and measured while the next line is spoken.
    JobVoice speech(
        speech_engines_for(advert.voice, options.speech, options.offline_fallback, advert.pace),
        voice_lines, say, &cache);
    // The voice as far as it is measured. One longer than any advert the platforms take stops the
    // job before its slides are made.
    std::atomic<double> voice_seconds = 0.0;
    std::vector<JobSteps::Id> lines_spoken;
    std::vector<JobSteps::Id> lines_measured;
    std::vector<JobSteps::Id> voice_parts;
    // Line i's padded clip, measured, goes into the plan; one that cannot be measured would shift
    // every later caption and slide silently.
    const auto keep_clip = [&](qsizetype i, double dur) {
        if (dur <= 0.0) {
            say(QStringLiteral("ГРЕШКА: неуспешно измерване на дължината на реплика %1.").arg(i));
            return false;
        }
        const double pause = i + 1 < segments.size() ? GAP : 0.0;
        const double so_far = voice_seconds.fetch_add(dur + pause) + dur + pause;
        if (so_far > MAX_ADVERT_SECONDS) {
            say(QStringLiteral("ГРЕШКА: гласът е дълъг поне %1 s, а най-дългата реклама, "
                               "която платформите приемат, е %2 s. Съкрати текста.")
                    .arg(so_far, 0, 'f', 1)
                    .arg(MAX_ADVERT_SECONDS));
            return false;
        }
        clips[i] = VoiceClip{dur, spoken[i].words};
        return true;
    };
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const std::vector<JobSteps::Id> line_before =
            i == 0 ? std::vector<JobSteps::Id>{} : std::vector{lines_spoken.back()};
        const JobSteps::Id line_spoken = steps.add(
            [&, i] {
                tell(Step::Voice, i);
                std::optional<SpokenClip> clip = speech.speak(i);
                if (!clip) {
                    say(QStringLiteral("TTS провал на реплика %1.").arg(speech.failed_line()));
                    return false;
                }
                if (i == 0 && options.voice_chosen) options.voice_chosen(speech.voice());
                spoken[i] = std::move(*clip);
                return true;
            },
            line_before, JobSteps::Kind::Service);
        lines_spoken.push_back(line_spoken);
        // A single pass makes the whole voice track in one run once every line is spoken.
        if (options.single_pass) continue;
        lines_measured.push_back(steps.add(
            [&, i] {
                if (!pad_audio(spoken[i].path, in_job(padded_name(i)))) return false;
                return keep_clip(i, get_duration(in_job(padded_name(i))));
            },
            {line_spoken}));
        voice_parts.push_back(lines_measured.back());
        if (i + 1 < segments.size())
            voice_parts.push_back(
                steps.add([&, i] { return make_silence(GAP, in_job(gap_name(i))); }));
    }
    if (options.single_pass) {
        // Every line padded and measured, and the voice track joined with its pauses, in one run;
        // each padded clip is measured from its own file's header.
        lines_measured.push_back(steps.add(
            [&] {
                QStringList raw;
                QStringList padded;
                for (qsizetype i = 0; i < segments.size(); ++i) {
                    raw << spoken[i].path;
                    padded << padded_name(i);
                }
                if (!make_voice_track(raw, padded, bare_name(voice_track), job)) return false;
                for (qsizetype i = 0; i < segments.size(); ++i)
                    if (!keep_clip(i, get_wav_duration(in_job(padded_name(i))))) return false;
                return true;
            },
            lines_spoken));
    }
    // The timeline's plan.
    const JobSteps::Id planned = steps.add(
        [&] {
            plan = plan_voice(segments, QList<VoiceClip>(clips.begin(), clips.end()),
                              options.captions);
            lengths = slide_lengths(plan.total, photos.size());
            say(QStringLiteral("обща дължина: %1s").arg(plan.total, 0, 'f', 1));
            return true;
        },
        lines_measured);
    std::vector<JobSteps::Id> before_final;
    // What the final run mixes: the voice track, and the music when there is any.
    std::vector<JobSteps::Id> sound_made;
    if (options.single_pass) {
        sound_made.push_back(lines_measured.back());  // the voice track
        // Every photo's composite in one run, which needs nothing else; its encode's statistics
        // tell how many are written.
        before_final.push_back(steps.add([&] {
            tell(Step::Photo, 0);
            const auto count = static_cast<double>(photos.size());
            return make_composites(
                format.frame, photos, composites, job, [&tell, count](double fraction) {
                    const double done = fraction * count;
                    const double index = std::min(std::floor(done), count - 1);
                    tell(Step::Photo, static_cast<qsizetype>(index), done - index);
                });
        }));
    } else {
        sound_made.push_back(
            steps.add([&] { return concat_files(audio_parts, QStringLiteral("voice.wav"), job); },
                      voice_parts));
        // The picture track "base.mp4": every photo's composite, which needs nothing else, and its
        // slide clip, which needs the voice's length, joined.
        std::vector<JobSteps::Id> slides;
        for (qsizetype i = 0; i < photos.size(); ++i) {
            const JobSteps::Id composed = steps.add([&, i] {
                tell(Step::Photo, i);
                return make_composite_kept(format.frame, photos[i], composite(i), cache);
            });
            slides.push_back(steps.add(
                [&, i] {
                    tell(Step::Slide, i);
                    return make_slide_clip_kept(format.frame, composite(i), lengths[i],
                                                in_job(slide_name(i)), job, cache,
                                                telling(Step::Slide, i));
                },
                {composed, planned}));
        }
        before_final.push_back(steps.add(
            [&] {
                QStringList names;
                for (qsizetype i = 0; i < photos.size(); ++i) names << slide_name(i);
                return concat_files(names, QStringLiteral("base.mp4"), job,
                                    QStringLiteral("concat_video.txt"));
            },
            slides));
    }
    before_final.push_back(steps.add(
        [&] {
            build_ass(format, plan.captions, captions, options.look);
            return true;
        },
        {planned}));
    if (any_music) {
        // Failed music only drops the music.
        sound_made.push_back(steps.add(
            [&] {
                std::optional<QString> music;
                say(own_music ? QStringLiteral("подготвям музиката от %1...")
                                    .arg(QDir::toNativeSeparators(advert.music_file))
                              : QStringLiteral("генерирам музикален фон..."));
                tell(Step::Music, 0);
                if (own_music) {
                    music = make_own_music(advert.music_file, plan.total, plan.spoken, job);
                } else {
                    // A single pass makes the bed in one run of its own.
                    music = options.single_pass ? make_bg_music_in_one_run(plan.total, job)
                                                : make_bg_music(plan.total, job);
                }
                if (!music) say(QStringLiteral("музиката се провали, продължавам без нея."));
                music_name = music.value_or(QString());
                return true;
            },
            {planned}));
    }
    if (advert.loudness) {
        // The mixed sound measured once it is all made, then levelled by one gain in the final run.
        sound_made = {steps.add(
            [&] {
                const std::optional<double> measured =
                    measure_loudness(bare_name(voice_track), music_name, job);
                if (!measured) return false;
                const std::optional<double> gain = level_gain(
                    *measured, *advert.loudness, bare_name(voice_track), music_name, job);
                if (!gain) return false;
                if (*advert.loudness - *measured > MAX_LOUDNESS_GAIN_DB)
                    say(QStringLiteral("Рекламата е твърде тиха (%1 LUFS), за да се изравни силата "
                                       "на звука: усилвам я с най-много %2 dB.")
                            .arg(*measured, 0, 'f', 1)
                            .arg(MAX_LOUDNESS_GAIN_DB, 0, 'f', 0));
                else
                    say(QStringLiteral("сила на звука: %1 LUFS, изравнявам до %2 LUFS.")
                            .arg(*measured, 0, 'f', 1)
                            .arg(*advert.loudness, 0, 'f', 1));
                sound_filter = loudness_filter(*gain);
                return true;
            },
            sound_made)};
    }
    before_final.insert(before_final.end(), sound_made.begin(), sound_made.end());
    steps.add(
        [&] {
            tell(Step::Final, 0);
            const EncodeWatch watch{.seconds = plan.total, .on_fraction = telling(Step::Final, 0)};
            // A single pass zooms the composites, captions and mixes them in one run.
            if (options.single_pass)
                return render_single_pass(format.frame, composites, lengths, voice_track, captions,
                                          final_video, job, music_name, watch, sound_filter);
            return burn_and_mux(in_job(QStringLiteral("base.mp4")), voice_track, captions,
                                final_video, job, music_name, watch, sound_filter);
        },
        before_final);
    if (!steps.run()) return false;

    try {
        make_folder(QFileInfo(out_path).absolutePath());
        move_replacing(final_video, out_path);
    } catch (const std::runtime_error& error) {
        // Everything is made; the user must learn where.
        throw std::runtime_error(
            (QString::fromUtf8(error.what()) +
             QStringLiteral(". Готовото видео е в %1.").arg(QDir::toNativeSeparators(final_video)))
                .toStdString());
    }
    say(QStringLiteral("Готово: %1").arg(out_path));

    if (options.publish_ready) {
        const QString destination =
            QDir(PUBLISH_READY_DIR()).filePath(QFileInfo(out_path).fileName());
        std::optional<QString> error;
        if (!QDir().mkpath(PUBLISH_READY_DIR()))
            error = QStringLiteral("папката не може да се създаде");
        else
            error = copy_with_times(out_path, destination);
        if (error)
            say(QStringLiteral("Предупреждение: неуспешно копиране в %1: %2")
                    .arg(PUBLISH_READY_DIR(), *error));
        else
            say(QStringLiteral("Копирано за публикуване: %1").arg(destination));
    }
    return true;
}

}  // namespace ad_pipeline
