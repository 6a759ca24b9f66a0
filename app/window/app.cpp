/*
 * Builds the main window of the advert maker and carries one job from the form to the finished
 * video. Input is read from the widgets and checked, turned into a Job and given to a worker
 * thread; its log lines and progress come back through a queue and a slot that a timer empties,
 * and its outcome arrives in _on_done. Previews run on a thread of their own, one at a time, with
 * a counter telling which result still matches the form. Dialogs, the engine and the preview maker
 * are passed in as functions, so the window calls none of them directly. Choices are restored
 * before their signals are connected to the saving code, an order the constructor and
 * _restore_choices depend on.
 */
#include "window/app.h"

#include "common/progress_text.h"
#include "common/speech_account.h"
#include "speech/speech_engines.h"
#include "window/about_dialog.h"
#include "window/brand_options.h"
#include "window/form_widgets.h"
#include "window/photo_strip.h"
#include "window/preview_panel.h"
#include "window/result_panel.h"
#include "window/sound_options.h"
#include "window/speech_key_dialog.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

namespace lumerio {
namespace {

const QString GENERATE_TEXT = QStringLiteral("Генерирай видео");
const QString GENERATING_TEXT = QStringLiteral("Генерира се... (не затваряй прозореца)");
constexpr int ENTRY_CHARS = 90;
constexpr int BULLETS_LINES = 4;
constexpr int LOG_LINES = 12;
constexpr int VOICE_CHARS = 28;
constexpr int FORMAT_CHARS = 12;
constexpr int IMAGES_WRAP = 680;
// Both the log and the progress are fetched at this interval, so during a job the elapsed time on
// the bar is refreshed about ten times a second even when the engine reports nothing new.
constexpr int POLL_MS = 100;
// A new preview waits for the changes to pause this long, so that typing makes one, not many.
constexpr int PREVIEW_PAUSE_MS = 500;
// The choices kept between runs.
const QString VOICE_KEY = QStringLiteral("voice");
// "music" held true or false before the music could come from a file; true reads as the bed.
const QString MUSIC_KEY = QStringLiteral("music");
const QString MUSIC_FILE_KEY = QStringLiteral("music_file");
const QString LOUDNESS_KEY = QStringLiteral("loudness");
const QString PACE_KEY = QStringLiteral("pace");
// How the music choice is kept: by name, in SoundOptions::Music's order.
const QStringList MUSIC_NAMES{QStringLiteral("none"), QStringLiteral("synthesised"),
                              QStringLiteral("file")};
const QString OFFLINE_FALLBACK_KEY = QStringLiteral("offline_fallback");
const QString SINGLE_PASS_KEY = QStringLiteral("single_pass");
const QString CAPTIONS_KEY = QStringLiteral("captions");
const QString FORMAT_KEY = QStringLiteral("format");
const QString LOOK_KEY = QStringLiteral("look");
const QString LOGO_KEY = QStringLiteral("logo");
const QString LOGO_CORNER_KEY = QStringLiteral("logo_corner");
const QString END_CARD_KEY = QStringLiteral("end_card");
const QString USE_CACHE_KEY = QStringLiteral("use_cache");
const QString KEEP_WORK_KEY = QStringLiteral("keep_work");
const QString PHOTO_FOLDER_KEY = QStringLiteral("photo_folder");

// A choice in row `row` of a group's grid, its label before it.
void add_choice(QGridLayout* grid, int row, const QString& label, QWidget* choice) {
    auto* text = new QLabel(label);
    text->setBuddy(choice);
    grid->addWidget(text, row, 0);
    grid->addWidget(choice, row, 1);
}

QString image_filter() {
    QStringList filters;
    for (const auto& [name, patterns] : IMAGE_TYPES())
        filters << QStringLiteral("%1 (%2)").arg(name, patterns);
    return filters.join(QStringLiteral(";;"));
}

QLabel* add_label(QVBoxLayout* layout, const QString& text) {
    // Left-justified text across the whole row, so that a wrapping label gets the height it needs.
    auto* label = new QLabel(text);
    layout->addWidget(label);
    return label;
}

// The finished message's line about the photos that were gone when the job started, which it left
// out; empty when there were none.
QString missing_photos_line(const QStringList& photos) {
    // The texts begin with a line break because _on_done puts this line straight after the
    // voice's; with no photo missing the empty result leaves no blank line there. One photo takes
    // the singular sentence, two or more the plural.
    if (photos.isEmpty()) return {};
    return (photos.size() == 1 ? QStringLiteral("\nСнимката %1 липсваше и е пропусната.")
                               : QStringLiteral("\nСнимките %1 липсваха и са пропуснати."))
        .arg(quoted_paths(photos));
}

// render_ad with the speech settings `speech_for_job` gives when the job starts; it may tell the
// job's log a line.
RenderFn render_with(
    std::function<ad_pipeline::SpeechSettings(const ad_pipeline::LineSink& log)> speech_for_job) {
    // The settings are asked for inside the returned function, so that happens anew for every job
    // and on the thread that runs it, not when the window is made. The options are taken by value
    // because their speech part is overwritten before render_ad sees them.
    return [speech_for_job = std::move(speech_for_job)](const ad_pipeline::Advert& advert,
                                                        const QString& out_path,
                                                        ad_pipeline::RenderOptions options) {
        options.speech = speech_for_job(options.observer.line);
        return ad_pipeline::render_ad(advert, out_path, options);
    };
}

}  // namespace

// The settings are fixed here: every job made through this function speaks with the same ones. The
// overload taking an account asks again for each job instead.
RenderFn engine_render(ad_pipeline::SpeechSettings speech) {
    return render_with(
        [speech = std::move(speech)](const ad_pipeline::LineSink&) { return speech; });
}

// A key stored between two jobs is used by the second, since the account is asked when a job
// starts. The shared pointer is held by the returned function, which keeps the account alive as
// long as a job may still need it.
RenderFn engine_render(std::shared_ptr<SpeechAccount> account) {
    return render_with([account = std::move(account)](const ad_pipeline::LineSink& log) {
        // Comes before the warning is read: settings() waits for a stored key still being loaded,
        // and until that has ended there may be no error to report yet.
        ad_pipeline::SpeechSettings speech = account->settings();
        // The job goes on after the warning. The sink is tested as well because an empty
        // std::function throws when it is called.
        if (const QString warning = account->warning(); !warning.isEmpty() && log) log(warning);
        return speech;
    });
}

// The real dialogs, each as a function, so that the window can be given others. Without an account
// speech_key stays empty, and _build_sound_group then disables the button that would call it.
Dialogs standard_dialogs(std::shared_ptr<SpeechAccount> account) {
    Dialogs dialogs{
        .error = [](QWidget* parent, const QString& title,
                    const QString& text) { QMessageBox::critical(parent, title, text); },
        .ask_retry =
            [](QWidget* parent, const QString& title, const QString& text) {
                // The retry button is a custom one, so the answer is found by comparing the
                // clicked button and not from exec()'s result. Escape or closing the box counts as
                // Close and gives false; Enter takes the default, which is to try again.
                QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Close, parent);
                QPushButton* again =
                    box.addButton(QStringLiteral("Опитай пак"), QMessageBox::AcceptRole);
                box.setDefaultButton(again);
                box.exec();
                return box.clickedButton() == again;
            },
        .ask_yes_no =
            [](QWidget* parent, const QString& title, const QString& text) {
                return QMessageBox::question(parent, title, text,
                                             QMessageBox::Yes | QMessageBox::No,
                                             QMessageBox::Yes) == QMessageBox::Yes;
            },
        .open_files =
            [](QWidget* parent, const QString& title, const QString& dir, const QString& filter) {
                // A cancelled dialog gives an empty list, which the callers take as nothing
                // chosen.
                return QFileDialog::getOpenFileNames(parent, title, dir, filter);
            },
        // A desktop without an open action is no reason to bother the user.
        .open_folder =
            [](const QString& dir) { QDesktopServices::openUrl(QUrl::fromLocalFile(dir)); },
        .open_video =
            [](const QString& video) { QDesktopServices::openUrl(QUrl::fromLocalFile(video)); },
    };
    if (account) {
        // The account is captured by shared pointer, so it outlives the dialog, which holds a
        // reference to it. exec() returns once the dialog is closed.
        dialogs.speech_key = [account](QWidget* parent) {
            SpeechKeyDialog dialog(*account, parent);
            dialog.exec();
        };
    }
    return dialogs;
}

