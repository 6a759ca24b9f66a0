// Picture steps: a photo over a blurred copy of itself as one frame of the advert's size, that
// frame as a slowly zooming H.264 clip, and a finished video's first frame as a small picture.
#pragma once

#include "util/tools.h"

#include <QSize>
#include <QString>
#include <QStringList>

namespace ad_pipeline {

/// The input arguments of a photo: "-i" and its path, read as that one file whatever it holds.
QStringList photo_input_args(const QString& image_path);
/// The filters that turn a photo into the blurred, darkened copy of itself that fills a frame of
/// size `frame` behind it.
QString fill_filter(QSize frame);
/// The composite's filter graph, from the picture labelled `in` to the `frame`-sized picture
/// labelled `out`. Its own labels end in `suffix`, so that several composites can share one graph.
QString composite_graph(QSize frame, const QString& in, const QString& out,
                        const QString& suffix = {});
/// The ffmpeg argument vector of make_composite.
QStringList make_composite_args(QSize frame, const QString& image_path, const QString& out_png);
/// Writes the photo `image_path`, whole and centred over a blurred, darkened copy of itself that
/// fills a frame of size `frame`, as one PNG frame `out_png` (written by its bare name in its own
/// folder). False after run's report when ffmpeg fails.
bool make_composite(QSize frame, const QString& image_path, const QString& out_png);

/// The ffmpeg argument vector of make_card_background.
QStringList make_card_background_args(QSize frame, const QString& image_path,
                                      const QString& out_png);
/// Writes the end card's background: the photo `image_path` only as the blurred, darkened copy
/// that fills a frame of size `frame`, as one PNG frame `out_png` (written by its bare name in its
/// own folder). False after run's report when ffmpeg fails.
bool make_card_background(QSize frame, const QString& image_path, const QString& out_png);

/// Frames the zoom must cover so that every frame "-t" keeps is zoomed: ceil(duration * FPS), >= 1.
int slide_frame_count(double duration);
/// Frames a slide clip of `duration` seconds keeps of those: FFmpeg reads the "-t" written by
/// fmt_num to whole microseconds, dropping the digits after them, and keeps the frames before it
/// rounded to the nearest frame, halves up; at least one.
int slide_frames_kept(double duration);
/// The slides' zoom at the size `frame`: every input frame turned into yuv420p by BT.709
/// (bt709_conversion) and zoomed in slowly over `frames` output frames (a count, or an expression
/// of the input frame's number "in", quoted), tagged as BT.709 (bt709_tags).
QString zoom_filter(QSize frame, const QString& frames);
/// The slide's zoom over a still frame of size `frame` for `duration` seconds, as zoom_filter.
QString slide_zoom_filter(QSize frame, double duration);
/// The ffmpeg argument vector of make_slide_clip (bare names; runs in the job folder).
QStringList make_slide_clip_args(QSize frame, const QString& composite_png, double duration,
                                 const QString& out_mp4);
/// Turns the `frame`-sized picture `composite_png` into a zooming clip `out_mp4` of `duration`
/// seconds; both are full paths inside `workdir`, where the tool runs. Tells `on_fraction` how
/// much of the clip is written while it works. False after run's report when ffmpeg fails.
bool make_slide_clip(QSize frame, const QString& composite_png, double duration,
                     const QString& out_mp4, const QString& workdir,
                     const FractionFn& on_fraction = {});

/// Width of the picture save_first_frame (render.h) writes; the height follows the video's shape.
inline constexpr int FIRST_FRAME_WIDTH = 270;
/// The ffmpeg argument vector of save_first_frame.
QStringList save_first_frame_args(const QString& video, const QString& out_png);

}  // namespace ad_pipeline
