#include "single_pass.h"

#include "burn_mux.h"
#include "picture.h"
#include "settings.h"
#include "tools.h"

#include <QFileInfo>

namespace ad_pipeline {
namespace {

// Photo i as its slide, labelled [slide<i>]. Only the first picture of the file is used, as the
// composite step writes only one frame. The composite reaches the zoom as 8-bit RGB, as the slide
// clip reads it back from its PNG (whose alpha, where it has one, is opaque throughout), so the
// zoom computes the same pixels; the trim then keeps the frames the clip's "-t" keeps, by the same
// rule (the length in whole microseconds, rounded to the nearest frame).
QString slide_graph(QSize frame, qsizetype index, double length) {
    const QString i = QString::number(index);
    return QStringLiteral("[%1:v]trim=end_frame=1[photo%1];").arg(i) +
           composite_graph(frame, QStringLiteral("photo") + i, QStringLiteral("comp") + i, i) +
           QStringLiteral(";[comp%1]format=rgb24,").arg(i) + slide_zoom_filter(frame, length) +
           QStringLiteral(",trim=duration=%1[slide%2];").arg(fmt_num(length), i);
}

}  // namespace

QStringList single_pass_args(QSize frame, const QStringList& photos, const QList<double>& lengths,
                             const QString& audio_in, const QString& ass_path,
                             const QString& out_path, const QString& music_name) {
    // Photos enter as inputs, whatever characters their paths hold: the graph names them only by
    // their input numbers, and the job's own files by their bare names. The filters run without
    // slice threads of their own, which would only add buffers: the encoder keeps every core busy.
    QStringList args{FFMPEG_BIN(), QStringLiteral("-y"), QStringLiteral("-filter_complex_threads"),
                     QStringLiteral("1")};
    QString graph;
    QString slides;
    for (qsizetype i = 0; i < photos.size(); ++i) {
        args += photo_input_args(photos[i]);
        graph += slide_graph(frame, i, lengths[i]);
        slides += QStringLiteral("[slide%1]").arg(i);
    }
    const qsizetype voice_input = photos.size();
    args << QStringLiteral("-i") << bare_name(audio_in);
    graph += slides + QStringLiteral("concat=n=%1:v=1:a=0,ass=%2[vout]")
                          .arg(QString::number(photos.size()), bare_name(ass_path));
    QString sound = QStringLiteral("%1:a").arg(voice_input);
    if (!music_name.isEmpty()) {
        args << QStringLiteral("-i") << music_name;
        graph += QLatin1Char(';') +
                 music_mix_graph(static_cast<int>(voice_input), static_cast<int>(voice_input + 1));
        sound = QStringLiteral("[aout]");
    }
    args << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map")
         << QStringLiteral("[vout]") << QStringLiteral("-map") << sound;
    return args + final_encode_args() + QStringList{bare_name(out_path)};
}

bool render_single_pass(QSize frame, const QStringList& photos, const QList<double>& lengths,
                        const QString& audio_in, const QString& ass_path, const QString& out_path,
                        const QString& workdir, const QString& music_name,
                        const EncodeWatch& watch) {
    QStringList absolute;
    for (const QString& photo : photos) absolute << QFileInfo(photo).absoluteFilePath();
    return run(single_pass_args(frame, absolute, lengths, audio_in, ass_path, out_path, music_name),
               workdir, watch);
}

}  // namespace ad_pipeline
