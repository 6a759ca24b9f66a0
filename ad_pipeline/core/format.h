// How an advert is laid out for where it is posted: the frame's size, where each kind of caption
// stands, the rectangle every caption stays inside, and what the platforms cover of the frame. All
// of it in one table, FORMATS(); beside it, how loud the platforms play an advert.
#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace ad_pipeline {

/// Where one kind of caption stands. Captions are centred between the format's side margins and
/// stand on their bottom edge, so that one that wraps onto more lines grows upward.
struct CaptionPlace {
    int font_size = 0;  // in the caption script's units, which are the frame's pixels
    int margin_v = 0;   // pixels from the frame's bottom edge to the caption's
};

/// A part of the frame that a platform's app covers with its own buttons and texts.
struct CoveredArea {
    QString platform;
    QRect area;  // in the frame's pixels
};

struct Format {
    QString name;   // on the command line and in batch files
    QString label;  // in the window
    QSize frame;
    /// Every caption's text stays inside it, also when it wraps onto two or three lines.
    QRect text_safe;
    /// The captions' left and right margins: a caption wraps between them, centred.
    int margin_left = 0;
    int margin_right = 0;
    CaptionPlace hook;
    CaptionPlace benefit;
    CaptionPlace cta;
    /// What TikTok, Instagram Reels and YouTube Shorts cover of a frame of this size, as the
    /// platforms' published guides give it; empty where the feeds show the frame uncovered.
    QList<CoveredArea> covered;
    /// The file is made the way the platforms' upload guides ask (final_encode_args): the index
    /// at its front, no edit lists, 48 kHz sound, a keyframe at least every two seconds and an
    /// upload's quality. The first format keeps the encode of the program's first versions.
    bool upload_encode = false;
};

/// The formats offered, in the order shown; the first, "standard", makes exactly the advert of the
/// program's first versions.
const QList<Format>& FORMATS();

/// The first format, "standard": the engine's when a job names none.
const Format& standard_format();

/// The format the front ends start with for a user who has never chosen one: "vertical-safe", the
/// advert made for the feeds it is posted in (its captions clear of the apps' buttons, its sound
/// as loud as the clips around it, its file as the platforms ask).
const Format& default_format();

/// The format called `name`, or null when there is none.
const Format* find_format(const QString& name);

/// The names of FORMATS(), in order.
QStringList format_names();

/// The loudness the platforms play uploads at (LUFS, integrated), and the range a user may ask for.
inline constexpr double PLATFORM_LOUDNESS = -14.0;
inline constexpr double MIN_LOUDNESS = -30.0;
inline constexpr double MAX_LOUDNESS = -8.0;

/// The loudness an advert in `format` is levelled to unless the user says otherwise: none for the
/// standard format, whose sound stays as the program always made it; PLATFORM_LOUDNESS for the
/// others, made for the platforms.
std::optional<double> default_loudness(const Format& format);

}  // namespace ad_pipeline
