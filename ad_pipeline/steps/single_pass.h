// The advert's picture encoded once: every photo decoded at the size it is shown and composed in
// one run, then one run that zooms the composites as the slides, burns in the captions, mixes the
// sound and encodes.
#pragma once

#include "steps/final_run.h"
#include "util/tools.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

namespace ad_pipeline {

/// How a photo enters the composites' run: halved `reduction` times in both directions, by its
/// JPEG decoder while it decodes ("-lowres"), or else by a scale to `width` x `height` right
/// after its input.
struct PhotoDecode {
    int reduction = 0;  // 0: as it is
    bool by_decoder = false;
    int width = 0;
    int height = 0;
    friend bool operator==(const PhotoDecode&, const PhotoDecode&) = default;
};

/// The decode of the photo `path` for a composite of the size `frame`, from its header, smaller
/// by as much as photo_reduction allows; as it is when its header cannot be read.
PhotoDecode photo_decode(QSize frame, const QString& path);

/// The ffmpeg argument vector of make_composites (runs in the output's folder).
QStringList composites_args(QSize frame, const QStringList& photos,
                            const QList<PhotoDecode>& decodes, const QString& out_name,
                            bool end_card = false);
/// Writes the composite of every photo in `photos`, in order, as raw 8-bit RGB frames of the size
/// `frame` one after another to `out_path` (a full path in `workdir`, where the tool runs), each
/// photo decoded as photo_decode says, and with `end_card` one more frame after them: the end
/// card's background, the last photo's blurred fill. Tells `on_fraction` how much of it is written
/// while it works. False after run's report when ffmpeg fails.
bool make_composites(QSize frame, const QStringList& photos, const QString& out_path,
                     const QString& workdir, const FractionFn& on_fraction = {},
                     bool end_card = false);

/// The ffmpeg argument vector of render_single_pass: the job's files by their bare names (the tool
/// runs in the job folder).
QStringList single_pass_args(const FinalRun& run);
/// Makes the output of `run` from its picture, the composites of its frame's size written by
/// make_composites (slide i lasting its lengths[i] seconds), its voice track, its caption script
/// and, when given, its music bed and its sound's filter, with its brand's logo and end card (whose
/// background is the last composite, lasting the last of the lengths): the same picture and sound
/// as the slide clips joined and burned in by burn_and_mux, less the second encode. All files but
/// the logo lie in `workdir`, where the tool runs; `watch` learns how much of the video is written
/// while it works. False after run's report when ffmpeg fails.
bool render_single_pass(const FinalRun& run, const QString& workdir, const EncodeWatch& watch = {});

}  // namespace ad_pipeline
