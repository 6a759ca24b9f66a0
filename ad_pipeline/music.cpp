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

}  // namespace

QStringList make_chord_wav_args(const QList<double>& freqs, double duration,
                                const QString& out_name) {
    QStringList args{FFMPEG_BIN(), QStringLiteral("-y")};
    QString labels;
    for (qsizetype i = 0; i < freqs.size(); ++i) {
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=%1:duration=%2")
                    .arg(fmt_num(freqs[i]), fmt_num(duration));
        labels += QStringLiteral("[%1:a]").arg(i);
    }
    const double fade_out = duration - CHORD_FADE;
    const QString fade_out_text = fade_out < 0 ? fmt_num(0) : fmt_num(fade_out);
    const QString graph =
        labels + QStringLiteral(
                     "amix=inputs=%1:duration=longest:normalize=1[mx];"
                     "[mx]afade=t=in:st=0:d=%2,afade=t=out:st=%3:d=%2[out]")
                     .arg(QString::number(freqs.size()), fmt_num(CHORD_FADE), fade_out_text);
    args << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map")
         << QStringLiteral("[out]") << QStringLiteral("-ar") << QStringLiteral("44100")
         << QStringLiteral("-ac") << QStringLiteral("2") << out_name;
    return args;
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
    const double chord_length = fmt_fixed(total_duration / BG_CHORDS.size(), 3).toDouble();
    QStringList chord_names;
    for (qsizetype i = 0; i < BG_CHORDS.size(); ++i) {
        chord_names << QStringLiteral("chord_%1.wav").arg(i);
        if (!make_chord_wav(BG_CHORDS[i], chord_length, dir.filePath(chord_names.last()), workdir))
            return std::nullopt;
    }
    const QString raw = QStringLiteral("music_raw.wav");
    if (!concat_files(chord_names, raw, workdir, QStringLiteral("concat_music.txt")))
        return std::nullopt;
    const QString music = QStringLiteral("music.wav");
    if (!run({FFMPEG_BIN(), QStringLiteral("-y"), QStringLiteral("-i"), raw, QStringLiteral("-af"),
              bg_music_filter(total_duration), QStringLiteral("-ar"), QStringLiteral("44100"),
              QStringLiteral("-ac"), QStringLiteral("2"), music},
             workdir))
        return std::nullopt;
    return music;
}

}  // namespace ad_pipeline
