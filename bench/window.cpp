/*
 * Drives the real application window without a user and measures how promptly it responds. Both
 * measurements build an App with scripted dialogs, fill its widgets by object name, then run a
 * local event loop with a 10 ms ticker until the work ends or, in the preview, a message appears.
 * The ticker's own gaps show how long the main thread was held up. The window measurement renders
 * a whole advert and also times log lines and progress bar moves; the preview one times how soon a
 * changed hook text gives a new frame.
 */
#include "window.h"

#include "render/render.h"
#include "usage.h"
#include "window/app.h"
#include "window/preview_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace lumerio::bench {
namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// When each line the engine writes was written, in order.
class WriteTimes {
public:
    // The lock is needed because the engine's writes and the log pane's reads can come from
    // different threads.
    void line_written() {
        const std::lock_guard lock(m_mutex);
        m_times.push_back(Clock::now());
    }
    // Returns a copy made under the lock, so the reader can walk it while further lines are added.
    std::vector<Clock::time_point> taken() {
        const std::lock_guard lock(m_mutex);
        return m_times;
    }

private:
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_times;
};

template <typename T>
T* widget(const App& app, const char* name) {
    // findChild gives null when no child has both this name and this type, and the callers use the
    // result unchecked, so the names here must follow the window's object names.
    return app.findChild<T*>(QString::fromLatin1(name));
}

}  // namespace

WindowFigures measure_window(const ad_pipeline::Advert& advert,
                             const ad_pipeline::SpeechSettings& speech) {
    // Shared with the job's thread, which the window detaches.
    const auto writes = std::make_shared<WriteTimes>();
    const RenderFn render = [writes, engine = engine_render(speech)](
                                const ad_pipeline::Advert& job, const QString& out_path,
                                ad_pipeline::RenderOptions options) {
        // The moment every line is written, taken before the line enters the window's queue, so
        // a measured delay is never shorter than the real one.
        options.observer.line = [writes, to_window = options.observer.line](const QString& line) {
            // The capture above copied the window's own callback before the assignment replaced
            // it, so this wrapper passes the line on to the window and does not call itself.
            writes->line_written();
            to_window(line);
        };
        return engine(job, out_path, options);
    };
    WindowFigures figures;
    // The dialogs answer at once, since a real one would wait for a user. They hold references to
    // `figures` and `advert`, so `figures` is declared before `app` and outlives it. Declining the
    // retry lets a failed job end; a later message overwrites an earlier one.
    const Dialogs dialogs{
        .error =
            [&figures](QWidget*, const QString& title, const QString& text) {
                figures.failure = title + QStringLiteral(": ") + text;
            },
        .ask_retry =
            [&figures](QWidget*, const QString& title, const QString& text) {
                figures.failure = title + QStringLiteral(": ") + text;
                return false;
            },
        .ask_yes_no = [](QWidget*, const QString&, const QString&) { return false; },
        .open_files = [&advert](QWidget*, const QString&, const QString&,
                                const QString&) { return advert.images; },
        .open_folder = [](const QString&) {},
        .open_video = [](const QString&) {},
    };
    App app(render, dialogs);
    app.show();
    widget<QLineEdit>(app, "hook_var")->setText(advert.hook);
    widget<QPlainTextEdit>(app, "bullets_text")
        ->setPlainText(advert.bullets.join(QLatin1Char('\n')));
    widget<QLineEdit>(app, "cta_var")->setText(advert.cta);
    widget<QLineEdit>(app, "link_var")->setText(advert.link);
    widget<QPushButton>(app, "add_images_btn")->click();
    // "Синтезирана" or "Без музика".
    widget<QComboBox>(app, "music_var")->setCurrentIndex(advert.music ? 1 : 0);
    // The whole job, whatever the cache holds.
    widget<QCheckBox>(app, "use_cache_var")->setChecked(false);

    // A line has appeared when the pane holds its line break; the pane gets nothing else.
    auto* pane = widget<QPlainTextEdit>(app, "log_text");
    std::size_t seen = 0;
    QObject::connect(pane, &QPlainTextEdit::textChanged, [&] {
        const auto now = Clock::now();
        const auto shown = static_cast<std::size_t>(pane->toPlainText().count(QLatin1Char('\n')));
        const std::vector<Clock::time_point> written = writes->taken();
        for (; seen < shown && seen < written.size(); ++seen)
            figures.log_delays.push_back(ms_between(written[seen], now));
    });

    // The bar as the ticks find it: a move of its fill within one encode, and any change at all.
    auto* bar = widget<QProgressBar>(app, "progress_bar");
    QString encode;  // the encode the bar shows, empty while it shows another step
    std::optional<Clock::time_point> encode_moved;
    int bar_value = bar->value();
    QString bar_text = bar->text();
    std::optional<Clock::time_point> bar_changed;
    const auto watch_bar = [&](Clock::time_point now) {
        const int value = bar->value();
        const QString text = bar->text();
        // While nothing changes, the time since the last change grows and the longest is kept.
        // Before the first change there is nothing to measure from, so the wait at the start is
        // not counted.
        if (value == bar_value && text == bar_text) {
            if (bar_changed)
                figures.bar_still_ms =
                    std::max(figures.bar_still_ms, ms_between(*bar_changed, now));
            return;
        }
        // The step is the text before the first separator. Every variant of the final run's label
        // is cut to one name, so a changing suffix does not look like a new encode; any step other
        // than a slide or the final run becomes empty.
        QString step = text.section(QStringLiteral(" · "), 0, 0);
        if (step.startsWith(QStringLiteral("Финален запис")))
            step = QStringLiteral("Финален запис");
        if (!step.startsWith(QStringLiteral("Слайд")) && step != QStringLiteral("Финален запис"))
            step.clear();
        // A new step restarts the clock without recording a move, so the time between two encodes
        // is left out. `encode_moved` is therefore set whenever `encode` is not empty. A change of
        // text alone leaves this clock running but still counts as a change of the bar below.
        if (step != encode) {
            encode = step;
            encode_moved = now;
        } else if (!encode.isEmpty() && value != bar_value) {
            figures.encode_moves.push_back(ms_between(*encode_moved, now));
            encode_moved = now;
        }
        bar_value = value;
        bar_text = text;
        bar_changed = now;
    };

    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    const auto start = Clock::now();
    std::optional<Clock::time_point> last_tick;
    ThreadUsage last_usage;
    // A stall in which the main thread was busy is ours; one in which it was ready but waited for
    // a processor is the machine's; one in which it did neither means it was blocked.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const ThreadUsage usage = thread_usage();
        // The first tick only sets the baseline. After it, usage is subtracted tick by tick, so a
        // gap of 90 ms with 5 ms of CPU and 80 ms queued points to a busy machine.
        if (last_tick) {
            const double gap = ms_between(*last_tick, now);
            figures.tick_gaps.push_back(gap);
            if (gap > figures.stall.gap_ms)
                figures.stall = {
                    .gap_ms = gap,
                    .at_seconds = ms_between(start, now) / 1000.0,
                    .cpu_ms = (usage.cpu_seconds - last_usage.cpu_seconds) * 1000.0,
                    .queued_ms = (usage.queued_seconds - last_usage.queued_seconds) * 1000.0};
        }
        last_tick = now;
        last_usage = usage;
        if (app.job_running()) watch_bar(now);
        // If the click started no job, the first tick finds none running and ends the loop.
        if (!app.job_running()) loop.quit();
    });
    // `start` is taken before the click, so the click's own work counts in the wall time, but not
    // in the tick gaps, as the ticker starts after it.
    widget<QPushButton>(app, "generate_btn")->click();
    ticker.start(10);
    loop.exec();
    figures.wall_seconds = ms_between(start, Clock::now()) / 1000.0;
    return figures;
}