const QList<QPair<QString, QString>>& IMAGE_TYPES() {
    static const QList<QPair<QString, QString>> types{
        {QStringLiteral("Снимки"), QStringLiteral("*.jpg *.jpeg *.png *.webp")},
        {QStringLiteral("Всички файлове"), QStringLiteral("*.*")},
    };
    return types;
}

// The order matters: _restore_choices uses widgets that _build_ui makes, and the preview's signals
// are connected after the restoring so that it does not set off a row of preview requests. One
// direct _make_preview then shows the restored state without waiting for the pause.
App::App(RenderFn render, Dialogs dialogs, PreviewFn preview, QWidget* parent)
    : QWidget(parent),
      m_render(std::move(render)),
      m_dialogs(std::move(dialogs)),
      m_preview(std::move(preview)) {
    setWindowTitle(QStringLiteral("Лумерио"));
    resize(720, 700);
    setMinimumSize(640, 580);
    setAcceptDrops(true);
    _build_ui();
    _restore_choices();
    // With a single-shot timer each start() begins the wait afresh. Three keystrokes 200 ms apart
    // thus give one preview, 500 ms after the third.
    m_preview_timer.setSingleShot(true);
    m_preview_timer.setInterval(PREVIEW_PAUSE_MS);
    connect(&m_preview_timer, &QTimer::timeout, this, &App::_make_preview);
    connect(m_hook_edit, &QLineEdit::textChanged, this, &App::_preview_changed);
    connect(m_photo_strip, &PhotoStrip::photos_changed, this, &App::_preview_changed);
    connect(m_format_combo, &QComboBox::currentIndexChanged, this, &App::_preview_changed);
    connect(m_look_combo, &QComboBox::currentIndexChanged, this, &App::_preview_changed);
    connect(m_brand_options, &BrandOptions::changed, this, &App::_preview_changed);
    _make_preview();
    connect(&m_poll_timer, &QTimer::timeout, this, &App::_poll_log);
    connect(&m_poll_timer, &QTimer::timeout, this, &App::_poll_progress);
    // The timer runs for the window's whole life, not just during a job: _poll_progress returns at
    // once when no job runs, and _poll_log finds an empty queue.
    m_poll_timer.start(POLL_MS);
}

void App::_build_ui() {
    // The form scrolls when the window is too low for it; the button that makes the advert, the
    // progress and the log stay in view below it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(6);
    _build_form(layout);
    _build_generate_button(layout);
    _build_progress(layout);
}

void App::_build_form(QVBoxLayout* layout) {
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("form"));
    auto* form_layout = new QVBoxLayout(form);
    form_layout->setContentsMargins(0, 0, 0, 0);
    form_layout->setSpacing(6);
    _build_texts(form_layout);
    _build_photos(form_layout);
    form_layout->addWidget(_build_look_group());
    form_layout->addWidget(_build_sound_group());
    form_layout->addWidget(_build_brand_group());
    form_layout->addWidget(_build_making_group());
    form_layout->addStretch();
    m_form_scroll = new FormScroll(form);
    m_form_scroll->setObjectName(QStringLiteral("form_scroll"));
    // The preview stands beside the form and takes a wider window's room.
    auto* body = new QHBoxLayout;
    body->setSpacing(12);
    body->addWidget(m_form_scroll, 3);
    m_preview_panel = new PreviewPanel;
    body->addWidget(m_preview_panel, 2);
    // Height left over is shared 4 to 1 between this row and the log's row added in
    // _build_progress; within the row the form and the preview share the width 3 to 2.
    layout->addLayout(body, 4);
}

