#include "window/worker_threads.h"

#include "common/photo_check.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>

#include <exception>
#include <optional>
#include <thread>
#include <utility>

namespace lumerio {
namespace {

// The render call of one job, with its lines carried into `queue` and its progress into `progress`.
// Whatever the engine raises ends the job as a failure with its message in the log.
// `spoken_voice` learns the voice that spoke the job.
bool run_job(const RenderFn& render, const Job& job, LogQueue& queue, ProgressSlot& progress,
             QString& spoken_voice) {
    ad_pipeline::RenderOptions options = job.options;
    options.observer = {
        .line =
            [&queue](const QString& line) { queue.put((line + QLatin1Char('\n')).toStdString()); },
        .problem = {},  // errors and warnings stand in the log with the rest
        .progress = [&progress](const ad_pipeline::Progress& report) { progress.put(report); },
        .voice_chosen = [&spoken_voice](const QString& voice) { spoken_voice = voice; }};
    QString error;
    try {
        return render(job.advert, job.out_path, options);
    } catch (const std::exception& exception) {
        error = QString::fromUtf8(exception.what());
    } catch (...) {
        error = QStringLiteral("неочаквана грешка");
    }
    queue.put((QStringLiteral("\nГРЕШКА: ") + error + QLatin1Char('\n')).toStdString());
    return false;
}

// The first frame of a finished video, for the window; null when it cannot be taken, which is no
// news for the user, who has the video itself.
QImage read_first_frame(const QString& video) {
    // A failure's report is only for the tests' and the developers' eyes.
    const ad_pipeline::ThreadLineSink dropped([](const QString&) {});
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("first_frame.png"));
    try {
        return dir.isValid() && ad_pipeline::save_first_frame(video, png) ? QImage(png) : QImage();
    } catch (const std::exception&) {
        return {};
    }
}

// Makes the preview of `input` with `preview` in a folder of its own and reads it back.
PreviewResult run_preview(const PreviewFn& preview, const ad_pipeline::PreviewInput& input) {
    // The preview is no job: a failure's report is only for the tests' and the developers' eyes;
    // the user is told in words.
    const ad_pipeline::ThreadLineSink dropped([](const QString&) {});
    // A logo gone or spoilt since it was chosen would be left out of the preview, or fail it as
    // though the photo were at fault.
    if (const std::optional<QString> problem =
            input.logo.isEmpty() ? std::nullopt : logo_problem(input.logo))
        return {{},
                QStringLiteral("Логото „%1“ не може да се използва: файлът %2. Избери друго или "
                               "го махни.")
                    .arg(QFileInfo(input.logo).fileName(), *problem)};
    const QString name = QFileInfo(input.photo).fileName();
    const QString unreadable =
        QStringLiteral("Снимката „%1“ не може да се прочете. Провери файла или я махни.").arg(name);
    QTemporaryDir dir;
    if (!dir.isValid())
        return {{},
                QStringLiteral("Прегледът не може да се направи: няма място за временни "
                               "файлове.")};
    const QString png = dir.filePath(QStringLiteral("preview.png"));
    try {
        if (!preview(input, png)) return {{}, unreadable};
    } catch (const std::exception& error) {
        return {{},
                QStringLiteral("Прегледът не може да се направи: %1")
                    .arg(QString::fromUtf8(error.what()))};
    }
    QImage frame(png);
    if (frame.isNull()) return {{}, unreadable};
    return {frame, {}};
}

// Calls `done` with `result` on the application's thread, unless `window` is gone by then.
template <typename Result>
void hand_back(QPointer<QObject> window, std::function<void(const Result&)> done, Result result) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [window = std::move(window), done = std::move(done), result = std::move(result)] {
            if (window) done(result);
        },
        Qt::QueuedConnection);
}

}  // namespace

void start_job_thread(RenderFn render, Job job, std::shared_ptr<LogQueue> queue,
                      std::shared_ptr<ProgressSlot> progress, QObject* window,
                      std::function<void(const JobOutcome&)> done) {
    std::thread([render = std::move(render), queue = std::move(queue),
                 progress = std::move(progress), job = std::move(job),
                 window = QPointer<QObject>(window), done = std::move(done)]() mutable {
        QString spoken_voice = job.advert.voice;
        // As the engine finds them when it starts, so that the window can say what it left out.
        QStringList missing_photos;
        for (const QString& photo : job.advert.images)
            if (!QFileInfo::exists(photo)) missing_photos << photo;
        const bool ok = run_job(render, job, *queue, *progress, spoken_voice);
        QImage frame =
            ok && QFileInfo(job.out_path).isFile() ? read_first_frame(job.out_path) : QImage();
        JobOutcome outcome{.ok = ok,
                           .job = std::move(job),
                           .spoken_voice = std::move(spoken_voice),
                           .first_frame = std::move(frame),
                           .missing_photos = std::move(missing_photos)};
        hand_back(std::move(window), std::move(done), std::move(outcome));
    }).detach();
}

void start_preview_thread(PreviewFn preview, ad_pipeline::PreviewInput input, QObject* window,
                          std::function<void(const PreviewResult&)> done) {
    std::thread([preview = std::move(preview), input = std::move(input),
                 window = QPointer<QObject>(window), done = std::move(done)]() mutable {
        hand_back(std::move(window), std::move(done), run_preview(preview, input));
    }).detach();
}

}  // namespace lumerio
