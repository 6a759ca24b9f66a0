#include "steps/music.h"

#include "util/settings.h"
#include "util/tools.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ad_pipeline {
namespace {

constexpr double CHORD_FADE = 0.4;  // seconds of fade at each end of a chord
constexpr double BED_FADE_IN = 1.0;
constexpr double BED_FADE_OUT = 1.2;

// One tone of a chord.
QString sine_source(double frequency, double duration) {
    return QStringLiteral("sine=frequency=%1:duration=%2")
        .arg(fmt_num(frequency), fmt_num(duration));
}

// A chord's tones mixed evenly, without its labels.
QString chord_mix(qsizetype tones) {
    return QStringLiteral("amix=inputs=%1:duration=longest:normalize=1").arg(tones);
}

// A chord's soft edges.
QString chord_fades(double duration) {
    const double fade_out = duration - CHORD_FADE;
    return QStringLiteral("afade=t=in:st=0:d=%1,afade=t=out:st=%2:d=%1")
        .arg(fmt_num(CHORD_FADE), fade_out < 0 ? fmt_num(0) : fmt_num(fade_out));
}

// Every chord of a bed lasts a quarter of it, to the millisecond.
double chord_length(double total_duration) {
    return fmt_fixed(total_duration / BG_CHORDS.size(), 3).toDouble();
}

// The bed's output: 44.1 kHz stereo, like the voice track.
QStringList bed_output_args(const QString& out_name) {
    return {QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-ac"),
            QStringLiteral("2"), out_name};
}

}  // namespace

QStringList make_chord_wav_args(const QList<double>& freqs, double duration,
                                const QString& out_name) {
    QStringList args{FFMPEG_BIN(), QStringLiteral("-y")};
    QString labels;
    for (qsizetype i = 0; i < freqs.size(); ++i) {
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << sine_source(freqs[i], duration);
        labels += QStringLiteral("[%1:a]").arg(i);
    }
    const QString graph = labels + chord_mix(freqs.size()) + QStringLiteral("[mx];[mx]") +
                          chord_fades(duration) + QStringLiteral("[out]");
    return args +
           QStringList{QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"),
                       QStringLiteral("[out]")} +
           bed_output_args(out_name);
}

bool make_chord_wav(const QList<double>& freqs, double duration, const QString& out_path,
                    const QString& workdir) {
    return run(make_chord_wav_args(freqs, duration, QFileInfo(out_path).fileName()), workdir);
}

QString bg_music_filter(double total_duration) {
    const double fade_out = std::max(total_duration - BED_FADE_OUT, 0.0);
    return QStringLiteral(
               "lowpass=f=2200,aecho=0.6:0.5:60:0.25,volume=%1,afade=t=in:st=0:d=%2,"
               "afade=t=out:st=%3:d=%4")
        .arg(fmt_num(MUSIC_VOLUME), fmt_num(BED_FADE_IN), fmt_fixed(fade_out, 2),
             fmt_num(BED_FADE_OUT));
}

std::optional<QString> make_bg_music(double total_duration, const QString& workdir) {
    const QDir dir(workdir);
    const double length = chord_length(total_duration);
    QStringList chord_names;
    for (qsizetype i = 0; i < BG_CHORDS.size(); ++i) {
        chord_names << QStringLiteral("chord_%1.wav").arg(i);
        if (!make_chord_wav(BG_CHORDS[i], length, dir.filePath(chord_names.last()), workdir))
            return std::nullopt;
    }
    const QString raw = QStringLiteral("music_raw.wav");
    if (!concat_files(chord_names, raw, workdir, QStringLiteral("concat_music.txt")))
        return std::nullopt;
    const QString music = QStringLiteral("music.wav");
    if (!run(QStringList{FFMPEG_BIN(), QStringLiteral("-y"), QStringLiteral("-i"), raw,
                         QStringLiteral("-af"), bg_music_filter(total_duration)} +
                 bed_output_args(music),
             workdir))
        return std::nullopt;
    return music;
}