void App::_build_generate_button(QVBoxLayout* layout) {
    // Alone at the end of the form, across the window, taller than the other buttons.
    m_generate_btn = new QPushButton(GENERATE_TEXT);
    m_generate_btn->setObjectName(QStringLiteral("generate_btn"));
    m_generate_btn->setDefault(true);
    QFont bigger = m_generate_btn->font();
    bigger.setBold(true);
    bigger.setPointSizeF(bigger.pointSizeF() * 1.2);
    m_generate_btn->setFont(bigger);
    // One and a half times the natural height, in whole pixels: 31 gives 46. It must follow
    // setFont, because the size hint depends on the bigger bold font.
    m_generate_btn->setMinimumHeight(m_generate_btn->sizeHint().height() * 3 / 2);
    connect(m_generate_btn, &QPushButton::clicked, this, &App::_on_generate);
    layout->addWidget(m_generate_btn);
}

void App::_build_texts(QVBoxLayout* layout) {
    add_label(layout, QStringLiteral("1. Кука — първото изречение (грабва вниманието):"));
    m_hook_edit = new CharsLineEdit(ENTRY_CHARS);
    m_hook_edit->setObjectName(QStringLiteral("hook_var"));
    layout->addWidget(m_hook_edit);

    add_label(layout, QStringLiteral("2. Предимства — по едно на ред:"));
    m_bullets_text = new SizedTextEdit(ENTRY_CHARS, BULLETS_LINES);
    m_bullets_text->setObjectName(QStringLiteral("bullets_text"));
    m_bullets_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tab moves on to the next field, as in the single-line fields, instead of putting a tab
    // character into the text.
    m_bullets_text->setTabChangesFocus(true);
    layout->addWidget(m_bullets_text);

    add_label(layout, QStringLiteral("3. Призив за действие (какво да направи зрителят):"));
    m_cta_edit = new CharsLineEdit(ENTRY_CHARS);
    m_cta_edit->setObjectName(QStringLiteral("cta_var"));
    layout->addWidget(m_cta_edit);

    add_label(layout, QStringLiteral("4. Линк или телефон (показва се на екрана, по избор):"));
    m_link_edit = new CharsLineEdit(ENTRY_CHARS);
    m_link_edit->setObjectName(QStringLiteral("link_var"));
    layout->addWidget(m_link_edit);
}

void App::_build_photos(QVBoxLayout* layout) {
    // The photos' heading stands above their buttons, so that the form stays narrow enough for the
    // preview beside it.
    add_label(layout, QStringLiteral("5. Снимки на продукта (поне 1, до 5):"));
    auto* photo_row = new QHBoxLayout;
    photo_row->setSpacing(6);
    auto* add_btn = new QPushButton(QStringLiteral("Добави снимки..."));
    add_btn->setObjectName(QStringLiteral("add_images_btn"));
    connect(add_btn, &QPushButton::clicked, this, &App::_add_images);
    auto* clear_btn = new QPushButton(QStringLiteral("Изчисти списъка"));
    clear_btn->setObjectName(QStringLiteral("clear_images_btn"));
    connect(clear_btn, &QPushButton::clicked, this, &App::_clear_images);
    photo_row->addWidget(add_btn);
    photo_row->addWidget(clear_btn);
    photo_row->addStretch();
    // The about window's button ends this row on the right, out of the way of the choices.
    auto* about_btn = new QPushButton(QStringLiteral("За програмата"));
    about_btn->setObjectName(QStringLiteral("about_btn"));
    connect(about_btn, &QPushButton::clicked, this, [this] { show_about(this); });
    photo_row->addWidget(about_btn);
    layout->addLayout(photo_row);

    m_images_label = add_label(layout, QString());
    m_images_label->setObjectName(QStringLiteral("images_label"));
    m_images_label->setWordWrap(true);
    m_images_label->setMaximumWidth(IMAGES_WRAP);

    m_photo_strip = new PhotoStrip;
    // The label is refreshed from the strip's signal, and once by hand at the end of this method
    // to show the empty state. That call reads both m_images_label and m_photo_strip, so both must
    // exist by then.
    connect(m_photo_strip, &PhotoStrip::photos_changed, this, &App::_refresh_images_label);
    // Files dropped on the strip come back to the window first, so that _add_photos remembers
    // their folder as it does for files from the dialog, and then go on to the strip.
    connect(m_photo_strip, &PhotoStrip::files_dropped, this, &App::_add_photos);
    connect(m_photo_strip, &PhotoStrip::refused, this, [this](const QList<RefusedFile>& files) {
        const InputError message = refused_photos_message(files);
        m_dialogs.error(this, message.title, message.text);
    });
    layout->addWidget(m_photo_strip);
    _refresh_images_label();
}

