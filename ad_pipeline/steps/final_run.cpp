#include "steps/final_run.h"

#include "core/video_colours.h"
#include "util/tools.h"

namespace ad_pipeline {

namespace {

// What the platforms' upload guides ask of the picture beyond the first versions' encode: a
// keyframe at least every two seconds in closed groups (x264's own), at most two B-frames, and a
// quality level for a file the platform encodes again, capped so that a busy picture stays a
// sane size.
const QStringList UPLOAD_VIDEO{QStringLiteral("-crf"),     QStringLiteral("18"),
                               QStringLiteral("-maxrate"), QStringLiteral("12M"),
                               QStringLiteral("-bufsize"), QStringLiteral("24M"),
                               QStringLiteral("-g"),       QStringLiteral("50"),
                               QStringLiteral("-bf"),      QStringLiteral("2")};

// The index at the front, so that a file served whole starts at once, and no edit lists: the
// video's first frame is shown at 0 through negative composition offsets, and the sound's encoder
// delay is made up by upload_sound_filter.
const QStringList UPLOAD_CONTAINER{QStringLiteral("-movflags"),
                                   QStringLiteral("+faststart+negative_cts_offsets"),
                                   QStringLiteral("-use_editlist"), QStringLiteral("0")};

}  // namespace

QStringList final_encode_args(bool upload) {
    QStringList args{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                     QStringLiteral("veryfast")};
    if (upload) args += UPLOAD_VIDEO;
    args += colour_description_args();
    args += {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
             upload ? QStringLiteral("192k") : QStringLiteral("160k")};
    if (upload) args += UPLOAD_CONTAINER;
    return args << QStringLiteral("-shortest");
}

QString upload_sound_filter() {
    // The AAC encoder puts 1024 samples of its own before the sound, which only an edit list would
    // tell a player to skip: the sound's first 1024 samples, the voice's lead-in, make room for
    // them, so that every later sample is heard when it was meant to be.
    return QStringLiteral("aresample=48000,atrim=start_sample=1024,asetpts=PTS-STARTPTS");
}

QString sound_graph(int voice_input, int music_input, const QString& after, double voice_until) {
    // The voice padded with silence to the end of the video when it goes on after the last line.
    const QString pad =
        voice_until > 0.0 ? QStringLiteral("apad=whole_dur=") + fmt_num(voice_until) : QString();
    // Without music the chain is the padding, then the filter, whichever are set: voice 1 with
    // only a filter F gives "[1:a]F[aout]".
    if (music_input < 0) {
        QStringList filters;
        for (const QString& filter : {pad, after})
            if (!filter.isEmpty()) filters << filter;
        return filters.isEmpty() ? QString()
                                 : QStringLiteral("[%1:a]%2[aout]")
                                       .arg(voice_input)
                                       .arg(filters.join(QLatin1Char(',')));
    }
    // amix ends with its first input, so the padding has to sit on the voice before the mix;
    // placed after it, the music would already have stopped with the voice.
    const QString then = after.isEmpty() ? QString() : QLatin1Char(',') + after;
    return QStringLiteral(
               "[%1:a]%4volume=1.0[v];[%2:a]volume=1.0[m];"
               "[v][m]amix=inputs=2:duration=first:normalize=0%3[aout]")
        .arg(voice_input)
        .arg(music_input)
        .arg(then, pad.isEmpty() ? QString() : pad + QLatin1Char(','));
}

int logo_input(const FinalRun& run) { return run.music.isEmpty() ? 2 : 3; }

QString final_sound_graph(const FinalRun& run) {
    const Branding& brand = run.brand;
    return sound_graph(1, run.music.isEmpty() ? -1 : 2, run.sound_filter,
                       brand.card_seconds > 0.0 ? brand.card_start + brand.card_seconds : 0.0);
}

}  // namespace ad_pipeline
