#include "plan/timeline.h"

#include "plan/word_timing.h"
#include "util/settings.h"

namespace ad_pipeline {
namespace {

constexpr double CAPTION_LEAD_IN = 0.08;  // the caption appears just after the voice starts

// The caption's words, timed from the start of the video, for a clip that starts at `clip_start`.
QList<CaptionWord> spoken_words(const Segment& segment, const VoiceClip& clip, double clip_start) {
    // The call to action is shown with a second line that is not spoken.
    const QString& shown = segment.shown;
    const qsizetype spoken_part =
        shown.startsWith(segment.spoken) ? segment.spoken.size() : shown.size();
    QList<CaptionWord> words = time_caption_words(caption_words(shown.left(spoken_part)),
                                                  clip.words, clip.duration - TAIL_PAD);
    for (CaptionWord& word : words) word.start += clip_start;
    return words;
}

}  // namespace

QList<Segment> make_segments(const Advert& advert, const Format& format) {
    const auto segment = [](const QString& shown, const QString& spoken,
                            const CaptionPlace& place) {
        return Segment{shown, spoken, place.font_size, place.margin_v};
    };
    QList<Segment> segments{segment(advert.hook, advert.hook, format.hook)};
    for (const QString& bullet : advert.bullets)
        segments.append(segment(bullet, bullet, format.benefit));
    segments.append(segment(display_cta(advert.cta, advert.link), advert.cta, format.cta));
    return segments;
}

VoicePlan plan_voice(const QList<Segment>& segments, const QList<VoiceClip>& clips,
                     CaptionStyle style) {
    VoicePlan plan;
    double t = 0.0;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const double dur = clips[i].duration;
        // The caption leaves an eighth of a second before its clip ends, inside the silent tail.
        plan.captions.append({t + CAPTION_LEAD_IN, t + dur - TAIL_PAD * 0.5, segments[i].shown,
                              segments[i].font_size, segments[i].margin_v,
                              style == CaptionStyle::Words ? spoken_words(segments[i], clips[i], t)
                                                           : QList<CaptionWord>()});
        plan.spoken.append({t, t + dur - TAIL_PAD});
        t += dur;
        if (i + 1 < segments.size()) t += GAP;
    }
    plan.total = t;
    return plan;
}

QList<double> slide_lengths(double total, qsizetype count) {
    const double share = total / static_cast<double>(count);
    QList<double> lengths;
    double acc = 0.0;
    for (qsizetype i = 0; i < count; ++i) {
        // The last photo takes the rest, so rounding never leaves picture and voice apart.
        const double length = i + 1 < count ? share : total - acc;
        lengths.append(length);
        acc += length;
    }
    return lengths;
}

}  // namespace ad_pipeline