QGroupBox* App::_build_look_group() {
    // How the advert looks: the captions' mode and look, and the format, where it will be posted.
    auto* group = new QGroupBox(QStringLiteral("Вид"));
    group->setObjectName(QStringLiteral("look_group"));
    auto* grid = new QGridLayout(group);
    m_captions_combo = new QComboBox;
    m_captions_combo->setObjectName(QStringLiteral("captions_var"));
    // Rows are added in the list's own order and carry no data: _restore_choices,
    // _remember_choices and _on_generate use the row number as an index into CAPTION_STYLES.
    // Sorting the box or putting in an extra row would make them pick the wrong style. The look
    // and format boxes below depend on the same match with their lists.
    for (const CaptionChoice& style : CAPTION_STYLES()) m_captions_combo->addItem(style.label);
    add_choice(grid, 0, QStringLiteral("Надписи:"), m_captions_combo);
    m_look_combo = new QComboBox;
    m_look_combo->setObjectName(QStringLiteral("look_var"));
    for (const ad_pipeline::CaptionLook& look : ad_pipeline::CAPTION_LOOKS())
        m_look_combo->addItem(look.label);
    add_choice(grid, 1, QStringLiteral("Вид на надписите:"), m_look_combo);
    // The format's longest label does not fit the window's least width: the closed list then
    // shortens it, and its tooltip and the open list show it whole.
    m_format_combo = new QComboBox;
    m_format_combo->setObjectName(QStringLiteral("format_var"));
    for (const ad_pipeline::Format& format : ad_pipeline::FORMATS())
        m_format_combo->addItem(format.label);
    m_format_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_format_combo->setMinimumContentsLength(FORMAT_CHARS);
    m_format_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The open list is made as wide as its widest label plus the frame on both sides: a label of
    // 300 pixels and a frame of 1 give 302. The labels must already be in the box, or there is
    // nothing to measure.
    m_format_combo->view()->setMinimumWidth(m_format_combo->view()->sizeHintForColumn(0) +
                                            m_format_combo->view()->frameWidth() * 2);
    connect(m_format_combo, &QComboBox::currentTextChanged, m_format_combo, &QComboBox::setToolTip);
    // Set by hand once, since the first row became current while the box was being filled, before
    // the connection above existed.
    m_format_combo->setToolTip(m_format_combo->currentText());
    add_choice(grid, 2, QStringLiteral("Формат:"), m_format_combo);
    grid->setColumnStretch(1, 1);
    return group;
}

