// How and as which job an advert is made, and who follows it: what render_ad is given, apart
// from the advert itself.
#pragma once

#include "core/caption_event.h"
#include "core/caption_look.h"
#include "core/format.h"
#include "speech/speech_engines.h"
#include "util/cache.h"
#include "util/progress.h"

#include <QString>

#include <functional>

namespace ad_pipeline {

/// How many encodes a job runs at a time unless told: one per processor core.
int default_max_encodes();

/// Whom a job tells how it goes; any of them may be left empty.
struct JobObserver {
    /// Every line the job writes, one at a time, in the order of a job that runs its steps one
    /// after another, from the job's thread or one of its steps'; with none, the lines go where
    /// the calling thread's lines go (write_line), which is standard output unless redirected.
    LineSink line;
    /// The lines among them that tell of an error or a warning, when they are to go elsewhere
    /// (set only with `line`); with none they go with the rest.
    LineSink problem;
    /// Where the job stands: one report at a time, from any of the job's threads, in the order of a
    /// job that runs its steps one after another.
    ProgressSink progress;
    /// The identifier of the voice that speaks the job, once its first line is spoken; called on
    /// the job's thread.
    std::function<void(const QString& voice)> voice_chosen;
};

/// How and as which job an advert is made; apart from the key, the defaults are the program's.
struct RenderOptions {
    /// The job's key (reserve_work_key): it names the job folder and starts every progress line.
    QString work_key;
    /// The frame's size and where the captions stand.
    Format format = standard_format();
    /// Also copy the finished video into PUBLISH_READY_DIR.
    bool publish_ready = false;
    /// Keep the job folder once the video is delivered; a job that fails always keeps it, for a
    /// second try and for a look inside.
    bool keep_work = false;
    /// How the voices are reached; the front ends read it once at start.
    SpeechSettings speech;
    /// When an online voice cannot reach its service for the first line, the offline voice speaks
    /// the whole job instead.
    bool offline_fallback = true;
    /// Each caption pops in whole, or also lights each word as it is spoken.
    CaptionStyle captions = CaptionStyle::Line;
    /// The captions' face, size, colours and entrance.
    CaptionLook look = default_look();
    /// Who follows the job: its lines, where it stands, and the voice that speaks it.
    JobObserver observer;
    /// Encodes the picture once, in a final run that zooms the photos' composites as it burns in
    /// the captions and mixes the sound, instead of encoding every slide on its own and then once
    /// more with the captions: the same advert in about half the time.
    bool single_pass = false;
    /// How many steps run at a time, and so how many FFmpeg encodes at most; 1 runs every step
    /// after the one before.
    int max_encodes = default_max_encodes();
    /// Where spoken lines and pictures are kept between jobs; with no folder (as by default) the
    /// job takes nothing from a cache and keeps nothing. The front ends give CACHE_DIR() unless the
    /// user switched the cache off.
    CacheSettings cache;
};

}  // namespace ad_pipeline
