// What the front ends share: reading and checking the user's input and turning it into one
// rendering job. Needs no widgets, so a command-line front end can use it too.
#pragma once

#include "render/render.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace lumerio {

// The voices offered, as the engine lists them.
using ad_pipeline::Voice;
using ad_pipeline::VOICES;

/// One way of showing the captions offered to the user: the label in the window and the name on
/// the command line.
struct CaptionChoice {
    QString label;
    QString name;
    ad_pipeline::CaptionStyle style;
};

/// The caption styles offered, in the order shown; the first is the preselected one.
const QList<CaptionChoice>& CAPTION_STYLES();

/// The texts as the user gave them, trimmed; benefits one per entry.
struct JobText {
    QString hook;
    QStringList bullets;
    QString cta;
    QString link;
};

/// Why the input cannot be rendered: the title and text of the message shown to the user.
struct InputError {
    QString title;
    QString text;
};

/// Everything one call of the engine's render_ad needs.
struct Job {
    ad_pipeline::Advert advert;
    QString out_path;
    ad_pipeline::RenderOptions options;  // with the job's key
};

/// The lines of `text` (any line break), each trimmed, empty ones dropped, in order.
QStringList split_bullets(const QString& text);

/// `text` without control characters but line breaks, a tab turned into a space.
QString without_controls(const QString& text);

/// `paths` each in „“ with the system's separators, joined by ", ", as the messages name files.
QString quoted_paths(const QStringList& paths);

/// The raw texts of the form without control characters (without_controls) and trimmed at both
/// ends, the benefits split by split_bullets.
JobText read_input(const QString& hook, const QString& bullets_text, const QString& cta,
                   const QString& link);

/// The first problem, nothing when the input can be rendered: a text missing (the link is optional)
/// or longer than its limit, in the order hook, benefits, call to action, link; then a character no
/// caption font can draw (ad_pipeline::first_undrawable), which would show as an empty box, in the
/// same order; the whole spoken text; the photos. The limits are ad_pipeline::MAX_CAPTION_CHARS
/// characters for each caption's text and ad_pipeline::MAX_ADVERT_CHARS for all that is spoken;
/// there are from one to
/// ad_pipeline::MAX_PHOTOS photos. Whether the photos exist is left to the engine.
std::optional<InputError> check_input(const JobText& text, qsizetype image_count);

/// "video_" and the local date and time of `now` as yyyyMMdd_HHmmss, e.g. video_20250131_142501.
QString make_work_key(const QDateTime& now);

/// WORK_ROOT / "<work_key>.mp4".
QString output_path(const QString& work_key);

/// The voice identifier for `label` in VOICES, or DEFAULT_VOICE for an unknown label.
QString voice_id(const QString& label);

/// The label in VOICES for the voice identifier `id`, or `id` itself when it is not listed.
QString voice_label(const QString& id);

/// The job for checked input `text` with `options`: voice by label, its own job folder with the
/// key taken for it (the key made from `now`, with "_2", "_3", ... when that key's folder exists:
/// ad_pipeline::reserve_work_key), the output path of that key, and its own copy of `images`.
/// Throws std::runtime_error when the job folder cannot be created.
Job prepare_job(const JobText& text, const QStringList& images, const QString& voice_label,
                bool music, const QDateTime& now, const ad_pipeline::RenderOptions& options = {});

}  // namespace lumerio