QGroupBox* App::_build_sound_group() {
    // The voice and what speaks when its service cannot be reached, and the music.
    auto* group = new QGroupBox(QStringLiteral("Звук"));
    group->setObjectName(QStringLiteral("sound_group"));
    auto* grid = new QGridLayout(group);
    m_voice_combo = new QComboBox;
    m_voice_combo->setObjectName(QStringLiteral("voice_var"));
    // The identifier travels with the label as the row's data. _chosen_voice and the settings work
    // with the identifier, so a changed label does not lose the user's choice.
    for (const Voice& voice : VOICES()) m_voice_combo->addItem(voice.label, voice.id);
    // At least 28 characters, and as wide as the longest voice's label.
    m_voice_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_voice_combo->setMinimumContentsLength(VOICE_CHARS);
    add_choice(grid, 0, QStringLiteral("Глас:"), m_voice_combo);
    auto* speech_key_btn = new QPushButton(QStringLiteral("Ключ за гласовата услуга…"));
    speech_key_btn->setObjectName(QStringLiteral("speech_key_btn"));
    // An empty speech_key leaves the button greyed out, which also keeps a click from calling an
    // empty function, as that would throw.
    speech_key_btn->setEnabled(static_cast<bool>(m_dialogs.speech_key));
    connect(speech_key_btn, &QPushButton::clicked, this, [this] { m_dialogs.speech_key(this); });
    grid->addWidget(speech_key_btn, 1, 1, Qt::AlignLeft);

    m_offline_check = new QCheckBox(QStringLiteral("Офлайн глас, ако няма интернет"));
    m_offline_check->setObjectName(QStringLiteral("offline_fallback_var"));
    m_offline_check->setChecked(true);
    // The offline voice needs no fallback.
    connect(m_voice_combo, &QComboBox::currentIndexChanged, m_offline_check, [this] {
        // Disabling leaves the tick as it was, so the user's choice is back when an online voice
        // is chosen again. _on_generate and _remember_choices read the tick whether or not the box
        // is enabled.
        m_offline_check->setEnabled(!ad_pipeline::is_offline_voice(_chosen_voice()));
    });
    grid->addWidget(m_offline_check, 2, 0, 1, 2);
    grid->addWidget(_make_sound_options(), 3, 0, 1, 2);
    m_cache_check = new QCheckBox(QStringLiteral("Използвай кеша"));
    m_cache_check->setObjectName(QStringLiteral("use_cache_var"));
    m_cache_check->setChecked(true);
    m_cache_check->setToolTip(
        QStringLiteral("Репликите и снимките, направени за предишни реклами, се вземат готови, "
                       "вместо да се правят наново (кешът е в %1).")
            .arg(QDir::toNativeSeparators(ad_pipeline::CACHE_DIR())));
    grid->addWidget(m_cache_check, 4, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    return group;
}

QGroupBox* App::_build_brand_group() {
    // The shop's logo over the photos and the end card; its dialogs are the window's.
    auto* group = new QGroupBox(QStringLiteral("Марка"));
    group->setObjectName(QStringLiteral("brand_group"));
    auto* layout = new QVBoxLayout(group);
    m_brand_options = new BrandOptions(
        [this](QWidget* parent, const QString& title, const QString& filter) {
            // The dialog may return several files but a logo is one, so the first is taken;
            // cancelling gives an empty path. No starting folder is passed, leaving that to the
            // dialog.
            const QStringList files = m_dialogs.open_files(parent, title, QString(), filter);
            return files.isEmpty() ? QString() : files.first();
        },
        [this](QWidget* parent, const QString& title, const QString& text) {
            m_dialogs.error(parent, title, text);
        });
    layout->addWidget(m_brand_options);
    return group;
}

QGroupBox* App::_build_making_group() {
    // How the video is made, which changes nothing of what it shows; one choice a line, so that
    // the form keeps its least width.
    auto* group = new QGroupBox(QStringLiteral("Запис"));
    group->setObjectName(QStringLiteral("making_group"));
    auto* rows = new QVBoxLayout(group);
    m_single_pass_check = new QCheckBox(QStringLiteral("Бърз запис (един проход)"));
    m_single_pass_check->setObjectName(QStringLiteral("single_pass_var"));
    rows->addWidget(m_single_pass_check);
    m_keep_work_check = new QCheckBox(QStringLiteral("Запази работните файлове"));
    m_keep_work_check->setObjectName(QStringLiteral("keep_work_var"));
    m_keep_work_check->setToolTip(
        QStringLiteral("Папката _work_… на рекламата остава в %1 и след успех; иначе се изтрива, "
                       "щом видеото е готово. След провал тя винаги остава.")
            .arg(QDir::toNativeSeparators(ad_pipeline::WORK_ROOT())));
    rows->addWidget(m_keep_work_check);
    return group;
}

void App::_build_progress(QVBoxLayout* layout) {
    // The bar's own text tells the step and the time taken; its fill tells the whole job's share.
    auto* progress_row = new QHBoxLayout;
    progress_row->addWidget(new QLabel(QStringLiteral("Ход на генерирането:")));
    m_progress_bar = new QProgressBar;
    m_progress_bar->setObjectName(QStringLiteral("progress_bar"));
    // The bar counts in thousandths. While a job runs running_permille stays below the full value,
    // so a full bar appears only when _on_done sets it after a success.
    m_progress_bar->setRange(0, FULL_PERMILLE);
    m_progress_bar->setValue(0);
    // Replaces Qt's default text, a percentage, so that the idle bar shows no words at all.
    m_progress_bar->setFormat(QString());
    m_progress_bar->setAlignment(Qt::AlignCenter);
    progress_row->addWidget(m_progress_bar, 1);
    layout->addLayout(progress_row);
    m_log_text = new LogPane(LOG_LINES);
    m_log_text->setObjectName(QStringLiteral("log_text"));
    m_log_text->setReadOnly(true);
    // After a job the finished video stands beside the log.
    m_result_panel = new ResultPanel;
    connect(m_result_panel, &ResultPanel::play_requested, this,
            [this](const QString& video) { m_dialogs.open_video(video); });
    connect(m_result_panel, &ResultPanel::folder_requested, this,
            [this](const QString& dir) { m_dialogs.open_folder(dir); });
    auto* log_row = new QHBoxLayout;
    log_row->addWidget(m_log_text, 1);
    log_row->addWidget(m_result_panel);
    layout->addLayout(log_row, 1);
}

SoundOptions* App::_make_sound_options() {
    // The music, the loudness and the voice's pace; its dialogs are the window's.
    m_sound_options = new SoundOptions(
        [this](QWidget* parent, const QString& title, const QString& filter) {
            const QStringList files = m_dialogs.open_files(parent, title, QString(), filter);
            return files.isEmpty() ? QString() : files.first();
        },
        [this](QWidget* parent, const QString& title, const QString& text) {
            m_dialogs.error(parent, title, text);
        });
    return m_sound_options;
}

// Gives the identifier stored as the row's data, not the label that is shown. prepare_job takes
// the label instead, which is why _on_generate passes currentText().
QString App::_chosen_voice() const { return m_voice_combo->currentData().toString(); }

// Whether there is a value tells if the chosen format levels the sound by default; the callers
// here look at has_value() alone. The box must have a current row, which it has from the moment
// its first item is added.
std::optional<double> App::_format_loudness() const {
    return ad_pipeline::default_loudness(ad_pipeline::FORMATS().at(m_format_combo->currentIndex()));
}

void App::_preview_changed() {
    // Counting up at once, not when the timer fires, makes a preview already under way out of date
    // from the first change, so _on_preview will not show it.
    ++m_preview_state;
    m_preview_timer.start();
}

void App::_make_preview() {
    // One preview at a time: the one being made tells when it ends, and the newest state follows.
    if (m_preview_busy) return;
    const ad_pipeline::Format& format = ad_pipeline::FORMATS().at(m_format_combo->currentIndex());
    const QStringList photos = m_photo_strip->photos();
    // Without a photo no thread is started and m_preview_busy stays false, so the next change can
    // start a preview normally. The message is still given the format's frame.
    if (photos.isEmpty()) {
        m_preview_panel->show_message(
            QStringLiteral("Тук ще се види първата снимка с куката, както ще бъдат в рекламата."),
            format.frame);
        return;
    }
    // The input holds its own values taken from the widgets here, on the window's thread; the
    // preview thread must not read the widgets, which may change while it works.
    const ad_pipeline::PreviewInput input{
        .photo = photos.first(),
        .hook = m_hook_edit->text().trimmed(),
        .format = format,
        .look = ad_pipeline::CAPTION_LOOKS().at(m_look_combo->currentIndex()),
        .logo = m_brand_options->logo(),
        .logo_corner = m_brand_options->corner()};
    // Set before the thread starts and cleared in _on_preview, so every started preview has to
    // report back exactly once, failures included; otherwise no further preview would be made. The
    // state captured below is the one this input was taken from.
    m_preview_busy = true;
    start_preview_thread(m_preview, input, this,
                         [this, state = m_preview_state](const PreviewResult& result) {
                             _on_preview(state, result.frame, result.failure);
                         });
}

void App::_on_preview(int state, const QImage& frame, const QString& failure) {
    m_preview_busy = false;
    // For example, a preview started at state 3 ends after typing has moved the counter to 4, and
    // is dropped. If the pause is still running, its end will make the new one. If it ended during
    // the work, _make_preview returned at once because of the busy flag, so the new preview has to
    // be started from here.
    if (state != m_preview_state) {
        // The form changed meanwhile: this preview is not shown, and the newest state's is made
        // as soon as its changes have paused.
        if (!m_preview_timer.isActive()) _make_preview();
        return;
    }
    // Reading the format from the box again gives the one the preview was made for: a change of
    // format would have moved the counter on and ended in the branch above.
    const ad_pipeline::Format& format = ad_pipeline::FORMATS().at(m_format_combo->currentIndex());
    if (frame.isNull()) {
        m_preview_panel->show_message(failure, format.frame);
        return;
    }
    QList<QRect> covered;
    for (const ad_pipeline::CoveredArea& area : format.covered) covered << area.area;
    m_preview_panel->show_frame(frame, covered);
}

void App::_restore_choices() {
    const QSettings settings;
    // findData gives -1 for an identifier that is not in the list, and the preselected first voice
    // then stays.
    if (const int voice = m_voice_combo->findData(settings.value(VOICE_KEY).toString()); voice >= 0)
        m_voice_combo->setCurrentIndex(voice);
    // A file that is gone since leaves no music.
    const QString music = settings.value(MUSIC_KEY).toString();
    // "true" and "synthesised" both choose the built-in bed, "file" needs a path that still
    // exists, and everything else, such as "none", "false" or no entry, leaves the options as they
    // were made. Existence is all that is checked here; _on_generate examines the file itself
    // before a job.
    if (music == QStringLiteral("true") || music == MUSIC_NAMES[1])
        m_sound_options->set_music(SoundOptions::Music::Synthesised);
    else if (music == MUSIC_NAMES[2] &&
             QFileInfo::exists(settings.value(MUSIC_FILE_KEY).toString()))
        m_sound_options->set_music(SoundOptions::Music::File,
                                   settings.value(MUSIC_FILE_KEY).toString());
    m_sound_options->set_pace(settings.value(PACE_KEY, 0).toInt());
    m_offline_check->setChecked(settings.value(OFFLINE_FALLBACK_KEY, true).toBool());
    m_single_pass_check->setChecked(settings.value(SINGLE_PASS_KEY, false).toBool());
    m_keep_work_check->setChecked(settings.value(KEEP_WORK_KEY, false).toBool());
    m_cache_check->setChecked(settings.value(USE_CACHE_KEY, true).toBool());
    // Choices are kept by name, so a list may be reordered without changing what the user chose. A
    // name found nowhere, including the empty one of a first run, leaves the first row selected.
    const QString captions = settings.value(CAPTIONS_KEY).toString();
    for (qsizetype i = 0; i < CAPTION_STYLES().size(); ++i) {
        if (CAPTION_STYLES().at(i).name == captions)
            m_captions_combo->setCurrentIndex(static_cast<int>(i));
    }
    // A user who has never chosen a format starts with the one made for the feeds.
    const QString format_name =
        settings.value(FORMAT_KEY, ad_pipeline::default_format().name).toString();
    // The position in format_names() is used as the row in the box, so both must be in the order
    // of FORMATS(). An unknown name gives -1 and changes nothing.
    const qsizetype format = ad_pipeline::format_names().indexOf(format_name);
    if (format >= 0) m_format_combo->setCurrentIndex(static_cast<int>(format));
    // Comes after the format, because without a stored value the default depends on the format now
    // selected. It also comes before the format box is connected to the loudness below, or
    // restoring the format would overwrite a choice to leave levelling off.
    m_sound_options->set_level_loudness(
        settings.value(LOUDNESS_KEY, _format_loudness().has_value()).toBool());
    const qsizetype look = ad_pipeline::look_names().indexOf(settings.value(LOOK_KEY));
    if (look >= 0) m_look_combo->setCurrentIndex(static_cast<int>(look));
    m_brand_options->set_logo(settings.value(LOGO_KEY).toString());
    // A missing or unknown corner name falls back to the first corner in the list.
    m_brand_options->set_corner(
        ad_pipeline::find_logo_corner(settings.value(LOGO_CORNER_KEY).toString())
            .value_or(ad_pipeline::LOGO_CORNERS().first().corner));
    m_brand_options->set_end_card_seconds(settings.value(END_CARD_KEY, 0).toInt());
    // Only now, so that restoring writes nothing back.
    connect(m_voice_combo, &QComboBox::currentIndexChanged, this, &App::_remember_choices);
    connect(m_sound_options, &SoundOptions::changed, this, &App::_remember_choices);
    connect(m_brand_options, &BrandOptions::changed, this, &App::_remember_choices);
    // A platform's format levels the sound unless the user turns it off.
    connect(m_format_combo, &QComboBox::currentIndexChanged, this,
            [this] { m_sound_options->set_level_loudness(_format_loudness().has_value()); });
    connect(m_offline_check, &QCheckBox::toggled, this, &App::_remember_choices);
    connect(m_single_pass_check, &QCheckBox::toggled, this, &App::_remember_choices);
    connect(m_keep_work_check, &QCheckBox::toggled, this, &App::_remember_choices);
    connect(m_cache_check, &QCheckBox::toggled, this, &App::_remember_choices);
    connect(m_captions_combo, &QComboBox::currentIndexChanged, this, &App::_remember_choices);
    // Qt calls slots in the order they were connected, so the lambda above has already set the
    // loudness for the new format when this saves the choices.
    connect(m_format_combo, &QComboBox::currentIndexChanged, this, &App::_remember_choices);
    connect(m_look_combo, &QComboBox::currentIndexChanged, this, &App::_remember_choices);
}

// Any single change writes the whole set again, so a new choice needs a line here, one in
// _restore_choices and a connection at its end.
void App::_remember_choices() {
    QSettings settings;
    settings.setValue(VOICE_KEY, _chosen_voice());
    // The enum's value is the index, so Synthesised must be 1 to be kept as "synthesised", which
    // _restore_choices reads back as MUSIC_NAMES[1].
    settings.setValue(MUSIC_KEY, MUSIC_NAMES[static_cast<int>(m_sound_options->music())]);
    // With other music the earlier path stays in the settings untouched; it does no harm there,
    // since restoring looks at it only when the music is kept as "file".
    if (m_sound_options->music() == SoundOptions::Music::File)
        settings.setValue(MUSIC_FILE_KEY, m_sound_options->music_file());
    settings.setValue(LOUDNESS_KEY, m_sound_options->level_loudness());
    settings.setValue(PACE_KEY, m_sound_options->pace());
    settings.setValue(OFFLINE_FALLBACK_KEY, m_offline_check->isChecked());
    settings.setValue(SINGLE_PASS_KEY, m_single_pass_check->isChecked());
    settings.setValue(KEEP_WORK_KEY, m_keep_work_check->isChecked());
    settings.setValue(USE_CACHE_KEY, m_cache_check->isChecked());
    settings.setValue(CAPTIONS_KEY, CAPTION_STYLES().at(m_captions_combo->currentIndex()).name);
    settings.setValue(FORMAT_KEY, ad_pipeline::FORMATS().at(m_format_combo->currentIndex()).name);
    settings.setValue(LOOK_KEY, ad_pipeline::CAPTION_LOOKS().at(m_look_combo->currentIndex()).name);
    settings.setValue(LOGO_KEY, m_brand_options->logo());
    settings.setValue(LOGO_CORNER_KEY, ad_pipeline::logo_corner_name(m_brand_options->corner()));
    settings.setValue(END_CARD_KEY, m_brand_options->end_card_seconds());
}

void App::_add_images() {
    QString folder = QSettings().value(PHOTO_FOLDER_KEY).toString();
    // A remembered folder may have been deleted or sit on a drive that is not connected; the
    // dialog then opens in the user's pictures folder, as it does on the first use.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    _add_photos(
        m_dialogs.open_files(this, QStringLiteral("Избери снимки"), folder, image_filter()));
}

