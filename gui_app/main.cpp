// Program entry. Until the window lands, it reports where the tools and the output folder are.
#include <QCoreApplication>

#include "progress.h"
#include "settings.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ad_pipeline::init_settings();
    ad_pipeline::write_progress(QStringLiteral("ffmpeg: ") + ad_pipeline::FFMPEG_BIN());
    ad_pipeline::write_progress(QStringLiteral("ffprobe: ") + ad_pipeline::FFPROBE_BIN());
    ad_pipeline::write_progress(QStringLiteral("output: ") + ad_pipeline::WORK_ROOT());
    return 0;
}
