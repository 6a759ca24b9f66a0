#include "steps/single_pass.h"

#include "steps/captions.h"
#include "steps/picture.h"
#include "util/photo_size.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QFileInfo>

#include <optional>

namespace ad_pipeline {
namespace {

// The composites between the two runs: raw frames of the video's size, in the pixels the zoom
// reads, as the slide clip reads them back from its PNG.
const QString COMPOSITE_PIXELS = QStringLiteral("rgb24");

// Photo i as its `frame`-sized composite, labelled [comp<i>]. Only the first picture of the file is
// used, as the composite step writes only one frame; a photo its decoder does not make smaller is
// scaled down first. Scaling a photo whose sides do not divide evenly leaves its pixels a hair
// off square (7680:7679), and the concatenation refuses inputs whose pixel shapes differ, so every
// composite is marked square: the raw frames carry no pixel shape, and the pixels stay as they are.
// Input `index`'s first picture, decoded as `decode` says.
QString first_picture(qsizetype index, const PhotoDecode& decode) {
    QString graph = QStringLiteral("[%1:v]trim=end_frame=1").arg(index);
    if (decode.reduction > 0 && !decode.by_decoder)
        graph += QStringLiteral(",scale=%1:%2").arg(fmt_num(decode.width), fmt_num(decode.height));
    return graph;
}

QString composite_of(QSize frame, qsizetype index, const PhotoDecode& decode) {
    const QString i = QString::number(index);
    return first_picture(index, decode) + QStringLiteral("[photo%1];").arg(i) +
           composite_graph(frame, QStringLiteral("photo") + i, QStringLiteral("fit") + i, i) +
           QStringLiteral(";[fit%1]setsar=1[comp%1];").arg(i);
}

// How many frames the zoom makes of composite "in": the frames the step-by-step slide clip of its
// length keeps ("-t"), so that every slide starts and ends on the same frame.
QString zoom_frames(const QList<double>& lengths) {
    QString frames = fmt_num(slide_frames_kept(lengths.last()));
    if (lengths.size() == 1) return frames;
    for (qsizetype i = lengths.size() - 2; i >= 0; --i)
        frames = QStringLiteral("if(eq(in,%1),%2,%3)")
                     .arg(QString::number(i), fmt_num(slide_frames_kept(lengths[i])), frames);
    return QLatin1Char('\'') + frames + QLatin1Char('\'');
}

}  // namespace

PhotoDecode photo_decode(QSize frame, const QString& path) {
    const std::optional<PhotoHeader> header = read_photo_header(path);
    if (!header) return {};
    const int reduction = photo_reduction(frame, header->width, header->height);
    if (reduction == 0) return {};
    // Halving rounds up, as the JPEG decoder does.
    const auto reduced = [reduction](int size) {
        return (size + (1 << reduction) - 1) >> reduction;
    };
    return {reduction, header->decoder_scales, reduced(header->width), reduced(header->height)};
}

QStringList composites_args(QSize frame, const QStringList& photos,
                            const QList<PhotoDecode>& decodes, const QString& out_name,
                            bool end_card) {
    // Photos enter as inputs, whatever characters their paths hold: the graph names them only by
    // their input numbers. The filters run without slice threads of their own, which would only
    // add buffers to every photo's.
    QStringList args{FFMPEG_BIN(), QStringLiteral("-y"), QStringLiteral("-filter_complex_threads"),
                     QStringLiteral("1")};
    QString graph;
    QString composites;
    for (qsizetype i = 0; i < photos.size(); ++i) {
        if (decodes[i].reduction > 0 && decodes[i].by_decoder)
            args << QStringLiteral("-lowres") << fmt_num(decodes[i].reduction);
        args += photo_input_args(photos[i]);
        graph += composite_of(frame, i, decodes[i]);
        composites += QStringLiteral("[comp%1]").arg(i);
    }
    if (end_card) {
        // The end card's background after the composites: the last photo, read once more, only
        // as its blurred fill.
        const qsizetype last = photos.size() - 1;
        if (decodes[last].reduction > 0 && decodes[last].by_decoder)
            args << QStringLiteral("-lowres") << fmt_num(decodes[last].reduction);
        args += photo_input_args(photos[last]);
        graph += first_picture(photos.size(), decodes[last]) + QLatin1Char(',') +
                 fill_filter(frame) + QStringLiteral(",setsar=1[card];");
        composites += QStringLiteral("[card]");
    }
    // Each composite a frame of its own time, so that FFmpeg's statistics tell how many are
    // written; every frame written once as it comes, and never more frames than pictures.
    const QString count = QString::number(photos.size() + (end_card ? 1 : 0));
    graph +=
        composites + QStringLiteral("concat=n=%1:v=1:a=0,format=%2,setpts=N/(%3*TB)[composites]")
                         .arg(count, COMPOSITE_PIXELS, fmt_num(FPS));
    args << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map")
         << QStringLiteral("[composites]") << QStringLiteral("-fps_mode")
         << QStringLiteral("passthrough") << QStringLiteral("-frames:v") << count
         << QStringLiteral("-f") << QStringLiteral("rawvideo") << out_name;
    return args;
}

bool make_composites(QSize frame, const QStringList& photos, const QString& out_path,
                     const QString& workdir, const FractionFn& on_fraction, bool end_card) {
    QStringList absolute;
    QList<PhotoDecode> decodes;
    for (const QString& photo : photos) {
        absolute << QFileInfo(photo).absoluteFilePath();
        decodes << photo_decode(frame, absolute.last());
    }
    const auto pictures = static_cast<double>(photos.size() + (end_card ? 1 : 0));
    return run(composites_args(frame, absolute, decodes, bare_name(out_path), end_card), workdir,
               {.seconds = pictures / FPS, .on_fraction = on_fraction});
}

QStringList single_pass_args(const FinalRun& run) {
    // One zoom for all slides: it starts again with every composite and makes as many frames of
    // it as its slide lasts. The filters run without slice threads of their own, which would only
    // add buffers: the encoder keeps every core busy.
    const QSize frame = run.frame;
    QStringList args{FFMPEG_BIN(),
                     QStringLiteral("-y"),
                     QStringLiteral("-filter_complex_threads"),
                     QStringLiteral("1"),
                     QStringLiteral("-f"),
                     QStringLiteral("rawvideo"),
                     QStringLiteral("-pixel_format"),
                     COMPOSITE_PIXELS,
                     QStringLiteral("-video_size"),
                     QStringLiteral("%1x%2").arg(fmt_num(frame.width()), fmt_num(frame.height())),
                     QStringLiteral("-i"),
                     bare_name(run.picture),
                     QStringLiteral("-i"),
                     bare_name(run.voice)};
    // The composites' pixels are square, as their PNG tells step by step.
    QString graph = QStringLiteral("[0:v]setsar=1,") + zoom_filter(frame, zoom_frames(run.lengths));
    if (!run.music.isEmpty()) args << QStringLiteral("-i") << run.music;
    // The logo enters as the last input, by its full path: the graph names it only by its number.
    if (!run.brand.logo.isEmpty()) {
        args += logo_input_args(run.brand.logo);
        graph += QStringLiteral("[slides];") +
                 logo_graph(run.brand, QStringLiteral("slides"), logo_input(run),
                            QStringLiteral("branded")) +
                 QStringLiteral(";[branded]");
    } else {
        graph += QLatin1Char(',');
    }
    graph += caption_filter(run.captions) + QStringLiteral("[vout]");
    QString sound = QStringLiteral("1:a");
    if (const QString mixed = final_sound_graph(run); !mixed.isEmpty()) {
        graph += QLatin1Char(';') + mixed;
        sound = QStringLiteral("[aout]");
    }
    args << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map")
         << QStringLiteral("[vout]") << QStringLiteral("-map") << sound;
    return args + run.encode + QStringList{bare_name(run.out)};
}

bool render_single_pass(const FinalRun& run, const QString& workdir, const EncodeWatch& watch) {
    return ad_pipeline::run(single_pass_args(run), workdir, watch);
}

}  // namespace ad_pipeline