// Dialog, window drops and strip drops all meet here. The empty list of a cancelled dialog ends it
// before paths.first(), which needs at least one entry. The folder remembered is the first file's,
// whatever the strip then makes of the files.
void App::_add_photos(const QStringList& paths, int before) {
    if (paths.isEmpty()) return;
    QSettings().setValue(PHOTO_FOLDER_KEY, QFileInfo(paths.first()).absolutePath());
    m_photo_strip->add_photos(paths, before);
}

// The helper both accepts the event and returns the files; on entering just the accepting matters,
// and the files are taken when they are dropped.
void App::dragEnterEvent(QDragEnterEvent* event) { accept_dropped_files(event); }

void App::dropEvent(QDropEvent* event) { _add_photos(accept_dropped_files(event)); }

void App::_clear_images() { m_photo_strip->clear(); }

void App::_refresh_images_label() {
    const QStringList images = m_photo_strip->photos();
    if (images.isEmpty()) {
        m_images_label->setText(QStringLiteral("Няма избрани снимки."));
        return;
    }
    QStringList names;
    for (const QString& path : images) names << QFileInfo(path).fileName();
    // Two photos read "2 снимки: a.jpg, b.jpg". The names go in last on purpose: each arg() call
    // searches the text it is given for place markers, so a file name containing "%1" put in
    // earlier could be filled by a later call.
    m_images_label->setText(
        QStringLiteral("%1 снимки: %2").arg(images.size()).arg(names.join(QStringLiteral(", "))));
}

