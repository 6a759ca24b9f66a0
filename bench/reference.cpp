/*
 * Supplies the fixed input of the benchmarks: the text of one advert with the speaking time of
 * each line, and photos made with FFmpeg. REFERENCE() builds the advert once and hands out the
 * same object on every call; callers that need photos or other settings change a copy. The three
 * public photo functions only choose names and test sources, and all go through make, which writes
 * the files and throws at the first one that fails.
 */
#include "reference.h"

#include "util/settings.h"
#include "util/tools.h"

#include <QDir>

#include <stdexcept>

namespace lumerio::bench {

const Reference& REFERENCE() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The keys of spoken_seconds repeat the advert's lines letter for letter, so a changed
    // line needs its key changed too. The times add up to 14.2 s; padding and pauses make up the
    // rest of the voice's length.
    static const Reference reference{
        .advert = {.hook = QStringLiteral("Още ли пиете изстинало кафе по пътя за работа?"),
                   .bullets = {QStringLiteral(
                                   "Термочашата пази напитката гореща цели дванайсет часа."),
                               QStringLiteral("Капакът не пропуска нито капка, дори в чантата."),
                               QStringLiteral("Стоманата се мие лесно и не хваща миризми.")},
                   .cta = QStringLiteral("Поръчайте днес с безплатна доставка."),
                   .link = QStringLiteral("0888 123 456"),
                   .images = {},
                   .voice = QString::fromLatin1(ad_pipeline::DEFAULT_VOICE),
                   .music = true},
        // A natural pace for these lines; with the padding and the pauses the voice runs ~17 s.
        .spoken_seconds =
            {
                {QStringLiteral("Още ли пиете изстинало кафе по пътя за работа?"), 2.9},
                {QStringLiteral("Термочашата пази напитката гореща цели дванайсет часа."), 3.2},
                {QStringLiteral("Капакът не пропуска нито капка, дори в чантата."), 2.8},
                {QStringLiteral("Стоманата се мие лесно и не хваща миризми."), 2.7},
                {QStringLiteral("Поръчайте днес с безплатна доставка."), 2.6},
            },
    };
    return reference;
}

namespace {

struct Photo {
    // The extension decides what FFmpeg writes, JPEG for .jpg and PNG for .png.
    QString name;
    QString source;  // an FFmpeg test source
};

// Noise gives the files a camera photo's size and makes the decoders work as hard.
QStringList make(const QString& dir, const QList<Photo>& photos) {
    if (!QDir().mkpath(dir)) throw std::runtime_error("cannot make the photo folder");
    QStringList paths;
    for (const Photo& photo : photos) {
        const QString path = QDir(dir).filePath(photo.name);
        // A test source would run on without end, so -frames:v 1 stops after a single picture. -y
        // replaces a file from an earlier run without asking. When one photo fails, those made
        // before it stay in the folder.
        if (!ad_pipeline::run({ad_pipeline::FFMPEG_BIN(), QStringLiteral("-v"),
                               QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                               QStringLiteral("lavfi"), QStringLiteral("-i"), photo.source,
                               QStringLiteral("-vf"), QStringLiteral("noise=alls=12"),
                               QStringLiteral("-q:v"), QStringLiteral("3"),
                               QStringLiteral("-frames:v"), QStringLiteral("1"), path}))
            throw std::runtime_error("cannot make the photo " + photo.name.toStdString());
        paths << path;
    }
    return paths;
}

}  // namespace

QStringList make_photos(const QString& dir) {
    // The order and the names matter to other measurements. measure_second_renders replaces the
    // second photo, and measure_window_and_preview looks for 4000x3000 in a name.
    return make(
        dir,
        {
            {QStringLiteral("пейзаж 4000x3000.jpg"), QStringLiteral("testsrc2=size=4000x3000")},
            {QStringLiteral("портрет 3000x4000.jpg"), QStringLiteral("testsrc=size=3000x4000")},
            {QStringLiteral("квадрат 2000x2000.png"), QStringLiteral("smptehdbars=size=2000x2000")},
        });
}

QString make_other_photo(const QString& dir) {
    // It has the size of the second reference photo, which it replaces, so the changed advert
    // gives the decoders a picture just as large. make returns one path for each photo, so first()
    // has something to return.
    return make(dir, {{QStringLiteral("друга 3000x4000.jpg"),
                       QStringLiteral("rgbtestsrc=size=3000x4000")}})
        .first();
}

QStringList make_camera_photos(const QString& dir, int count) {
    QList<Photo> photos;
    const QStringList sources{QStringLiteral("testsrc2"), QStringLiteral("testsrc"),
                              QStringLiteral("smptehdbars"), QStringLiteral("rgbtestsrc"),
                              QStringLiteral("pal100bars")};
    // Each photo takes another test source, so no two show the same picture. The loop stops at the
    // shorter of the two limits: a count of 3 gives three photos, a count of 7 gives five.
    for (int i = 0; i < count && i < sources.size(); ++i)
        photos << Photo{QStringLiteral("снимка %1 4000x3000.jpg").arg(i + 1),
                        sources[i] + QStringLiteral("=size=4000x3000")};
    return make(dir, photos);
}

}  // namespace lumerio::bench
