// The program's one window: the advert form, the generate button and the live log of a job.
#pragma once

#include "job_input.h"
#include "queue_writer.h"

#include <QElapsedTimer>
#include <QPair>
#include <QStringDecoder>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace lumerio {

/// A function with render_ad's parameters: work key, hook, benefits, spoken and displayed call to
/// action, photos, output path, voice, music, publish copy.
using RenderFn = std::function<bool(const QString&, const QString&, const QStringList&,
                                    const QString&, const QString&, const QStringList&,
                                    const QString&, const QString&, bool, bool)>;

/// The window's dialogs, replaceable so that nothing blocks on a modal dialog in tests.
struct Dialogs {
    /// An error box with `title` and `text`.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> error;
    /// A yes/no question; true for yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask_yes_no;
    /// An open dialog for several files; the chosen paths, empty when cancelled.
    std::function<QStringList(QWidget* parent, const QString& title, const QString& filter)>
        open_files;
    /// The desktop's own open action on a folder; failures are ignored.
    std::function<void(const QString& dir)> open_folder;
};

/// The platform's message boxes and file dialog, and the desktop's folder opening.
Dialogs standard_dialogs();

/// The photo dialog's filters, in order: name and space-separated patterns.
const QList<QPair<QString, QString>>& IMAGE_TYPES();

/// The main window. Widgets carry the object names of their roles (hook_var, bullets_text,
/// cta_var, link_var, add_images_btn, clear_images_btn, images_label, voice_var, music_var,
/// generate_btn, progress_bar, log_text).
class App : public QWidget {
    Q_OBJECT

public:
    /// A window whose jobs call `render` on a worker thread and whose dialogs are `dialogs`.
    explicit App(RenderFn render, Dialogs dialogs = standard_dialogs(), QWidget* parent = nullptr);

    /// True from a successful press of the generate button until the job's outcome is shown.
    bool job_running() const { return m_job_running; }

private:
    void _build_ui();
    void _add_images();
    void _clear_images();
    void _refresh_images_label();
    void _on_generate();
    void _start_job(Job job);
    void _poll_log();
    void _poll_progress();
    void _append_log(const QString& text);
    void _on_done(bool ok, const QString& out_path);

    RenderFn m_render;
    Dialogs m_dialogs;
    QStringList m_images;
    // Shared with the worker, which may outlive the window while the program ends.
    std::shared_ptr<LogQueue> m_log_queue = std::make_shared<LogQueue>();
    // Keeps a character that a piece split in two across polls.
    QStringDecoder m_log_decoder{QStringDecoder::Utf8};
    std::shared_ptr<ProgressSlot> m_progress_slot = std::make_shared<ProgressSlot>();
    QString m_step_text;  // the running job's step in words, empty before its first report
    QElapsedTimer m_job_clock;
    QTimer m_poll_timer;
    bool m_job_running = false;

    QLineEdit* m_hook_edit = nullptr;
    QPlainTextEdit* m_bullets_text = nullptr;
    QLineEdit* m_cta_edit = nullptr;
    QLineEdit* m_link_edit = nullptr;
    QLabel* m_images_label = nullptr;
    QComboBox* m_voice_combo = nullptr;
    QCheckBox* m_music_check = nullptr;
    QPushButton* m_generate_btn = nullptr;
    QProgressBar* m_progress_bar = nullptr;
    QPlainTextEdit* m_log_text = nullptr;
};

/// Ends the process at once with `status` when `app` still runs a job, so that the closed window
/// does not wait for it; otherwise returns.
void end_if_job_running(const App& app, int status);

}  // namespace lumerio
