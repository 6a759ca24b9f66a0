// The program's one window: the advert form, the generate button and the live log of a job.
#pragma once

#include "common/job_input.h"
#include "render/render.h"
#include "window/job_handoff.h"
#include "window/worker_threads.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPair>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QGroupBox;
class QScrollArea;
class QVBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace lumerio {

class PhotoStrip;
class PreviewPanel;
class ResultPanel;
class BrandOptions;
class SoundOptions;
class SpeechAccount;

/// The engine's render_ad, reaching the voices as `speech` says (read once at the program's start).
RenderFn engine_render(ad_pipeline::SpeechSettings speech);

/// The engine's render_ad, reaching the voices as `account` says when each job starts, so that a
/// key stored meanwhile counts; a key that could not be read is mentioned in the job's log.
RenderFn engine_render(std::shared_ptr<SpeechAccount> account);

/// The window's dialogs, replaceable so that nothing blocks on a modal dialog in tests.
struct Dialogs {
    /// An error box with `title` and `text`.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> error;
    /// An error box with `title` and `text` that offers "Опитай пак"; true when that was chosen.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask_retry;
    /// A yes/no question; true for yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask_yes_no;
    /// An open dialog for several files that starts in `dir`; the chosen paths, empty when
    /// cancelled.
    std::function<QStringList(QWidget* parent, const QString& title, const QString& dir,
                              const QString& filter)>
        open_files;
    /// The desktop's own open action on a folder; failures are ignored.
    std::function<void(const QString& dir)> open_folder;
    /// The desktop's own player on a video; failures are ignored.
    std::function<void(const QString& video)> open_video;
    /// The key dialog of the key-based voice service; none leaves its button greyed out.
    std::function<void(QWidget* parent)> speech_key = {};
};

/// The platform's message boxes and file dialog, the desktop's folder opening, and the key dialog
/// that stores in `account` when one is given.
Dialogs standard_dialogs(std::shared_ptr<SpeechAccount> account = {});

/// The photo dialog's filters, in order: name and space-separated patterns.
const QList<QPair<QString, QString>>& IMAGE_TYPES();

/// The main window. Widgets carry the object names of their roles (hook_var, bullets_text,
/// cta_var, link_var, add_images_btn, clear_images_btn, images_label, photo_strip, voice_var,
/// music_var, music_file_label, loudness_var, pace_var, captions_var, format_var, look_var,
/// logo_btn, logo_thumbnail, logo_remove_btn, logo_corner_var, end_card_var, end_card_seconds,
/// use_cache_var, speech_key_btn, about_btn, offline_fallback_var, generate_btn, single_pass_var,
/// keep_work_var, progress_bar, log_text, result_panel). The texts and photos come first, then the
/// choices in titled groups, all in a form that scrolls when the window is low; the generate
/// button, the progress and the log stay below it. The voice, the music choice and file, the
/// loudness, the pace, the caption style and look, the format, the logo, its corner and the end
/// card, the use of the cache, the offline fallback, the single pass, keeping the work files and
/// the folder photos last came from are kept in the application's settings between runs. A failed
/// job's message offers to start the same job again, in a job folder of its own.
class App : public QWidget {
    Q_OBJECT

public:
    /// A window whose jobs call `render` on a worker thread, whose dialogs are `dialogs` and whose
    /// previews `preview` makes, also on a worker thread.
    explicit App(RenderFn render, Dialogs dialogs = standard_dialogs(),
                 PreviewFn preview = ad_pipeline::make_preview, QWidget* parent = nullptr);

