/*
 * Builds FFmpeg command lines that synthesise a music bed from sine tones, and runs them. Two
 * routes lead to music.wav: make_bg_music renders each chord to its own WAV, joins them and
 * filters the result in a last pass, while make_bg_music_in_one_run does it all in a single filter
 * graph. Both use the same helpers for tones, mixing, fades and the closing filter, so a change to
 * a helper alters both. Each returns a bare file name that lies in workdir, or nullopt when a step
 * fails.
 */
#include "music.h"

#include "settings.h"
#include "tools.h"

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
    // With normalize=1 amix scales its inputs down, so a chord of many tones does not come out
    // louder than one of few.
    return QStringLiteral("amix=inputs=%1:duration=longest:normalize=1").arg(tones);
}

// A chord's soft edges.
QString chord_fades(double duration) {
    // A 7.5 s chord starts fading out at 7.1 s. One shorter than 0.4 s would give a negative
    // start, so it is held at 0 and both fades then begin together.
    const double fade_out = duration - CHORD_FADE;
    return QStringLiteral("afade=t=in:st=0:d=%1,afade=t=out:st=%2:d=%1")
        .arg(fmt_num(CHORD_FADE), fade_out < 0 ? fmt_num(0) : fmt_num(fade_out));
}

// Every chord of a bed lasts a quarter of it, to the millisecond.
double chord_length(double total_duration) {
    // The rounded text is parsed back, so the tone lengths and the fade times derive from one
    // value. With four chords, 30.001 s gives 7.50025, hence 7.5; the joined chords can miss the
    // total by up to 2 ms.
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
    // Input order fixes the labels: the tone added i-th is read as [i:a]. Two tones give
    // "[0:a][1:a]amix=inputs=2...[mx];[mx]afade...[out]".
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
    // Only the file name of `out_path` is passed on and the tool runs in `workdir`, so the WAV
    // lands there whatever folder the path names.
    return run(make_chord_wav_args(freqs, duration, QFileInfo(out_path).fileName()), workdir);
}

QString bg_music_filter(double total_duration) {
    // A 30 s bed fades out from 28.80; one shorter than 1.2 s fades from 0.00 instead of a
    // negative time.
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
        // The first chord that fails ends the work; WAVs already written stay in `workdir`. The
        // order of `chord_names` is the order in which the chords play.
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
            // Chord and tone number together keep labels unique within the one graph, as in [c1t0]
            // for the first tone of the second chord.
            const QString label = QStringLiteral("[c%1t%2]").arg(c).arg(t);
            graph += sine_source(BG_CHORDS[c][t], length) + label + QLatin1Char(';');
            tones += label;
        }
        // A comma chains the fades onto the mix, while the semicolon closes this chord's chain
        // before the next begins.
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

}  // namespace ad_pipeline