void App::_on_generate() {
    const JobText text = read_input(m_hook_edit->text(), m_bullets_text->toPlainText(),
                                    m_cta_edit->text(), m_link_edit->text());
    const QStringList images = m_photo_strip->photos();
    // Checked before anything is created, so refused input leaves no job folder behind. Only the
    // first problem is shown; the user meets the next one on the following attempt.
    if (const std::optional<InputError> error = check_input(text, images.size())) {
        m_dialogs.error(this, error->title, error->text);
        return;
    }
    ad_pipeline::RenderOptions options;
    options.offline_fallback = m_offline_check->isChecked();
    options.single_pass = m_single_pass_check->isChecked();
    options.keep_work = m_keep_work_check->isChecked();
    options.captions = CAPTION_STYLES().at(m_captions_combo->currentIndex()).style;
    options.format = ad_pipeline::FORMATS().at(m_format_combo->currentIndex());
    options.look = ad_pipeline::CAPTION_LOOKS().at(m_look_combo->currentIndex());
    // With the box unticked the cache's folder is left at the value RenderOptions gives it.
    if (m_cache_check->isChecked()) options.cache.folder = ad_pipeline::CACHE_DIR();
    // Declared outside the try block so that _run can stand after it: the handler below is for
    // errors in preparing the job, not for those of starting it.
    std::optional<Job> prepared;
    try {
        // A music file gone or spoilt since it was chosen is refused as when it was chosen.
        const QString music_file = m_sound_options->music_file();
        // An empty path means no music file and skips the check. It is made before prepare_job,
        // which creates the job's folder, so a refused file leaves none behind.
        if (const std::optional<QString> problem =
                music_file.isEmpty() ? std::nullopt : ad_pipeline::music_file_problem(music_file)) {
            m_dialogs.error(this, QStringLiteral("Неподходящ файл"), *problem);
            return;
        }
        prepared = prepare_job(text, images, m_voice_combo->currentText(),
                               m_sound_options->music() == SoundOptions::Music::Synthesised,
                               QDateTime::currentDateTime(), options);
        // prepare_job takes just the texts, photos, voice and synthesised music; the advert's
        // other parts are filled in here and must be complete before _run hands the job over.
        prepared->advert.music_file = music_file;
        prepared->advert.loudness = m_sound_options->loudness();
        prepared->advert.pace = m_sound_options->pace();
        prepared->advert.logo = m_brand_options->logo();
        prepared->advert.logo_corner = m_brand_options->corner();
        prepared->advert.end_card_seconds = m_brand_options->end_card_seconds();
    } catch (const std::exception& error) {
        // Trying again goes through the whole form once more, since no job exists yet; changes the
        // user makes meanwhile therefore count. A retry after a failed job reuses that job
        // instead.
        _refuse_start(error, [this] { _on_generate(); });
        return;
    }
    _run(std::move(*prepared));
}

void App::_retry(Job job) {
    // The same advert in a job folder of its own, its video named after it as the window names
    // every video.
    try {
        // A failed job's folder stays on disk, so the new attempt takes a key and folder of its
        // own and leaves the earlier files to be looked at. The rest of the job is kept as it was,
        // whatever the form says now.
        job.options.work_key =
            ad_pipeline::reserve_work_key(make_work_key(QDateTime::currentDateTime()));
    } catch (const std::exception& error) {
        _refuse_start(error, [this, job] { _retry(job); });
        return;
    }
    // Must follow the reservation, which may alter the key: if the folder for
    // video_20250131_142501 exists, the key becomes video_20250131_142501_2 and the video has to
    // be named after that.
    job.out_path = output_path(job.options.work_key);
    _run(std::move(job));
}

