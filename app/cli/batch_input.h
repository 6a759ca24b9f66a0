// The lines of a batch file for lumerio-render: JSON Lines, one advert an object a line.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <variant>

namespace lumerio {

/// One advert as the command line or a batch line gives it, before any trimming or check.
struct AdvertInput {
    QString hook;
    QStringList benefits;
    QString cta;
    QString link;
    QStringList photos;
    QString voice;  // empty: the default voice
    bool music = false;
    QString out;          // empty: the job's default output path
    QString format;       // empty: the default format
    QString music_file;   // the shop's own music; empty: none
    QString loudness;     // LUFS as written, "off", or empty: the format's default
    QString pace;         // percent as written; empty: the voice's own pace
    QString look;         // empty: the default look of the captions
    QString logo;         // the shop's logo; empty: none
    QString logo_corner;  // the logo's corner by name; empty: the default
    QString end_card;     // the end card's seconds as written; empty: none
};

/// Reads one line of a batch file: an object with "hook", "benefits" (a list of texts), "cta" and
/// "photos" (a list of paths), and optionally "link", "voice", "music" (true or false), "out",
/// "format", "look", "music_file", "loudness" (LUFS, or false for none), "pace" (percent), "logo",
/// "logo_corner" and "end_card" (seconds).
/// Returns the advert, or why the line is not one, in words for the user.
std::variant<AdvertInput, QString> read_batch_line(QByteArrayView line);

}  // namespace lumerio