// Makes one change at a time, the next only once a new frame has been seen. With `changes` at 3,
// four frames are awaited and three latencies recorded, as the photo's first frame has no change
// before it; with 0 the first frame ends the run.
PreviewFigures measure_preview(const QString& photo, int changes) {
    PreviewFigures figures;
    Dialogs dialogs{
        .error =
            [&figures](QWidget*, const QString& title, const QString& text) {
                figures.failure = title + QStringLiteral(": ") + text;
            },
        .ask_retry = [](QWidget*, const QString&, const QString&) { return false; },
        .ask_yes_no = [](QWidget*, const QString&, const QString&) { return false; },
        .open_files = [&photo](QWidget*, const QString&, const QString&,
                               const QString&) { return QStringList{photo}; },
        .open_folder = [](const QString&) {},
        .open_video = [](const QString&) {},
    };
    // Generate is not clicked here, so the render function is only a stub.
    App app([](const ad_pipeline::Advert&, const QString&,
               const ad_pipeline::RenderOptions&) { return false; },
            dialogs);
    app.show();
    widget<QPushButton>(app, "add_images_btn")->click();
    auto* preview = widget<PreviewPanel>(app, "preview_panel");

    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    std::optional<Clock::time_point> last_tick;
    std::optional<Clock::time_point> changed;
    qint64 shown = 0;  // the cache key of the frame shown
    int made = -1;     // the first frame is the photo's, before any change
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        if (last_tick) figures.tick_gaps.push_back(ms_between(*last_tick, now));
        last_tick = now;
        // A message shown before the first frame is passed over; after that it ends the run as a
        // failure.
        if (!preview->message().isEmpty() && made >= 0) {
            figures.failure = preview->message();
            loop.quit();
        }
        // An unchanged cache key means the same image is still shown. New frames are noticed only
        // on a tick, so a latency can include up to about one interval of waiting.
        if (preview->frame().isNull() || preview->frame().cacheKey() == shown) return;
        shown = preview->frame().cacheKey();
        if (changed) figures.latencies.push_back(ms_between(*changed, now));
        if (++made == changes) {
            loop.quit();
            return;
        }
        // The clock is read before the text is set, so work done inside setText counts towards the
        // latency. The number makes every text differ from the last.
        changed = Clock::now();
        widget<QLineEdit>(app, "hook_var")->setText(QStringLiteral("Кука номер %1!").arg(made));
    });
    ticker.start(10);
    loop.exec();
    return figures;
}

}  // namespace lumerio::bench
