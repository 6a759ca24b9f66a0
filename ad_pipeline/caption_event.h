// One caption of an advert, as planned by the render driver and written into the caption script.
#pragma once

#include <QString>

namespace ad_pipeline {

struct CaptionEvent {
    double start = 0.0;  // seconds from the start of the video
    double end = 0.0;
    QString text;       // as shown; may hold line breaks
    int font_size = 0;  // in the caption script's units
    int margin_v = 0;   // pixels from the bottom edge
};

}  // namespace ad_pipeline
