// One advert of lumerio-render, from its options or a line of a batch file: its input checked the
// way the window checks its form, made into a job and rendered.
#pragma once

#include "cli/batch_input.h"
#include "common/job_input.h"
#include "core/caption_look.h"
#include "core/format.h"
#include "render/render.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace lumerio {

/// lumerio-render's exit status when a video is not made, and when its input is refused before any
/// job begins.
inline constexpr int EXIT_RENDER_FAILED = 1;
inline constexpr int EXIT_BAD_INPUT = 2;

/// Writes `text` and a line break on standard error.
void print_error(const QString& text);
/// Writes `line` and a line break on standard output.
void print_out(const QString& line);

/// The identifiers of the voices offered, in order.
QStringList voice_ids();

/// One advert's input checked as the window checks its form and for a known voice, format and look,
/// relative paths taken from a folder: what its job is made of.
struct CheckedAdvert {
    JobText text;
    QStringList photos;
    QStringList missing_photos;  // those of `photos` that do not exist: the job leaves them out
    QString voice;
    bool music = false;
    QString music_file;  // a full path, or empty for none
    std::optional<double> loudness;
    int pace = 0;
    QString out;  // a full path, or empty for the job's own
    const ad_pipeline::Format* format = &ad_pipeline::default_format();
    const ad_pipeline::CaptionLook* look = &ad_pipeline::default_look();
    QString logo;  // a full path, or empty for none
    ad_pipeline::LogoCorner logo_corner = ad_pipeline::LogoCorner::TopLeft;
    int end_card_seconds = 0;  // 0: no end card
};

/// True when `path` and `other` name one file: the same path, or another name of an existing file.
bool same_file(const QString& path, const QString& other);
/// Why the video `out` cannot be written: it would replace one of `inputs`; nothing when it can.
std::optional<QString> output_over_input(const QString& out, const QStringList& inputs);

/// Why no video can be written at `out`, told before any work: a folder there, too long a name, or
/// no right to write in its folder (the nearest that exists). Nothing when it can be.
std::optional<QString> output_problem(const QString& out);

/// `input` checked, with relative paths taken from `folder`; or, when it cannot be rendered, the
/// message why (among them a video that would replace one of its own photos, logo or music).
std::variant<CheckedAdvert, QString> check_advert(const AdvertInput& input, const QDir& folder);

/// The job of a checked advert with `options` in its format, with a job folder of its own
/// (prepare_job); throws when that cannot be made.
Job make_job(const CheckedAdvert& advert, ad_pipeline::RenderOptions options);

/// Renders `job`, on a terminal with its progress line. True when the video is made; an error the
/// engine raised is written on standard error.
bool render_job(const Job& job);

}  // namespace lumerio