    /// True from a successful press of the generate button until the job's outcome is shown.
    bool job_running() const { return m_job_running; }
    /// For the tests, which wait on the preview's state instead of on quiet time: a change waits
    /// for the preview's pause, and a preview is being made. Neither: it shows the form as it is.
    bool preview_pending() const { return m_preview_timer.isActive(); }
    bool preview_busy() const { return m_preview_busy; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void _build_ui();
    // The form with the preview beside it, the button that makes the advert.
    void _build_form(QVBoxLayout* layout);
    void _build_generate_button(QVBoxLayout* layout);
    // The form's parts, top to bottom.
    void _build_texts(QVBoxLayout* layout);
    void _build_photos(QVBoxLayout* layout);
    QGroupBox* _build_look_group();
    QGroupBox* _build_sound_group();
    QGroupBox* _build_brand_group();
    QGroupBox* _build_making_group();
    // The progress bar and the log under the generate button.
    void _build_progress(QVBoxLayout* layout);
    // Something the preview shows has changed: a new one is made once the changes pause.
    void _preview_changed();
    // Makes the preview of the form as it is now, unless one is being made.
    void _make_preview();
    // The preview for the form's state number `state`: its frame, or why there is none.
    void _on_preview(int state, const QImage& frame, const QString& failure);
    void _restore_choices();
    void _remember_choices();
    SoundOptions* _make_sound_options();
    // The identifier of the voice chosen.
    QString _chosen_voice() const;
    // The loudness the chosen format levels its sound to by default.
    std::optional<double> _format_loudness() const;
    void _add_images();
    // Adds photos the user chose or dropped before photo `before` (-1: at the end), and remembers
    // their folder.
    void _add_photos(const QStringList& paths, int before = -1);
    void _clear_images();
    void _refresh_images_label();
    void _on_generate();
    // Starts `job` again as a new job: its own key, job folder and video.
    void _retry(Job job);
    // Reports a job that could not start for `error`; `again` tries once more.
    void _refuse_start(const std::exception& error, std::function<void()> again);
    // Readies the window for `job` and starts it.
    void _run(Job job);
    void _start_job(Job job);
    void _poll_log();
    void _poll_progress();
    void _append_log(const QString& text);
    void _on_done(const JobOutcome& outcome);
    // The failure's message; `again` runs when the user asks to try again.
    void _show_failure(const std::function<void()>& again);

    RenderFn m_render;
    Dialogs m_dialogs;
    PreviewFn m_preview;
    QTimer m_preview_timer;
    int m_preview_state = 0;      // counts the changes the preview shows
    bool m_preview_busy = false;  // a preview is being made
    // Shared with the worker, which may outlive the window while the program ends.
    std::shared_ptr<LogQueue> m_log_queue = std::make_shared<LogQueue>();
    std::shared_ptr<ProgressSlot> m_progress_slot = std::make_shared<ProgressSlot>();
    QString m_step_text;  // the running job's step in words, empty before its first report
    QElapsedTimer m_job_clock;
    QTimer m_poll_timer;
    bool m_job_running = false;

    QScrollArea* m_form_scroll = nullptr;
    QLineEdit* m_hook_edit = nullptr;
    QPlainTextEdit* m_bullets_text = nullptr;
    QLineEdit* m_cta_edit = nullptr;
    QLineEdit* m_link_edit = nullptr;
    QLabel* m_images_label = nullptr;
    PhotoStrip* m_photo_strip = nullptr;
    QComboBox* m_voice_combo = nullptr;
    SoundOptions* m_sound_options = nullptr;
    BrandOptions* m_brand_options = nullptr;
    QComboBox* m_captions_combo = nullptr;
    QComboBox* m_format_combo = nullptr;
    QComboBox* m_look_combo = nullptr;
    QCheckBox* m_offline_check = nullptr;
    QCheckBox* m_single_pass_check = nullptr;
    QCheckBox* m_keep_work_check = nullptr;
    QCheckBox* m_cache_check = nullptr;
    QPushButton* m_generate_btn = nullptr;
    QProgressBar* m_progress_bar = nullptr;
    QPlainTextEdit* m_log_text = nullptr;
    ResultPanel* m_result_panel = nullptr;
    PreviewPanel* m_preview_panel = nullptr;
};

/// Ends the process at once with `status` when `app` still runs a job, so that the closed window
/// does not wait for it; otherwise returns.
void end_if_job_running(const App& app, int status);

}  // namespace lumerio
