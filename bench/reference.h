// The fixed reference advert that every benchmark round renders.
#pragma once

#include "core/advert.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace lumerio::bench {

/// The advert, and how long the stand-in voice speaks each of its lines.
struct Reference {
    ad_pipeline::Advert advert;  // without photos: make_photos makes them
    QMap<QString, double> spoken_seconds;
};

/// Five lines (hook, three benefits, a call to action shown on two lines) of about 17 seconds,
/// with music.
const Reference& REFERENCE();

/// Makes the three photos in `dir` with FFmpeg's test sources, as large as a phone's: 4000x3000
/// and 3000x4000 JPEG and 2000x2000 PNG. Returns their paths; throws when one cannot be made.
QStringList make_photos(const QString& dir);

/// Makes a 3000x4000 JPEG photo in `dir` unlike the reference advert's, to stand in for one of
/// them. Returns its path; throws when it cannot be made.
QString make_other_photo(const QString& dir);

/// Makes `count` different 4000x3000 JPEG photos in `dir` (at most five). Returns their paths;
/// throws when one cannot be made.
QStringList make_camera_photos(const QString& dir, int count);

}  // namespace lumerio::bench
