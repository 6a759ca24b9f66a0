// A preview of an advert before it is made: its first photo in its format with the shop's logo and
// the hook's caption in its look, as the advert shows them once the caption has popped in. Made by
// the render's own composite graph, zoom and caption script in one FFmpeg run that writes one
// frame.
#pragma once

#include "core/brand.h"
#include "core/caption_look.h"
#include "core/format.h"

#include <QString>
#include <QStringList>

namespace ad_pipeline {

/// What a preview shows.
struct PreviewInput {
    QString photo;  // full path
    QString hook;   // may be empty: the photo alone
    Format format = standard_format();
    CaptionLook look = default_look();
    QString logo = {};  // full path, or empty for none
    LogoCorner logo_corner = LogoCorner::TopLeft;
};

/// The moment of its caption the preview shows, in seconds from the caption's start: after its
/// pop-in has ended.
inline constexpr double PREVIEW_CAPTION_SECONDS = 1.0;

/// The ffmpeg argument vector of make_preview: the photo `photo` (halved `lowres` times by its
/// JPEG decoder, 0 for none), its composite of the size `frame`,
/// zoomed as a slide's first frame, with the caption script `ass_name` drawn on it as at
/// PREVIEW_CAPTION_SECONDS, written as the PNG `out_name` (bare names; runs in their folder); the
/// logo of `brand` over the photo and under the caption when it has one.
QStringList preview_args(QSize frame, const QString& photo, int lowres, const QString& ass_name,
                         const QString& out_name, const Branding& brand = {});
/// Writes the preview of `input` as the PNG `out_png`, with its caption script beside it. False
/// after run's report when ffmpeg fails (a photo it cannot read). Throws std::runtime_error when
/// the script cannot be written.
bool make_preview(const PreviewInput& input, const QString& out_png);

}  // namespace ad_pipeline
