// What an advert says and shows: its texts, its photos, its voice and how it sounds; and how long
// it may be.
#pragma once

#include "core/advert_limits.h"
#include "core/brand.h"
#include "util/settings.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ad_pipeline {

// Every field has its default, so that an advert can be written with only the fields it needs.
struct Advert {
    QString hook = {};         // the opening line: spoken and shown
    QStringList bullets = {};  // the benefits, in order: each spoken and shown
    QString cta = {};          // the call to action: spoken and shown
    QString link = {};         // shown under the call to action, not spoken; empty for none
    QStringList images = {};   // the photos, in order of showing
    QString voice = QString::fromLatin1(DEFAULT_VOICE);
    bool music = false;  // a music bed under the voice
    QString music_file =
        {};  // the shop's own music under the voice instead of the bed; empty: none
    std::optional<double> loudness = {};  // the integrated loudness (LUFS) to level the sound to
    int pace = 0;  // how much faster (percent, negative: slower) the voice speaks than its own pace
    QString logo = {};  // the shop's logo over the photos (a full path); empty: none
    LogoCorner logo_corner = LogoCorner::TopLeft;  // where the logo stands
    int end_card_seconds = 0;  // how long the end card lasts after the last line; 0: no card
};

/// The call to action as shown on screen: `cta`, then a line break and `link` when one is given.
inline QString display_cta(const QString& cta, const QString& link) {
    return link.isEmpty() ? cta : cta + QLatin1Char('\n') + link;
}

}  // namespace ad_pipeline