QString bg_music_graph(double total_duration, const QString& out_label) {
    const double length = chord_length(total_duration);
    QString graph;
    QString chords;
    for (qsizetype c = 0; c < BG_CHORDS.size(); ++c) {
        QString tones;
        for (qsizetype t = 0; t < BG_CHORDS[c].size(); ++t) {
            const QString label = QStringLiteral("[c%1t%2]").arg(c).arg(t);
            graph += sine_source(BG_CHORDS[c][t], length) + label + QLatin1Char(';');
            tones += label;
        }
        graph += tones + chord_mix(BG_CHORDS[c].size()) + QLatin1Char(',') + chord_fades(length) +
                 QStringLiteral("[chord%1];").arg(c);
        chords += QStringLiteral("[chord%1]").arg(c);
    }
    return graph + chords + QStringLiteral("concat=n=%1:v=0:a=1,").arg(BG_CHORDS.size()) +
           bg_music_filter(total_duration) + QLatin1Char('[') + out_label + QLatin1Char(']');
}

QStringList bg_music_args(double total_duration, const QString& out_name) {
    return QStringList{FFMPEG_BIN(),
                       QStringLiteral("-y"),
                       QStringLiteral("-filter_complex"),
                       bg_music_graph(total_duration, QStringLiteral("bed")),
                       QStringLiteral("-map"),
                       QStringLiteral("[bed]")} +
           bed_output_args(out_name);
}

std::optional<QString> make_bg_music_in_one_run(double total_duration, const QString& workdir) {
    const QString music = QStringLiteral("music.wav");
    if (!run(bg_music_args(total_duration, music), workdir)) return std::nullopt;
    return music;
}

QString duck_expression(const QList<SpokenSpan>& spoken) {
    // Each line's share of the duck: 1 while it is heard, rising and falling linearly over the
    // ramps around it; lines close together share theirs through max().
    QString ducked;
    for (const SpokenSpan& span : spoken) {
        const double from = span.start - DUCK_RAMP;
        // t minus a start before the video's, written as a sum.
        const QString since = from < 0 ? QStringLiteral("t+") + fmt_fixed(-from, 3)
                                       : QStringLiteral("t-") + fmt_fixed(from, 3);
        const QString line =
            QStringLiteral("clip(min(%1,%2-t)/%3,0,1)")
                .arg(since, fmt_fixed(span.end + DUCK_RAMP, 3), fmt_num(DUCK_RAMP));
        ducked = ducked.isEmpty() ? line : QStringLiteral("max(%1,%2)").arg(ducked, line);
    }
    if (ducked.isEmpty()) return QStringLiteral("1");
    return QStringLiteral("1-%1*%2").arg(fmt_num(1.0 - DUCK_GAIN), ducked);
}

QString own_music_filter(double total_duration, const QList<SpokenSpan>& spoken) {
    // Each loop of a compressed file starts its timestamps a little off (its codec's priming), so
    // the samples are timed anew by their count: the fades, the ducking and "-t" then meet the
    // timeline. Where the file still ends early, silence pads it.
    const double fade_out = std::max(total_duration - BED_FADE_OUT, 0.0);
    return QStringLiteral(
               "asetpts=N/SR/TB,volume=%1,afade=t=in:st=0:d=%2,afade=t=out:st=%3:d=%4,"
               "volume='%5':eval=frame,apad")
        .arg(fmt_num(OWN_MUSIC_VOLUME), fmt_num(BED_FADE_IN), fmt_fixed(fade_out, 2),
             fmt_num(BED_FADE_OUT), duck_expression(spoken));
}

QStringList own_music_args(const QString& music_file, double total_duration,
                           const QList<SpokenSpan>& spoken, const QString& out_name) {
    // The file is an input of its own, whatever characters its path holds; a cover picture or a
    // video in it is left out.
    return QStringList{FFMPEG_BIN(),
                       QStringLiteral("-y"),
                       QStringLiteral("-stream_loop"),
                       QStringLiteral("-1"),
                       QStringLiteral("-i"),
                       music_file,
                       QStringLiteral("-map"),
                       QStringLiteral("0:a:0"),
                       QStringLiteral("-t"),
                       fmt_fixed(total_duration, 3),
                       QStringLiteral("-af"),
                       own_music_filter(total_duration, spoken)} +
           bed_output_args(out_name);
}

std::optional<QString> make_own_music(const QString& music_file, double total_duration,
                                      const QList<SpokenSpan>& spoken, const QString& workdir) {
    const QString music = QStringLiteral("music.wav");
    if (!run(
            own_music_args(QFileInfo(music_file).absoluteFilePath(), total_duration, spoken, music),
            workdir))
        return std::nullopt;
    return music;
}

}  // namespace ad_pipeline