void App::_refuse_start(const std::exception& error, std::function<void()> again) {
    // A job folder that cannot be made ends the job before it starts, as the engine would.
    m_log_text->clear();
    // what() returns plain bytes, read here as UTF-8 so that Bulgarian text in the message comes
    // out right.
    _append_log(QStringLiteral("\nГРЕШКА: %1\n").arg(QString::fromUtf8(error.what())));
    _show_failure(std::move(again));
}

void App::_run(Job job) {
    // The disabled button is what keeps a second job from being started by a click while one runs;
    // _on_done enables it again for success and failure alike.
    m_generate_btn->setEnabled(false);
    m_generate_btn->setText(GENERATING_TEXT);
    m_log_text->clear();
    m_result_panel->hide();
    m_progress_bar->setValue(0);
    // Cleared so that the new job does not begin with the last step of the one before; until the
    // first progress arrives the bar shows the time alone.
    m_step_text.clear();
    m_job_clock.start();
    _start_job(std::move(job));
    // Shows the time at once instead of after the next tick. It has to come after _start_job,
    // because without m_job_running set it would return without doing anything.
    _poll_progress();
}

void App::_start_job(Job job) {
    // The flag is raised before the thread exists, and lowered in _on_done on the window's side.
    // The worker writes to the queue and the slot while the timer reads them; _on_done changes
    // widgets, so it must run on the window's thread.
    m_job_running = true;
    start_job_thread(m_render, std::move(job), m_log_queue, m_progress_slot, this,
                     [this](const JobOutcome& outcome) { _on_done(outcome); });
}

void App::_poll_log() {
    for (const std::string& piece : m_log_queue->take_all())
        _append_log(QString::fromStdString(piece));
}

void App::_poll_progress() {
    // Keeps the clock's text from running on after the job: the timer still fires, but the bar
    // stays as _on_done left it.
    if (!m_job_running) return;
    // Nothing new in the slot leaves the fill and the step as they are, and just the time below
    // moves on.
    if (const std::optional<ad_pipeline::Progress> progress = m_progress_slot->take()) {
        m_progress_bar->setValue(running_permille(progress->overall));
        m_step_text = step_text(*progress);
    }
    // The format is a template in which Qt replaces %p, %v and %m. The percent sign in "Финален
    // запис 40 % · 0:17" is followed by a space, so it is shown as it stands; a step's words must
    // not contain one of those markers.
    m_progress_bar->setFormat(
        bar_text(m_step_text, std::chrono::milliseconds(m_job_clock.elapsed())));
}

void App::_append_log(const QString& text) {
    // The pane stays read-only throughout: that only keeps the user from typing into it.
    m_log_text->moveCursor(QTextCursor::End);
    // Inserts at the cursor, which the user may have moved by clicking, hence the move to the end
    // first. appendPlainText would start a new paragraph for every piece, while here the pieces
    // bring their own line breaks.
    m_log_text->insertPlainText(text);
    // To the very end: the cursor's line alone can leave the last one half hidden.
    QScrollBar* bar = m_log_text->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void App::_on_done(const JobOutcome& outcome) {
    // The job's last pieces were queued before it finished; show them before the outcome. A
    // failed job's bar stays where the job stopped.
    _poll_log();
    // Has to run while m_job_running is still true, or the last progress would be left in the slot
    // and a failed job's bar would stop short of where the job really got to.
    _poll_progress();
    m_job_running = false;
    m_generate_btn->setEnabled(true);
    m_generate_btn->setText(GENERATE_TEXT);
    const Job& job = outcome.job;
    const QString& out_path = job.out_path;
    // Success needs both the engine's word and the file on disk; if the video is not there, the
    // job is treated as failed and a retry is offered.
    if (outcome.ok && QFileInfo(out_path).isFile()) {
        m_progress_bar->setValue(FULL_PERMILLE);
        m_progress_bar->setFormat(
            bar_text(done_text(), std::chrono::milliseconds(m_job_clock.elapsed())));
        m_result_panel->show_video(out_path, outcome.first_frame, job.options.format.frame);
        // A voice other than the chosen one never goes unmentioned.
        QString voice = QStringLiteral("Глас: ") + voice_label(outcome.spoken_voice);
        if (outcome.spoken_voice != job.advert.voice)
            voice += QStringLiteral(" (гласовата услуга беше недостъпна)");
        // The three texts are given to one arg() call, which fills the places in a single pass, so
        // a path containing "%2" is not filled in turn.
        const QString question =
            QStringLiteral("Видеото е готово:\n%1\n%2%3\n\nДа отворя ли папката?")
                .arg(QDir::toNativeSeparators(out_path), voice,
                     missing_photos_line(outcome.missing_photos));
        if (m_dialogs.ask_yes_no(this, QStringLiteral("Готово!"), question))
            m_dialogs.open_folder(QFileInfo(out_path).absolutePath());
        return;
    }
    // The lambda keeps a copy of the job, so the retry renders the same texts, photos and options
    // even if the form has been changed since.
    _show_failure([this, job] { _retry(job); });
}

void App::_show_failure(const std::function<void()>& again) {
    // Declining leaves the log and the bar as they are, so the user can still read what went
    // wrong. Accepting runs the given function before this method returns.
    if (m_dialogs.ask_retry(
            this, QStringLiteral("Провал"),
            QStringLiteral(
                "Генерирането се провали. Виж съобщенията в прозореца по-долу за подробности.")))
        again();
}

// Meant for the end of the program: with no job running it returns and the normal exit goes on,
// otherwise it does not return and the process ends with `status`.
void end_if_job_running(const App& app, int status) {
    if (!app.job_running()) return;
    // The worker is still inside the engine, whose objects static destructors would tear down under
    // it, so none of them run. The tools the job started end with the process (the tool layer has
    // the kernel stop them), an open speech request with its connection.
    std::fflush(nullptr);
    // _Exit runs no destructors or atexit handlers and need not write out buffered output, so the
    // flush has to come before it.
    std::_Exit(status);
}

}  // namespace lumerio
