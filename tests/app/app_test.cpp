/*
 * Drives the advert window through its own widgets and checks what it shows, what it hands to the
 * engine and what it remembers. The fixture builds the window with dialogs that record instead of
 * blocking and with a render function that is either a recording fake or the real engine talking
 * to a local voice service. A test fills the form, presses the button, lets the event loop turn
 * until the job is over, then reads the recorded calls, the dialogs and the log. The render runs
 * on a worker thread, so the record of calls is guarded by a mutex, and gates hold a render or a
 * preview at a known point. Gates must be open before the end of a job is awaited, and stored
 * choices are cleared before each test.
 */
#include "window/app.h"

#include "common/program_info.h"
#include "render/render.h"
#include "speech/espeak_speech.h"
#include "steps/preview.h"
#include "support/drop_support.h"
#include "support/input_cases.h"
#include "support/standin_job.h"
#include "support/test_support.h"
#include "util/progress.h"
#include "util/settings.h"
#include "util/tools.h"
#include "window/about_dialog.h"
#include "window/photo_strip.h"
#include "window/preview_panel.h"
#include "window/result_panel.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

#ifdef __linux__
#include <csignal>
#include <sys/stat.h>
#endif

using namespace lumerio;
using test_support::ScopedBaseDir;

namespace {

// How long a test waits for real work (FFmpeg, a whole job) to reach the state it waits for: long
// enough for one busy core, short of the suite's own time limit, so that a fault still ends.
constexpr int REAL_WORK_MS = 480'000;

// The failure box is compared with this whole text, whether the engine failed, threw, or was not
// reached because the job's folder could not be made. What went wrong is expected in the log, not
// in the box.
const char* const FAILED_TEXT =
    "Генерирането се провали. Виж съобщенията в прозореца по-долу за подробности.";

// The arguments of one render call: the advert, the output path and the options.
using Call = lumerio::Job;

// A door the fake engine waits at until the test opens it.
class Gate {
public:
    // The predicate is checked under the lock before sleeping, so a gate that is already open lets
    // the caller straight through, and a spurious wake-up sends it back to sleep. There is no time
    // limit: a gate that is not opened holds its thread, and with it the job.
    void wait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }
    // The flag changes under the mutex, so a waiter that has checked it but not yet gone to sleep
    // cannot miss the notification. The gate then stays open for later callers too, until close()
    // is called.
    void open() {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Nobody is notified, since sleeping threads wait for an open gate. Threads already past the
    // gate are not affected, but one that was woken and has not yet rechecked the flag goes back
    // to sleep.
    void close() {
        const std::lock_guard lock(m_mutex);
        m_open = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex. A new gate is closed, so a render that waits at it is held without
    // further preparation.
    bool m_open = false;
};

// What the window showed through its dialogs.
struct Shown {
    QString kind;  // "error" or "question"
    QString title;
    QString text;
};

QString describe_row(QLayoutItem* item);

// The casts are tried in turn and whatever is no label, push button or check box is given by its
// object name. A check box reads "[x]" whether or not it is ticked, so this text tells the kind of
// widget and not its state; a widget with no object name gives "<>".
QString describe_widget(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QPushButton*>(widget)) return "[" + button->text() + "]";
    if (auto* check = qobject_cast<QCheckBox*>(widget)) return "[x] " + check->text();
    return "<" + widget->objectName() + ">";
}

// One row of the form as text: labels by their text, buttons in brackets, fields by their role.
QString describe_row(QLayoutItem* item) {
    // A widget ends the recursion, while a nested layout is flattened into its parent's line. The
    // row under the photos' heading, for example, becomes "[Добави снимки...] | [Изчисти списъка]
    // | [За програмата]".
    if (item->widget()) return describe_widget(item->widget());
    QStringList parts;
    if (QLayout* layout = item->layout()) {
        for (int i = 0; i < layout->count(); ++i) {
            // A spacer has neither widget nor layout and would be described as an empty string,
            // which the join would turn into a stray " | ".
            if (layout->itemAt(i)->spacerItem() == nullptr)
                parts << describe_row(layout->itemAt(i));
        }
    }
    return parts.join(" | ");
}

// State that the worker or a preview touches is held by shared pointers, which the functions given
// to the window copy, so it lasts as long as they do. The other members are used by the dialog
// fakes through `this`, so no window may outlive the fixture. Records such as `calls` and `shown`
// go on growing when a test opens several windows, unless the test clears them.
class app_window : public testing::Test {
protected:
    // Declared before `scoped`, which is built from its path. Members are destroyed in reverse
    // order, so `scoped` ends while the folder still exists.
    QTemporaryDir base;
    ScopedBaseDir scoped{base.path()};
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // Guards `calls`, which the worker appends to while the test may be reading it. Tests read
    // through recorded(), which takes the lock.
    std::shared_ptr<std::mutex> calls_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
    std::vector<Shown> shown;
    // The photo button, the logo button and the music choice all open files through the same
    // dialog, so a test must queue the paths in the order in which it triggers the openings.
    QList<QStringList> file_choices;  // what the photo dialog returns, one entry per opening
    // Two entries per opening, the title and then the filter, so the first opening is entries 0
    // and 1.
    QStringList dialog_titles_and_filters;
    QStringList dialog_folders;  // where the photo dialog started, one entry per opening
    // With the default, the question at the end of a successful job is declined and no folder is
    // opened.
    bool answer_yes = false;
    QList<bool> retry_answers;         // whether to try again, one entry per failure shown
    std::function<void()> retry_hook;  // runs as the user chooses to try again
    QStringList opened_folders;
    QStringList played_videos;
    QList<QWidget*> key_dialog_parents;
    // Taken as the fixture is built and compared at the end of the test: whatever redirects
    // std::cout during a job must have put the original buffer back by then.
    std::streambuf* const original_cout = std::cout.rdbuf();
    // Declared after the lists that the dialog fakes write to, so the window is destroyed first
    // and cannot reach a list that is already gone.
    std::unique_ptr<App> app;
    // Atomic because a preview runs off the main thread: it may be blocked at `preview_gate` while
    // the test goes on turning the event loop and reading this count.
    std::shared_ptr<std::atomic<int>> preview_runs = std::make_shared<std::atomic<int>>(0);
    // The counting window's previews wait here as they start; open unless a test closes it.
    std::shared_ptr<Gate> preview_gate = [] {
        auto gate = std::make_shared<Gate>();
        // A gate starts closed, so without this line the first preview of a counting window would
        // be held for good.
        gate->open();
        return gate;
    }();

    // Every test starts from choices never made.
    void SetUp() override { QSettings().clear(); }

    void TearDown() override {
        // No worker may outlive the test that started it.
        gate->open();
        // Both gates open before the wait below. A test that stopped early at a failed assertion
        // may have left a render or a preview held, and the wait would then last until its limit.
        preview_gate->open();
        if (app) {
            // The pointer is null when a test opened no window or had already reset it. Otherwise
            // the event loop keeps turning during the wait, which the window needs in order to
            // show the job's outcome.
            EXPECT_TRUE(QTest::qWaitFor([this] { return !app->job_running(); }, REAL_WORK_MS));
        }
        EXPECT_EQ(std::cout.rdbuf(), original_cout);
    }

    // Every fake returns at once and leaves a record, so a press of the button can run to its end
    // inside a test. The lambdas capture `this`, which ties the returned dialogs to the life of
    // the fixture.
    Dialogs fake_dialogs() {
        return {
            .error =
                [this](QWidget*, const QString& title, const QString& text) {
                    shown.push_back({"error", title, text});
                },
            .ask_retry =
                [this](QWidget*, const QString& title, const QString& text) {
                    // Recorded with the same kind as the plain error box, so a test tells a failed
                    // job from refused input by the title and the text.
                    shown.push_back({"error", title, text});
                    // With no answers left the reply is no, and the check comes first because
                    // takeFirst() needs a list that is not empty. One `true` in the list therefore
                    // gives one retry, even if the second job fails as well.
                    const bool again = !retry_answers.isEmpty() && retry_answers.takeFirst();
                    // The hook runs before the answer is returned, so whatever it repairs is in
                    // place by the time the window starts the job again.
                    if (again && retry_hook) retry_hook();
                    return again;
                },
            .ask_yes_no =
                [this](QWidget*, const QString& title, const QString& text) {
                    shown.push_back({"question", title, text});
                    return answer_yes;
                },
            .open_files =
                [this](QWidget*, const QString& title, const QString& dir, const QString& filter) {
                    dialog_titles_and_filters << title << filter;
                    dialog_folders << dir;
                    // An empty queue reads as a cancelled dialog, which is also what an explicitly
                    // queued empty list means.
                    return file_choices.isEmpty() ? QStringList() : file_choices.takeFirst();
                },
            .open_folder = [this](const QString& dir) { opened_folders << dir; },
            .open_video = [this](const QString& video) { played_videos << video; },
            .speech_key = [this](QWidget* parent) { key_dialog_parents << parent; },
        };
    }

    // A render function that records its call and then does `body`.
    RenderFn fake_render(std::function<bool(const Call&)> body) {
        // The lambda copies the shared pointers instead of capturing `this`, because it runs on
        // the worker thread. The call is recorded before `body` runs, so it counts even when the
        // body waits at a gate, fails or throws.
        return [calls = calls, mutex = calls_mutex, body](
                   const ad_pipeline::Advert& advert, const QString& out_path,
                   const ad_pipeline::RenderOptions& options) {
            const Call call{advert, out_path, options};
            {
                // The lock is held for the append alone. If it were held during `body`, a test
                // that reads the calls while the render waits at a gate would block, and could not
                // open the gate.
                const std::lock_guard lock(*mutex);
                calls->push_back(call);
            }
            // As render_ad does: the job's lines go to its observer.
            const ad_pipeline::ThreadLineSink job_lines(options.observer.line);
            // The sink made just above lives until this returns, so lines that the body writes
            // with write_progress go to this job's observer and from there to the log.
            return body(call);
        };
    }

    // Writes a small file where the video is expected: a render that succeeded.
    static bool write_video(const Call& call) {
        // The folder is made first, as opening the file would fail without it. The three bytes are
        // enough for a job to count as finished but are no video, so the result panel gets no
        // first frame from them.
        QDir().mkpath(QFileInfo(call.out_path).absolutePath());
        QFile file(call.out_path);
        return file.open(QIODevice::WriteOnly) && file.write("mp4") == 3;
    }

    // The new window is built before the assignment destroys the old one, so for a moment both
    // exist. Tests about remembered choices reset `app` first, so that the new window starts after
    // the old one is gone. Widget pointers taken from the old window dangle after this call.
    App& open_window(RenderFn render) {
        app = std::make_unique<App>(std::move(render), fake_dialogs());
        app->show();
        return *app;
    }

    // A window whose previews are the engine's, counted as they start and made once
    // `preview_gate` is open.
    App& open_counting_window() {
        // The render fails at once, as these tests look at previews alone.
        app =
            std::make_unique<App>(fake_render([](const Call&) { return false; }), fake_dialogs(),
                                  [runs = preview_runs, gate = preview_gate](
                                      const ad_pipeline::PreviewInput& input, const QString& png) {
                                      // Counted before the gate, so a preview that is held there
                                      // is already in the count. This lets a test see that a
                                      // preview has begun while it keeps it from finishing.
                                      ++*runs;
                                      gate->wait();
                                      return ad_pipeline::make_preview(input, png);
                                  });
        app->show();
        return *app;
    }

    // Waits until the previews have settled: every photo checked, no change waiting for the
    // pause and no preview being made. False when they had not within REAL_WORK_MS.
    bool wait_for_previews() {
        // All three must be idle at the same moment, because the work passes from one stage to the
        // next. While a preview is held at the gate, for example, nothing is pending any more but
        // the panel is still busy.
        return QTest::qWaitFor(
            [this] {
                return !child<PhotoStrip>("photo_strip")->checking() && !app->preview_pending() &&
                       !app->preview_busy();
            },
            REAL_WORK_MS);
    }

    // Finds the widget by type and object name in the current window. A wrong name or type is
    // reported together with the name and gives null. The pointer is good until the window is
    // reset or replaced.
    template <class T>
    T* child(const char* name) {
        T* widget = app->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Sets all four text fields, so a call without a link also empties the link field. The setters
    // send the same change signals as typing, so the window reacts to them.
    void fill(const QString& hook, const QString& bullets, const QString& cta,
              const QString& link = {}) {
        child<QLineEdit>("hook_var")->setText(hook);
        child<QPlainTextEdit>("bullets_text")->setPlainText(bullets);
        child<QLineEdit>("cta_var")->setText(cta);
        child<QLineEdit>("link_var")->setText(link);
    }

    // A small real picture in the photos folder, whatever its name says.
    QString photo(const QString& name, QColor colour = QColor(40, 120, 160)) {
        QDir().mkpath(base.filePath("снимки"));
        const QString path = base.filePath("снимки/" + name);
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(colour);
        // The format is given explicitly, so "1.jpg" holds PNG data; without it Qt would choose
        // the format by the suffix. Calling this twice with one name overwrites the file and
        // returns the same path.
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // The choice is queued before the click, because the dialog fake takes it while the click is
    // being handled. An empty list plays a cancelled dialog. The photos may still be under check
    // when this returns; wait_for_photos() waits for that.
    void add_photos(const QStringList& paths) {
        file_choices << paths;
        QTest::mouseClick(child<QPushButton>("add_images_btn"), Qt::LeftButton);
    }

    // Waits until every photo added so far has been checked.
    bool wait_for_photos() {
        // Covers the checking of the photos and not the preview that may follow it, for which
        // wait_for_previews() is needed.
        return QTest::qWaitFor([this] { return !child<PhotoStrip>("photo_strip")->checking(); },
                               20000);
    }

    // The input checks and the start of the job happen within the click. Once this returns, either
    // an error has been shown or the job is running, and tests look at both without waiting.
    void press_generate() { QTest::mouseClick(child<QPushButton>("generate_btn"), Qt::LeftButton); }

    QString log() { return child<QPlainTextEdit>("log_text")->toPlainText(); }

    // Returns at once when no job is running, so it cannot tell a finished job from one that did
    // not start. Where a second job is expected to follow the first, the test waits for the second
    // call as well.
    bool wait_for_end() {
        return QTest::qWaitFor([this] { return !app->job_running(); }, REAL_WORK_MS);
    }

    // Returns a copy made under the lock, so the caller can go through it while a worker appends
    // to the original. References into the result are bound to the copy.
    std::vector<Call> recorded() {
        const std::lock_guard lock(*calls_mutex);
        return *calls;
    }
};

// Compares the layout as lines of text, so that a row which is moved, renamed or dropped shows up
// as a readable difference. The starting values and the geometry are checked on the same window.
TEST_F(app_window, shows_the_form_rows_in_order) {
    open_window(fake_render([](const Call&) { return false; }));
    EXPECT_EQ(app->windowTitle(), "Лумерио");
    EXPECT_EQ(app->size(), QSize(720, 700));
    EXPECT_EQ(app->minimumSize(), QSize(640, 580));

    // The form, which scrolls, with the preview beside it; then the button, the progress and the
    // log.
    QStringList rows;
    // Takes the layout's items in order, which is the order on screen from top to bottom. An item
    // that is itself a layout, such as the form with the preview beside it, comes out as one line.
    for (int i = 0; i < app->layout()->count(); ++i) rows << describe_row(app->layout()->itemAt(i));
    EXPECT_EQ(rows, QStringList({"<form_scroll> | <preview_panel>", "[Генерирай видео]",
                                 "Ход на генерирането: | <progress_bar>",
                                 "<log_text> | <result_panel>"}));
    // The texts and photos first, then the choices in titled groups.
    QStringList form_rows;
    QLayout* form = child<QWidget>("form")->layout();
    for (int i = 0; i < form->count(); ++i) {
        QLayoutItem* item = form->itemAt(i);
        // Group boxes are picked out first, because describe_widget would give one as a bare
        // object name and hide the widgets inside it.
        if (auto* group = qobject_cast<QGroupBox*>(item->widget()))
            form_rows << group->title() + ": " + describe_row(group->layout());
        else if (item->spacerItem() == nullptr)
            form_rows << describe_row(item);
    }
    // In these lines "[x]" marks a check box and says nothing of its state, and "<>" is a
    // container without an object name, whose contents are not listed.
    EXPECT_EQ(form_rows,
              QStringList({
                  "1. Кука — първото изречение (грабва вниманието):",
                  "<hook_var>",
                  "2. Предимства — по едно на ред:",
                  "<bullets_text>",
                  "3. Призив за действие (какво да направи зрителят):",
                  "<cta_var>",
                  "4. Линк или телефон (показва се на екрана, по избор):",
                  "<link_var>",
                  "5. Снимки на продукта (поне 1, до 5):",
                  "[Добави снимки...] | [Изчисти списъка] | [За програмата]",
                  "Няма избрани снимки.",
                  "<photo_strip>",
                  "Вид: Надписи: | <captions_var> | Вид на надписите: | <look_var> | Формат: | "
                  "<format_var>",
                  "Звук: Глас: | <voice_var> | [Ключ за гласовата услуга…] | [x] Офлайн глас, ако "
                  "няма интернет | <> | [x] Използвай кеша",
                  "Марка: <>",
                  "Запис: [x] Бърз запис (един проход) | [x] Запази работните файлове",
              }));

    auto* voices = child<QComboBox>("voice_var");
    ASSERT_EQ(voices->count(), 3);
    EXPECT_EQ(voices->itemText(0), "Мъжки глас (Борислав)");
    EXPECT_EQ(voices->itemText(1), "Женски глас (Калина)");
    EXPECT_EQ(voices->itemText(2), "Офлайн глас (eSpeak NG, без интернет)");
    EXPECT_EQ(voices->currentIndex(), 0);
    EXPECT_FALSE(voices->isEditable());
    EXPECT_EQ(child<QComboBox>("music_var")->currentText(), "Без музика");
    auto* captions = child<QComboBox>("captions_var");
    ASSERT_EQ(captions->count(), 2);
    EXPECT_EQ(captions->itemText(0), "цял ред");
    EXPECT_EQ(captions->itemText(1), "дума по дума");
    EXPECT_EQ(captions->currentIndex(), 0);
    EXPECT_FALSE(captions->isEditable());
    auto* formats = child<QComboBox>("format_var");
    QStringList format_labels;
    for (int i = 0; i < formats->count(); ++i) format_labels << formats->itemText(i);
    EXPECT_EQ(format_labels,
              QStringList({"Стандартен (1080 × 1920)", "Вертикален за TikTok, Reels и Shorts",
                           "Лента 4:5 (Instagram, Facebook)", "Квадрат 1:1",
                           "Хоризонтален 16:9 (YouTube)"}));
    // A new user starts with the format made for the feeds.
    EXPECT_EQ(formats->currentText(), "Вертикален за TikTok, Reels и Shorts");
    EXPECT_FALSE(formats->isEditable());
    // The fallback is on unless the user says otherwise, and moot for the offline voice itself.
    auto* fallback = child<QCheckBox>("offline_fallback_var");
    EXPECT_TRUE(fallback->isChecked());
    EXPECT_TRUE(fallback->isEnabled());
    // Index 2 is the offline voice and index 1 an online one. The way back is tried too, so that a
    // switch which could merely disable the box would be noticed.
    voices->setCurrentIndex(2);
    EXPECT_FALSE(fallback->isEnabled());
    voices->setCurrentIndex(1);
    EXPECT_TRUE(fallback->isEnabled());
    EXPECT_FALSE(child<QCheckBox>("single_pass_var")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("keep_work_var")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("keep_work_var")->toolTip().contains(ad_pipeline::WORK_ROOT()));
    // The button stands alone across the window, under the form and the preview, also at the
    // least size; the about window's button ends the photos' row.
    for (const QSize size : {QSize(720, 700), QSize(640, 580)}) {
        app->resize(size);
        // The resize takes effect in the layout when events are processed; a geometry read before
        // that could belong to the previous size.
        QApplication::processEvents();
        const QRect button = child<QPushButton>("generate_btn")->geometry();
        EXPECT_EQ(button.left(), 12) << size.width();
        // QRect::right() is left + width - 1. With a margin of 12 on both sides of a 720 wide
        // window the button covers pixels 12 to 707, and 720 - 13 = 707; at 640 the right edge is
        // 627.
        EXPECT_EQ(button.right(), app->width() - 13) << size.width();
        EXPECT_GT(button.top(), child<QWidget>("form_scroll")->geometry().bottom());
        EXPECT_GT(button.top(), child<QWidget>("preview_panel")->geometry().bottom());
        const QWidget* form = child<QWidget>("form");
        // By the same arithmetic, the last pixel column inside the form is its width - 1, so the
        // about button ends flush with the form's right edge.
        EXPECT_EQ(child<QPushButton>("about_btn")->geometry().right(), form->width() - 1);
    }
    app->resize(720, 700);
    QApplication::processEvents();
    auto* key_button = child<QPushButton>("speech_key_btn");
    QTest::mouseClick(key_button, Qt::LeftButton);
    // The click must have reached the key dialog once, with the window itself as its parent.
    EXPECT_EQ(key_dialog_parents, QList<QWidget*>{app.get()});
    EXPECT_TRUE(child<QPlainTextEdit>("log_text")->isReadOnly());
    // The benefits field keeps its four lines; once the form is whole, the log takes the height
    // the window gives.
    app->resize(720, 1300);
    QTest::qWait(0);
    // The two heights are taken in a tall window and compared after it grows by another 200
    // pixels. If the benefits field took part of the gain its height would change, so the
    // comparison shows where the room goes.
    const int bullets_height = child<QPlainTextEdit>("bullets_text")->height();
    const int log_height = child<QPlainTextEdit>("log_text")->height();
    app->resize(720, 1500);
    QTest::qWait(0);
    EXPECT_EQ(child<QPlainTextEdit>("bullets_text")->height(), bullets_height);
    EXPECT_GT(child<QPlainTextEdit>("log_text")->height(), log_height);
}

TEST_F(app_window, the_tab_key_follows_the_reading_order) {
    open_window(fake_render([](const Call&) { return false; }));
    auto* looks = child<QComboBox>("look_var");
    QStringList looks_offered;
    for (int i = 0; i < looks->count(); ++i) looks_offered << looks->itemText(i);
    // The order matters beyond this test, since others choose a look by its index. Index 2, "С
    // фон", is the one the engine calls "box".
    EXPECT_EQ(looks_offered, QStringList({"Класически", "Едър", "С фон", "Семпъл"}));
    EXPECT_EQ(looks->currentIndex(), 0);

    QStringList order;
    QWidget* start = child<QWidget>("hook_var");
    // Qt's focus chain is a ring, so the walk starts at the hook field and ends when it comes
    // round again. The exit check follows the step to the next widget, which lets the first widget
    // be listed before it is used as the stopping mark.
    for (QWidget* widget = start;;) {
        // Keeps visible widgets that the Tab key can stop at and that have a name of their own.
        // Names beginning with "qt_" belong to parts that Qt makes itself, such as the line edit
        // inside a spin box. Whether a widget is enabled is not asked, so the logo's remove button
        // is listed although there is no logo yet.
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() &&
            !widget->objectName().isEmpty() && !widget->objectName().startsWith("qt_"))
            order << widget->objectName();
        widget = widget->nextInFocusChain();
        if (widget == start) break;
    }
    EXPECT_EQ(order, QStringList({"hook_var",
                                  "bullets_text",
                                  "cta_var",
                                  "link_var",
                                  "add_images_btn",
                                  "clear_images_btn",
                                  "about_btn",
                                  "captions_var",
                                  "look_var",
                                  "format_var",
                                  "voice_var",
                                  "speech_key_btn",
                                  "offline_fallback_var",
                                  "music_var",
                                  "loudness_var",
                                  "pace_var",
                                  "use_cache_var",
                                  "logo_btn",
                                  "logo_remove_btn",
                                  "logo_corner_var",
                                  "end_card_var",
                                  "end_card_seconds",
                                  "single_pass_var",
                                  "keep_work_var",
                                  "zones_var",
                                  "generate_btn",
                                  "log_text"}));
}

// What the preview shows for `input`, made directly by the engine.
QImage engine_preview(const ad_pipeline::PreviewInput& input) {
    // Goes round the window and asks the engine directly, so the expected frame follows the engine
    // and no stored picture is needed. The image is read into memory before the temporary folder
    // is deleted on return.
    QTemporaryDir dir;
    const test_support::CoutCapture quiet;
    EXPECT_TRUE(ad_pipeline::make_preview(input, dir.filePath("preview.png")));
    return QImage(dir.filePath("preview.png"));
}

TEST_F(app_window, the_hook_the_format_the_look_and_the_logo_each_give_one_new_preview) {
    open_counting_window();
    auto* preview = child<PreviewPanel>("preview_panel");
    // With no photo there is nothing to draw, so the panel has to show a message in the frame's
    // place.
    EXPECT_TRUE(preview->frame().isNull());
    EXPECT_FALSE(preview->message().isEmpty());
    add_photos({photo("1.jpg", QColor(200, 60, 40))});
    ASSERT_TRUE(wait_for_previews());
    ASSERT_EQ(*preview_runs, 1);
    ASSERT_EQ(preview->frame().size(), QSize(1080, 1920));

    // The changes pile up, and the comparison after the loop depends on all five being in force
    // together. Index 3 of the formats is the square, index 2 of the looks is "box", and index 3
    // of the corners is the bottom right.
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"hook", [this] { child<QLineEdit>("hook_var")->setText("Нова кука!"); }},
        {"format", [this] { child<QComboBox>("format_var")->setCurrentIndex(3); }},
        {"look", [this] { child<QComboBox>("look_var")->setCurrentIndex(2); }},
        {"logo",
         [this] {
             file_choices << QStringList{photo("лого.png", QColor(250, 220, 0))};
             child<QPushButton>("logo_btn")->click();
         }},
        {"logo's corner", [this] { child<QComboBox>("logo_corner_var")->setCurrentIndex(3); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        // The count must rise by exactly one, which catches both a change that is ignored and one
        // that makes the engine work twice. The comparison with the frame kept from before shows
        // that the new preview also reached the screen.
        const int before = *preview_runs;
        const QImage shown = preview->frame();
        change();
        ASSERT_TRUE(wait_for_previews());
        EXPECT_EQ(*preview_runs, before + 1);
        EXPECT_NE(preview->frame(), shown);
    }
    // What it shows is the engine's frame of the form as it is.
    EXPECT_EQ(preview->frame(),
              engine_preview({.photo = base.filePath("снимки/1.jpg"),
                              .hook = "Нова кука!",
                              .format = *ad_pipeline::find_format("square"),
                              .look = *ad_pipeline::find_look("box"),
                              .logo = base.filePath("снимки/лого.png"),
                              .logo_corner = ad_pipeline::LogoCorner::BottomRight}));
}

TEST_F(app_window, quick_changes_make_at_most_two_previews_and_end_with_the_last) {
    open_counting_window();
    add_photos({photo("1.jpg", QColor(40, 160, 60))});
    ASSERT_TRUE(wait_for_previews());
    // Adding the photo has already made a preview, so the bursts below are counted from here.
    const int before = *preview_runs;
    // Letters typed with no turn of the event loop between them, so that however slow the machine
    // no pause the preview waits for falls inside a burst.
    const auto type = [this](std::initializer_list<const char*> hooks) {
        for (const char* hook : hooks) child<QLineEdit>("hook_var")->setText(hook);
    };
    // A burst starts no preview at once but waits for its pause, then makes one, held here while
    // it is made.
    preview_gate->close();
    type({"К", "Ку"});
    EXPECT_TRUE(app->preview_pending());
    EXPECT_FALSE(app->preview_busy());
    // The count rises when the preview starts, ahead of the closed gate, so this returns while the
    // preview is certain to be unfinished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return *preview_runs == before + 1; }, 20000));
    // The second burst comes, and its pause passes, while that one is being made: it is not
    // shown once made, and one more follows it, of the last text.
    type({"Кук", "Кука", "Кука!"});
    // Nothing pending means that the pause after the second burst has run out. Had the gate opened
    // sooner, the first preview might have ended before that pause, and the case of a change
    // arriving during a preview would not be tested.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->preview_pending(); }, 20000));
    preview_gate->open();
    ASSERT_TRUE(wait_for_previews());
    // Five texts were set in two bursts, and two previews are expected: one per burst, not one per
    // text.
    EXPECT_EQ(*preview_runs - before, 2);
    EXPECT_EQ(child<PreviewPanel>("preview_panel")->frame(),
              engine_preview({.photo = base.filePath("снимки/1.jpg"),
                              .hook = "Кука!",
                              .format = ad_pipeline::default_format()}));
}

TEST_F(app_window, an_unreadable_photo_says_so_in_the_previews_place_and_blocks_nothing) {
    open_window(fake_render([](const Call& call) { return write_video(call); }));
    const QString spoilt = photo("1.jpg");
    add_photos({spoilt});
    ASSERT_TRUE(wait_for_photos());
    // The file is spoilt after its check has passed. Spoilt earlier, it would be refused as it was
    // added and would not reach the preview at all.
    test_support::write_bytes(spoilt, "Вече не е снимка.");
    fill("Кука", "Бързо", "Купи");
    auto* preview = child<PreviewPanel>("preview_panel");
    // Other messages may stand in the panel before this one, so the wait looks for its first word
    // and the full text is compared afterwards.
    ASSERT_TRUE(
        QTest::qWaitFor([preview] { return preview->message().startsWith("Снимката"); }, 20000));
    EXPECT_EQ(preview->message(),
              "Снимката „1.jpg“ не може да се прочете. Провери файла или я махни.");
    EXPECT_TRUE(preview->frame().isNull());
    // The form goes on working.
    EXPECT_TRUE(child<QPushButton>("generate_btn")->isEnabled());
    press_generate();
    ASSERT_TRUE(wait_for_end());
    EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(app_window, a_logo_gone_or_spoilt_since_it_was_chosen_is_named_in_the_previews_place) {
    open_counting_window();
    auto* preview = child<PreviewPanel>("preview_panel");
    add_photos({photo("1.jpg")});
    const QString logo = photo("лого.png", QColor(250, 220, 0));
    // The good bytes are kept so that the logo can be put back after each case. Half of them also
    // serve as the truncated picture.
    const QByteArray bytes = test_support::read_file(logo);
    const QString unreadable = "не е лого, което програмата може да прочете";
    const std::vector<std::tuple<const char*, std::function<void()>, QString>> cases{
        {"renamed", [&] { ASSERT_TRUE(QFile::rename(logo, logo + ".стар")); }, "не съществува"},
        {"no picture", [&] { test_support::write_bytes(logo, "Вече не е картина."); }, unreadable},
        // Its header still tells its size: FFmpeg failed on it, and the photo was blamed.
        {"cut short", [&] { test_support::write_bytes(logo, bytes.left(bytes.size() / 2)); },
         unreadable},
    };
    int hooks = 0;
    for (const auto& [name, spoil, why] : cases) {
        SCOPED_TRACE(name);
        // Each round first chooses the intact logo and waits for a frame. The failure that follows
        // is then known to come from the damage done afterwards and not from the choice itself.
        file_choices << QStringList{logo};
        child<QPushButton>("logo_btn")->click();
        ASSERT_TRUE(wait_for_previews());
        ASSERT_FALSE(preview->frame().isNull()) << preview->message().toStdString();
        spoil();
        // The number makes the hook different in each round. A line edit set to the text it
        // already holds reports no change, and no new preview would be asked for.
        child<QLineEdit>("hook_var")->setText(QString("Кука %1").arg(++hooks));
        ASSERT_TRUE(wait_for_previews());
        EXPECT_EQ(preview->message(), "Логото „лого.png“ не може да се използва: файлът " + why +
                                          ". Избери друго или го махни.");
        EXPECT_TRUE(preview->frame().isNull());
        // In the first case the file has been renamed and there is nothing to remove, which is
        // harmless because the result is ignored. After the rewrite the next round can choose the
        // same path again.
        QFile::remove(logo);
        test_support::write_bytes(logo, bytes);
    }
}

TEST_F(app_window, the_about_window_names_the_version_the_licences_and_the_ffmpeg_found) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-version"});
    ASSERT_TRUE(ffmpeg.waitForFinished(30000));
    // What the window should say is taken from the FFmpeg installed on this machine, read by the
    // program's own parser. The test therefore fits whichever build is found on the search path.
    const std::optional<Component> expected =
        ffmpeg_component(QString::fromLocal8Bit(ffmpeg.readAllStandardOutput()));
    ASSERT_TRUE(expected.has_value());

    open_window(fake_render([](const Call&) { return false; }));
    QTest::mouseClick(child<QPushButton>("about_btn"), Qt::LeftButton);
    auto* about = app->findChild<AboutDialog*>();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->windowTitle(), "За програмата");
    const auto label = [about](const char* name) {
        // A label that is absent gives a text with its name in it, so the comparison fails with a
        // readable message instead of following a null pointer.
        auto* found = about->findChild<QLabel*>(name);
        return found ? found->text() : QString("<няма %1>").arg(name);
    };
    EXPECT_EQ(label("about_version"), QString("Лумерио ") + LUMERIO_VERSION);
    EXPECT_TRUE(label("about_licence")
                    .contains("GNU GPL, версия 3 или по-нова</a> "
                              "(GPL-3.0-or-later)"));
    // The component rows are not looked up by name; it is enough that each component's name and
    // licence appear as the whole text of some label.
    QStringList texts;
    for (const QLabel* shown : about->findChildren<QLabel*>()) texts << shown->text();
    for (const Component& component : linked_components()) {
        EXPECT_TRUE(texts.contains(component.name)) << component.name.toStdString();
        EXPECT_TRUE(texts.contains(component.licence)) << component.licence.toStdString();
    }
    EXPECT_TRUE(texts.contains(QString("eSpeak NG ") + ad_pipeline::offline_voice_version()));

    // FFmpeg's row tells what the tool itself answered, and where it was found.
    ASSERT_TRUE(QTest::qWaitFor([about] { return about->ffmpeg_known(); }, 30000));
    EXPECT_EQ(label("ffmpeg_name"), expected->name);
    EXPECT_EQ(label("ffmpeg_licence"), expected->licence);
    EXPECT_TRUE(label("ffmpeg_use").endsWith(QStandardPaths::findExecutable("ffmpeg")))
        << label("ffmpeg_use").toStdString();

    // A second press raises the same window.
    QTest::mouseClick(child<QPushButton>("about_btn"), Qt::LeftButton);
    // A second dialog would be found as a second child of the window, so the count tells whether
    // the first one was used again.
    EXPECT_EQ(app->findChildren<AboutDialog*>().size(), 1);
    about->close();
}

TEST_F(app_window, the_about_window_says_when_ffmpeg_does_not_answer_as_ffmpeg) {
    // A program beside ours that only pretends to be FFmpeg.
    test_support::write_script(base.filePath("bin"), "ffmpeg", "echo 'not a video tool'");
    // Called with the test's folder after the script has been written, so that the program's own
    // bin folder supplies ffmpeg. The path expected in the text below is that script and not the
    // tool on the search path.
    ad_pipeline::init_settings(base.path());
    open_window(fake_render([](const Call&) { return false; }));
    QTest::mouseClick(child<QPushButton>("about_btn"), Qt::LeftButton);
    auto* about = app->findChild<AboutDialog*>();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([about] { return about->ffmpeg_known(); }, 30000));
    EXPECT_EQ(about->findChild<QLabel*>("ffmpeg_name")->text(), "FFmpeg");
    // A program that runs but does not answer like FFmpeg gets the same text as one that is not
    // found. The path is named so that the user can see which file was tried.
    EXPECT_EQ(about->findChild<QLabel*>("ffmpeg_use")->text(),
              "картината и звукът; не е намерен или не отговаря: " + base.filePath("bin/ffmpeg"));
    EXPECT_EQ(about->findChild<QLabel*>("ffmpeg_licence")->text(), "—");
    about->close();
}

TEST_F(app_window, each_check_in_order_shows_only_its_own_message) {
    for (const input_cases::InputCase& c : input_cases::BAD_INPUT) {
        SCOPED_TRACE(c.name);
        shown.clear();
        // This render would report success, so bad input that slipped past the checks would leave
        // a recorded call. The empty record after the loop covers all the cases at once.
        open_window(fake_render([](const Call&) { return true; }));
        fill(c.hook, c.bullets, c.cta, c.link);
        // Gives the same path `photos` times, which is enough because the checks here depend on
        // the number of photos. With a count of zero the dialog is not opened at all.
        if (c.photos > 0) add_photos(QStringList(c.photos, photo("a.jpg")));
        press_generate();
        // One box shows that the first check to fail ended the press: input that breaks several
        // rules still gives one message.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].kind, "error");
        EXPECT_EQ(shown[0].title, c.title);
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_FALSE(app->job_running());
        EXPECT_TRUE(child<QPushButton>("generate_btn")->isEnabled());
        EXPECT_EQ(child<QPushButton>("generate_btn")->text(), "Генерирай видео");
    }
    EXPECT_TRUE(recorded().empty());
}

TEST_F(app_window, photo_label_counts_and_names_the_photos) {
    open_window(fake_render([](const Call&) { return false; }));
    auto* label = child<QLabel>("images_label");
    EXPECT_EQ(label->text(), "Няма избрани снимки.");

    add_photos({photo("ябълка 1.jpg"), photo("b.PNG"), photo("\"c\".webp")});
    EXPECT_EQ(label->text(), "3 снимки: ябълка 1.jpg, b.PNG, \"c\".webp");
    // A cancelled dialog must leave the list as it was, not empty it.
    add_photos({});  // cancelled
    EXPECT_EQ(label->text(), "3 снимки: ябълка 1.jpg, b.PNG, \"c\".webp");
    add_photos({photo("d.jpeg"), photo("b.PNG")});
    // Paths are not made unique. The second "b.PNG" is the same file as the first, yet it is
    // counted and named again, which gives five.
    EXPECT_EQ(label->text(), "5 снимки: ябълка 1.jpg, b.PNG, \"c\".webp, d.jpeg, b.PNG");
    EXPECT_EQ(
        dialog_titles_and_filters.mid(0, 2),
        QStringList({"Избери снимки", "Снимки (*.jpg *.jpeg *.png *.webp);;Всички файлове (*.*)"}));

    QTest::mouseClick(child<QPushButton>("clear_images_btn"), Qt::LeftButton);
    EXPECT_EQ(label->text(), "Няма избрани снимки.");
}

TEST_F(app_window, job_gets_the_trimmed_input_and_its_own_photo_list) {
    struct Case {
        const char* name;
        const char* link;
        const char* trimmed_link;
        bool offline_fallback;
        bool single_pass;
        int captions_index;
        ad_pipeline::CaptionStyle captions;
        int format_index;
        const char* format;
        bool use_cache;
        bool keep_work;
    };
    const Case cases[] = {
        {"no link", "  ", "", true, false, 0, ad_pipeline::CaptionStyle::Line, 0, "standard", true,
         false},
        {"with a link, no offline fallback, in one pass, word by word, 16:9, without the cache, "
         "keeping the work files",
         " 0888 123 456 ", "0888 123 456", false, true, 1, ad_pipeline::CaptionStyle::Words, 4,
         "landscape", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_window(fake_render([](const Call&) { return false; }));
        // The hook and the call to action lose their outer blanks. The benefits are trimmed line
        // by line and the lines left empty are dropped, so eight pieces between line breaks, tabs
        // and spaces included, come down to three benefits.
        fill("  Жадни ли сте?  ", "\n  Студена вода \n\n\t\tБез захар\n   \nЕвтино\n",
             " Поръчай сега ", c.link);
        child<QComboBox>("voice_var")->setCurrentIndex(1);
        child<QComboBox>("music_var")->setCurrentIndex(1);
        child<QCheckBox>("offline_fallback_var")->setChecked(c.offline_fallback);
        child<QCheckBox>("single_pass_var")->setChecked(c.single_pass);
        child<QComboBox>("captions_var")->setCurrentIndex(c.captions_index);
        child<QComboBox>("format_var")->setCurrentIndex(c.format_index);
        child<QCheckBox>("use_cache_var")->setChecked(c.use_cache);
        child<QCheckBox>("keep_work_var")->setChecked(c.keep_work);
        const QStringList photos{photo("1.jpg"), photo("2.jpg")};
        add_photos(photos);
        // Taken before the press so that the time in the work key can be compared with it below.
        const QDateTime before = QDateTime::currentDateTime();
        press_generate();
        // Later changes to the list do not reach the running job.
        QTest::mouseClick(child<QPushButton>("clear_images_btn"), Qt::LeftButton);
        ASSERT_TRUE(wait_for_end());

        const std::vector<Call> all = recorded();
        ASSERT_FALSE(all.empty());
        // The calls of both cases gather in the fixture's one list, so the last entry belongs to
        // this case.
        const Call& call = all.back();
        EXPECT_EQ(call.advert.hook, "Жадни ли сте?");
        EXPECT_EQ(call.advert.bullets, QStringList({"Студена вода", "Без захар", "Евтино"}));
        EXPECT_EQ(call.advert.cta, "Поръчай сега");
        EXPECT_EQ(call.advert.link, c.trimmed_link);
        EXPECT_EQ(call.advert.images, photos);
        EXPECT_EQ(call.advert.voice, "bg-BG-KalinaNeural");
        EXPECT_TRUE(call.advert.music);
        EXPECT_EQ(call.options.offline_fallback, c.offline_fallback);
        EXPECT_EQ(call.options.single_pass, c.single_pass);
        EXPECT_EQ(call.options.captions, c.captions);
        EXPECT_EQ(call.options.format.name, c.format);
        // An empty folder is how the options say that no cache is used; there is no separate flag
        // for it here.
        EXPECT_EQ(call.options.cache.folder, c.use_cache ? ad_pipeline::CACHE_DIR() : "");
        EXPECT_EQ(call.options.keep_work, c.keep_work);
        EXPECT_FALSE(call.options.publish_ready);
        // The local time, and a number when a job of the same second came first; its folder taken.
        static const QRegularExpression key_form("^video_(\\d{8}_\\d{6})(_\\d+)?$");
        // The key has the form "video_20240131_093005", with "_2" or the like after it when the
        // name was taken. The first group holds the date and time and is parsed below, which also
        // rejects digits that are no real date.
        const QRegularExpressionMatch key = key_form.match(call.options.work_key);
        ASSERT_TRUE(key.hasMatch()) << call.options.work_key.toStdString();
        const QDateTime key_time = QDateTime::fromString(key.captured(1), "yyyyMMdd_HHmmss");
        ASSERT_TRUE(key_time.isValid());
        // Two seconds allow for the time between reading the clock and making the key, and for the
        // key being cut to whole seconds.
        EXPECT_LE(qAbs(key_time.secsTo(before)), 2) << call.options.work_key.toStdString();
        // The folder is still there because this render failed; it carries the same key as the
        // video's file name, which ties the two together.
        EXPECT_TRUE(QDir(ad_pipeline::WORK_ROOT()).exists("_work_" + call.options.work_key));
        EXPECT_EQ(call.out_path,
                  QDir(ad_pipeline::WORK_ROOT()).filePath(call.options.work_key + ".mp4"));
    }
}

TEST_F(app_window, progress_shows_live_and_the_end_offers_the_folder) {
    // A first window runs a job that leaves a line in its log. The exact comparison of the second
    // window's log further down would show that line if it were carried over.
    open_window(fake_render([](const Call&) {
        ad_pipeline::write_progress("ред от предишната задача");
        return false;
    }));
    fill("Кука", "Бързо", "Купи");
    add_photos({photo("1.jpg")});
    press_generate();
    ASSERT_TRUE(wait_for_end());
    ASSERT_TRUE(log().contains("ред от предишната задача"));
    shown.clear();

    // The render writes one line and then stops at the gate. The first line must therefore reach
    // the pane while the job is still running, and cannot simply arrive with the end.
    open_window(fake_render([gate = gate](const Call& call) {
        ad_pipeline::write_progress("[" + call.options.work_key + "] Озвучаване на ред 1/3");
        gate->wait();
        ad_pipeline::write_progress("последен ред");
        return write_video(call);
    }));
    fill("Кука", "Бързо", "Купи");
    add_photos({photo("1.jpg")});
    // Put into the pane by hand, so that the press has something to clear.
    child<QPlainTextEdit>("log_text")->setPlainText("стар текст");
    answer_yes = true;
    press_generate();

    auto* button = child<QPushButton>("generate_btn");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), "Генерира се... (не затваряй прозореца)");
    EXPECT_FALSE(log().contains("стар текст"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return log().contains("Озвучаване на ред 1/3"); }, 20000));
    EXPECT_TRUE(app->job_running());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(shown.empty());

    gate->open();
    ASSERT_TRUE(wait_for_end());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), "Генерирай видео");
    const Call call = recorded().back();
    // The whole log is compared, so neither the old text nor the earlier job's line may be in it.
    // It also shows that a line written just before the render returns is still delivered.
    EXPECT_EQ(log(), "[" + call.options.work_key + "] Озвучаване на ред 1/3\nпоследен ред\n");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "question");
    EXPECT_EQ(shown[0].title, "Готово!");
    EXPECT_EQ(shown[0].text, "Видеото е готово:\n" + QDir::toNativeSeparators(call.out_path) +
                                 "\nГлас: Мъжки глас (Борислав)\n\nДа отворя ли папката?");
    // The answer was yes, and what is opened is the folder that holds the video, not the video
    // itself.
    EXPECT_EQ(opened_folders, QStringList({ad_pipeline::WORK_ROOT()}));
    EXPECT_EQ(std::cout.rdbuf(), original_cout);
}

TEST_F(app_window, declined_folder_is_not_opened) {
    open_window(fake_render(write_video));
    fill("Кука", "Бързо", "Купи");
    add_photos({photo("1.jpg")});
    press_generate();
    ASSERT_TRUE(wait_for_end());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Готово!");
    // No answer was set, so the question was declined; the job counts as finished all the same.
    EXPECT_TRUE(opened_folders.isEmpty());
}

TEST_F(app_window, photos_show_in_slide_order_and_the_job_gets_them_as_arranged) {
    open_window(fake_render([](const Call&) { return false; }));
    fill("Кука", "Бързо", "Купи");
    const QColor colours[] = {QColor(220, 30, 30), QColor(30, 200, 30), QColor(30, 30, 220)};
    const QStringList photos{photo("червена.png", colours[0]), photo("зелена.png", colours[1]),
                             photo("синя.png", colours[2])};
    add_photos(photos);
    ASSERT_TRUE(wait_for_photos());
    auto* strip = child<PhotoStrip>("photo_strip");
    EXPECT_TRUE(strip->isVisible());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QImage thumbnail = strip->thumbnail(i);
        ASSERT_FALSE(thumbnail.isNull());
        const QColor centre = thumbnail.pixelColor(thumbnail.rect().center());
        // Adding the differences of red and blue is enough to tell these three apart: red against
        // green and green against blue differ by 190, red against blue by 380. The limit of 40
        // leaves room for scaling without letting one be taken for another.
        EXPECT_LT(
            std::abs(centre.red() - colours[i].red()) + std::abs(centre.blue() - colours[i].blue()),
            40);
    }

    // The blue one dragged before the red one, then the green one removed by its button.
    QApplication::processEvents();
    QList<QWidget*> tiles = strip->findChildren<QWidget*>("photo_tile");
    // Qt lists children in an order that need not match the screen, so the tiles are sorted by
    // their left edge. After that tiles[i] belongs to photos[i].
    std::sort(tiles.begin(), tiles.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    ASSERT_EQ(tiles.size(), 3);
    const std::unique_ptr<QMimeData> blue(strip->drag_data(2));
    // Dropped two pixels inside the left edge of the first tile, which means in front of it. The
    // order becomes blue, red, green.
    test_support::drag_and_drop(strip->viewport(),
                                tiles[0]->mapTo(strip->viewport(), QPoint(2, 10)), blue.get());
    // The list still holds the tiles in their order before the drag, so tiles[1] is the green one
    // although it now stands last. Removing it leaves blue and red.
    QTest::mouseClick(tiles[1]->findChild<QToolButton*>("remove_photo_btn"), Qt::LeftButton);
    EXPECT_EQ(child<QLabel>("images_label")->text(), "2 снимки: синя.png, червена.png");

    press_generate();
    ASSERT_TRUE(wait_for_end());
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_EQ(recorded()[0].advert.images, QStringList({photos[2], photos[0]}));
}

TEST_F(app_window, files_dropped_on_the_window_join_and_a_text_file_named_jpg_is_refused) {
    open_window(fake_render([](const Call&) { return false; }));
    const QString good = photo("бутилка.png");
    QDir().mkpath(base.filePath("свалени"));
    const QString text = base.filePath("свалени/оферта.jpg");
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Не е снимка, а текст.\n");
    }
    const std::unique_ptr<QMimeData> drag = test_support::files_mime({good, text});
    // The drop is accepted although one of its two files is unusable. The files are judged one by
    // one afterwards, so the good photo joins and the other is named in a box.
    EXPECT_NE(test_support::drag_and_drop(app.get(), QPoint(300, 40), drag.get()),
              Qt::IgnoreAction);
    ASSERT_TRUE(wait_for_photos());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "error");
    EXPECT_EQ(shown[0].title, "Неподходящ файл");
    EXPECT_EQ(shown[0].text,
              "Файлът „оферта.jpg“ не е снимка, която програмата може да прочете.\nНе е "
              "добавен. Избери снимка във формат JPEG, PNG или WebP.");
    EXPECT_EQ(child<QLabel>("images_label")->text(), "1 снимки: бутилка.png");
    add_photos({});  // the photo dialog now starts where the dropped files came from
    // The good photo came from one folder and the refused file from another. The dialog starts
    // where the accepted photo lies, so a refused file does not move it.
    EXPECT_EQ(dialog_folders.value(0), base.filePath("снимки"));

    // A drag of text alone is not taken.
    QMimeData words;
    words.setText("бутилка.png");
    EXPECT_EQ(test_support::drag_and_drop(app.get(), QPoint(300, 40), &words), Qt::IgnoreAction);
}

#ifdef __linux__
TEST_F(app_window, refused_photos_and_logos_are_named_with_their_own_reasons) {
    open_window(fake_render([](const Call&) { return false; }));
    const QString good = photo("цяла.png");
    const QString huge = base.filePath("снимки/огромна.png");
    // The file is small but its header claims 20000 × 20000, which is 400 million pixels against a
    // limit of 50 million. It has to be refused by the size it states.
    test_support::write_bytes(
        huge, test_support::claiming_size(test_support::read_file(good), 20000, 20000));
    const QString whole = base.filePath("снимки/цяла.jpg");
    standin_job::make_photo(whole, {640, 480});
    const QString cut = base.filePath("снимки/отрязана.jpg");
    test_support::write_bytes(cut, test_support::cut_short(test_support::read_file(whole)));
    // Opened, it would hold the check until someone wrote to it.
    const QString pipe = base.filePath("снимки/канал.jpg");
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString too_large =
        "е 20000 × 20000 пиксела, а снимка може да е най-много 50 мегапиксела";
    const QString not_a_file = "не е обикновен файл (а папка, канал или устройство)";

    // Added together: one message names each with its reason; the photo that is one stays.
    add_photos({huge, good, cut, pipe});
    ASSERT_TRUE(wait_for_photos());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Неподходящи файлове");
    // The three refused files share one box, in the order in which they were added, each with its
    // own reason. The good photo between them is not mentioned.
    EXPECT_EQ(shown[0].text, "Тези файлове не са добавени:\n„огромна.png“ " + too_large +
                                 ".\n„отрязана.jpg“ е повредена или непълна: FFmpeg не може да "
                                 "я прочете.\n„канал.jpg“ " +
                                 not_a_file + ".\nИзбери снимки във формат JPEG, PNG или WebP.");
    EXPECT_EQ(child<PhotoStrip>("photo_strip")->photos(), QStringList({good}));

    // Dropped alone on the window.
    const std::unique_ptr<QMimeData> drag = test_support::files_mime({pipe});
    test_support::drag_and_drop(app.get(), QPoint(300, 40), drag.get());
    ASSERT_TRUE(wait_for_photos());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].title, "Неподходящ файл");
    EXPECT_EQ(shown[1].text, "Файлът „канал.jpg“ " + not_a_file +
                                 ".\nНе е добавен. Избери снимка във формат JPEG, PNG или WebP.");

    // Chosen as the logo: refused with the same reason, and no logo is taken.
    for (const auto& [logo, why] : {std::pair{huge, too_large}, {pipe, not_a_file}}) {
        SCOPED_TRACE(logo.toStdString());
        file_choices << QStringList{logo};
        child<QPushButton>("logo_btn")->click();
        EXPECT_EQ(shown.back().title, "Неподходящ файл");
        EXPECT_EQ(shown.back().text, "Файлът „" + logo + "“ " + why +
                                         ". Избери картина във формат PNG, WebP, JPEG или SVG.");
        // The tool tip holds the path of the chosen logo, so an empty one shows that none was
        // taken.
        EXPECT_EQ(child<QPushButton>("logo_btn")->toolTip(), "");
    }
}
#endif

TEST_F(app_window, choices_survive_a_restart_of_the_window) {
    open_window(fake_render([](const Call&) { return false; }));
    add_photos({});  // cancelled: where the dialog starts when nothing is remembered
    EXPECT_EQ(dialog_folders.value(0),
              QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    child<QComboBox>("voice_var")->setCurrentIndex(1);
    child<QComboBox>("music_var")->setCurrentIndex(1);
    child<QCheckBox>("offline_fallback_var")->setChecked(false);
    child<QCheckBox>("single_pass_var")->setChecked(true);
    child<QCheckBox>("keep_work_var")->setChecked(true);
    child<QComboBox>("captions_var")->setCurrentIndex(1);
    child<QComboBox>("format_var")->setCurrentIndex(2);
    child<QComboBox>("look_var")->setCurrentIndex(2);
    add_photos({photo("1.jpg")});
    // The old window is destroyed before the next is opened, as in a real restart. open_window
    // alone would build the new one while the old still exists.
    app.reset();

    open_window(fake_render([](const Call&) { return false; }));
    EXPECT_EQ(child<QComboBox>("voice_var")->currentText(), "Женски глас (Калина)");
    EXPECT_EQ(child<QComboBox>("music_var")->currentText(), "Синтезирана");
    EXPECT_FALSE(child<QCheckBox>("offline_fallback_var")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("single_pass_var")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("keep_work_var")->isChecked());
    EXPECT_EQ(child<QComboBox>("captions_var")->currentText(), "дума по дума");
    EXPECT_EQ(child<QComboBox>("format_var")->currentText(), "Лента 4:5 (Instagram, Facebook)");
    EXPECT_EQ(child<QComboBox>("look_var")->currentText(), "С фон");
    add_photos({});
    // This is the third opening of the dialog: the first was cancelled, the second added a photo
    // from this folder. value() gives an empty string if there was no third, which fails the
    // comparison without leaving the list's bounds.
    EXPECT_EQ(dialog_folders.value(2), base.filePath("снимки"));

    // The remembered voice reaches the job, and a choice undone is remembered too.
    child<QComboBox>("music_var")->setCurrentIndex(0);
    child<QCheckBox>("single_pass_var")->setChecked(false);
    child<QCheckBox>("use_cache_var")->setChecked(false);
    child<QCheckBox>("keep_work_var")->setChecked(false);
    app.reset();
    open_window(fake_render([](const Call&) { return false; }));
    EXPECT_EQ(child<QComboBox>("music_var")->currentText(), "Без музика");
    EXPECT_FALSE(child<QCheckBox>("single_pass_var")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("use_cache_var")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("keep_work_var")->isChecked());
    fill("Кука", "Бързо", "Купи");
    add_photos({photo("2.jpg")});
    press_generate();
    ASSERT_TRUE(wait_for_end());
    // The voice was chosen two windows ago and not touched since, so it reaches the job purely
    // from what was stored. The same holds for the captions, the format and the look, while the
    // music and the cache were changed in the window before.
    EXPECT_EQ(recorded().back().advert.voice, "bg-BG-KalinaNeural");
    EXPECT_FALSE(recorded().back().advert.music);
    EXPECT_FALSE(recorded().back().options.offline_fallback);
    EXPECT_FALSE(recorded().back().options.single_pass);
    EXPECT_EQ(recorded().back().options.captions, ad_pipeline::CaptionStyle::Words);
    EXPECT_EQ(recorded().back().options.format.name, "feed");
    EXPECT_EQ(recorded().back().options.look.name, "box");
    EXPECT_EQ(recorded().back().options.cache.folder, "");
    EXPECT_FALSE(recorded().back().options.keep_work);
}

TEST_F(app_window, trying_again_after_a_failure_starts_the_same_job_in_a_folder_of_its_own) {
    // The first job fails, the one tried again succeeds; the user asks to try once.
    open_window(fake_render([jobs = std::make_shared<int>(0)](const Call& call) {
        // The counter sits behind a shared pointer because the lambda is copied into a
        // std::function and its own members are constant. In the first job the count is 1, so the
        // condition stops there and no file is written; in the second it is 2 and the video is
        // made.
        return ++*jobs > 1 && write_video(call);
    }));
    retry_answers = {true};
    fill("Кука", "Бързо\nЛесно", "Купи", "0888");
    child<QCheckBox>("single_pass_var")->setChecked(true);
    child<QComboBox>("format_var")->setCurrentIndex(2);
    const QStringList photos{photo("1.jpg"), photo("2.jpg")};
    add_photos(photos);
    press_generate();
    // The end of the first job alone would not do, as the second follows it. Both conditions
    // together hold once the second call is recorded and its outcome has been shown.
    ASSERT_TRUE(QTest::qWaitFor([this] { return recorded().size() == 2 && !app->job_running(); },
                                REAL_WORK_MS));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Провал");
    EXPECT_EQ(shown[0].text, FAILED_TEXT);
    EXPECT_EQ(shown[1].title, "Готово!");
    const std::vector<Call> calls = recorded();
    const Call& first = calls[0];
    const Call& again = calls[1];
    // A new key gives the second attempt its own folder and output path, so it does not write over
    // what the failed one left. The loop below shows that everything the user entered is otherwise
    // the same.
    EXPECT_NE(again.options.work_key, first.options.work_key);
    EXPECT_TRUE(QDir(ad_pipeline::WORK_ROOT()).exists("_work_" + again.options.work_key));
    EXPECT_EQ(again.out_path,
              QDir(ad_pipeline::WORK_ROOT()).filePath(again.options.work_key + ".mp4"));
    for (const Call* call : {&first, &again}) {
        EXPECT_EQ(call->advert.bullets, QStringList({"Бързо", "Лесно"}));
        EXPECT_EQ(call->advert.cta, "Купи");
        EXPECT_EQ(call->advert.link, "0888");
        EXPECT_EQ(call->advert.images, photos);
        EXPECT_TRUE(call->options.single_pass);
        EXPECT_EQ(call->options.format.name, "feed");
        EXPECT_EQ(call->options.cache.folder, ad_pipeline::CACHE_DIR());
    }
    EXPECT_TRUE(child<QPushButton>("generate_btn")->isEnabled());

    // Declined, the failure is only shown.
    open_window(fake_render([](const Call&) { return false; }));
    shown.clear();
    fill("Кука", "Бързо", "Купи");
    add_photos({photo("3.jpg")});
    press_generate();
    ASSERT_TRUE(wait_for_end());
    EXPECT_EQ(shown.size(), 1u);
    // Two calls come from the first window and one from this. The single answer was used up there,
    // so the failure here is declined and no fourth call follows.
    EXPECT_EQ(recorded().size(), 3u);
}

TEST_F(app_window, trying_again_makes_only_what_the_failed_job_had_not_made) {
    standin_job::StandInVoice voice;
    ASSERT_TRUE(voice.started());
    speech_standin::Knobs knobs;
    // The service refuses this one text, so the first job fails in the middle of the speech, with
    // earlier lines already made.
    knobs.refused_texts = {"Трето"};
    voice.set_knobs(knobs);
    const QString photo = base.filePath("снимка.jpg");
    standin_job::make_photo(photo, {640, 480});
    open_window(engine_render(voice.speech()));
    // The service takes the line again by the time the user tries again.
    retry_answers = {true};
    retry_hook = [&voice] { voice.set_knobs({}); };
    // Five lines are spoken: the hook, three benefits and the call to action. The refused one is
    // the fourth.
    fill("Кука", "Първо\nВторо\nТрето", "Купи");
    add_photos({photo});
    press_generate();
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return shown.size() == 2 && !app->job_running(); }, REAL_WORK_MS));
    EXPECT_EQ(shown[0].title, "Провал");
    EXPECT_EQ(shown[1].title, "Готово!") << log().toStdString();
    QStringList heard;
    for (const speech_standin::Request& request : voice.counters().requests) heard << request.text;
    // The first job asks for four lines and stops at the refusal, before the call to action. The
    // second asks for the refused line again and then for the last. The three lines made before
    // the failure are absent from its requests, which matches the "3 от 5" in the log.
    EXPECT_EQ(heard, QStringList({"Кука", "Първо", "Второ", "Трето", "Трето", "Купи"}));
    EXPECT_TRUE(log().contains("] 3 от 5 реплики са взети от кеша.\n")) << log().toStdString();
}

TEST_F(app_window, the_finished_video_waits_beside_the_log_with_its_buttons) {
    // The first job succeeds, the second fails.
    open_window(fake_render([jobs = std::make_shared<int>(0)](const Call& call) {
        // The count is 1 in the first job, which writes its file; from the second on the
        // comparison is false and nothing is written.
        return ++*jobs == 1 && write_video(call);
    }));
    fill("Кука", "Бързо", "Купи");
    add_photos({photo("1.jpg")});
    auto* panel = child<ResultPanel>("result_panel");
    EXPECT_FALSE(panel->isVisible());
    press_generate();
    ASSERT_TRUE(wait_for_end());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Готово!");
    const QString video = recorded().back().out_path;
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->video(), video);
    EXPECT_TRUE(panel->first_frame().isNull());  // the stand-in's video has no picture

    QTest::mouseClick(child<QPushButton>("play_video_btn"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("open_folder_btn"), Qt::LeftButton);
    EXPECT_EQ(played_videos, QStringList({video}));
    // The question at the end was declined, so this one entry comes from the panel's folder
    // button.
    EXPECT_EQ(opened_folders, QStringList({ad_pipeline::WORK_ROOT()}));

    // The next job starts without it, and a failed one does not bring it back.
    press_generate();
    EXPECT_FALSE(panel->isVisible());
    ASSERT_TRUE(wait_for_end());
    EXPECT_EQ(shown.back().title, "Провал");
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(app_window, the_finished_videos_first_frame_shows_in_the_shape_of_its_format) {
    // Each job writes a short video of its format's size, a colour of its own.
    open_window(fake_render([](const Call& call) {
        const QSize frame = call.options.format.frame;
        // Two tenths of a second in one colour are enough for a first frame and quick to encode.
        // The size comes from the job's own format, so the panel is given the real shape of each
        // one.
        test_support::ffmpeg(
            {"-f", "lavfi", "-i",
             QString("color=c=0x2080E0:s=%1x%2:d=0.2").arg(frame.width()).arg(frame.height()),
             call.out_path});
        return true;
    }));
    fill("Кука", "Бързо", "Купи");
    add_photos({photo("1.jpg")});
    auto* preview = child<QWidget>("first_frame");
    // Each entry holds the format's index, the size of the first frame and its width on screen.
    // The frame is 270 wide: 16:9 gives 270 × 9 / 16 = 151.9, rounded to 152, the square gives 270
    // and the tall format 270 × 16 / 9 = 480. On screen the tall one is 135 wide, which is 240 × 9
    // / 16.
    for (const auto& [index, first_frame, preview_width] :
         {std::tuple{4, QSize(270, 152), 240}, std::tuple{3, QSize(270, 270), 240},
          std::tuple{0, QSize(270, 480), 135}}) {
        SCOPED_TRACE(index);
        child<QComboBox>("format_var")->setCurrentIndex(index);
        press_generate();
        ASSERT_TRUE(wait_for_end());
        QApplication::processEvents();
        const QImage frame = child<ResultPanel>("result_panel")->first_frame();
        EXPECT_EQ(frame.size(), first_frame);
        EXPECT_EQ(preview->width(), preview_width);
        // The colour has blue at 0xE0, which is 224. A limit of 200 leaves room for what the
        // conversion to video and back changes, while an empty or black frame fails.
        EXPECT_GT(qBlue(frame.pixel(frame.rect().center())), 200);
    }
}

TEST_F(app_window, nothing_is_clipped_at_the_minimum_size) {
    // The fullest window: a long log and a finished video beside it, then more photos than the
    // strip shows at once (more than an advert takes, added after it was made).
    open_window(fake_render([](const Call& call) {
        for (int i = 0; i < 40; ++i) ad_pipeline::write_progress(QString("ред %1").arg(i));
        return write_video(call);
    }));
    fill("Кука", "Бързо\nЕвтино", "Купи", "0888 123 456");
    QStringList photos;
    for (int i = 1; i <= 12; ++i) photos << photo(QString("снимка %1.jpg").arg(i));
    // The job gets as many photos as an advert may have. The rest are added after it has ended,
    // since with them the press would be refused.
    add_photos(photos.mid(0, ad_pipeline::MAX_PHOTOS));
    ASSERT_TRUE(wait_for_photos());
    press_generate();
    ASSERT_TRUE(wait_for_end());
    add_photos(photos.mid(ad_pipeline::MAX_PHOTOS));
    ASSERT_TRUE(wait_for_photos());
    app->resize(app->minimumSize());
    QApplication::processEvents();
    ASSERT_EQ(app->size(), QSize(640, 580));
    // Shows that the strip really holds more than fits. Without that, the checks below would not
    // be looking at the fullest window.
    EXPECT_TRUE(child<PhotoStrip>("photo_strip")->horizontalScrollBar()->isVisible());

    // Every row of the window, every part of the panels beside the form and the log, and every
    // row of the form and of its groups, which the form's scrolling brings into view: the form is
    // never wider than its view.
    auto* panel = child<ResultPanel>("result_panel");
    ASSERT_TRUE(panel->isVisible());
    auto* form = child<QWidget>("form");
    EXPECT_LE(form->width(), child<QScrollArea>("form_scroll")->viewport()->width());
    // True for direct children of the form and of a group box. Widgets nested deeper, such as the
    // parts inside a spin box, are left to their parents' layouts.
    const auto in_form = [form](const QWidget* widget) {
        const QWidget* parent = widget->parentWidget();
        return parent == form || qobject_cast<const QGroupBox*>(parent) != nullptr;
    };
    int checked = 0;
    for (QWidget* widget : app->findChildren<QWidget*>()) {
        const QWidget* parent = widget->parentWidget();
        if (!widget->isVisible() || (parent != app.get() && parent != panel &&
                                     parent != child<QWidget>("preview_panel") && !in_form(widget)))
            continue;
        const QString text = describe_widget(widget);
        SCOPED_TRACE(text.toStdString());
        ++checked;
        // A row of the form may be scrolled out of sight, so it is measured against the whole
        // form. Everything else has to lie within the window itself.
        QWidget* frame = in_form(widget) ? form : app.get();
        const QRect area(widget->mapTo(frame, QPoint()), widget->size());
        EXPECT_TRUE(frame->rect().contains(area))
            << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
        // The least size the layout may give it: its own minimum where one is set, else its hint.
        const QSize hint = widget->minimumSizeHint();
        EXPECT_GE(widget->width(),
                  widget->minimumWidth() > 0 ? widget->minimumWidth() : hint.width());
        EXPECT_GE(widget->height(),
                  widget->minimumHeight() > 0 ? widget->minimumHeight() : hint.height());
        auto* label = qobject_cast<QLabel*>(widget);
        // A wrapped label may be narrow as long as it is tall enough for the lines its width
        // gives. Text on one line has no such way out and needs the full width of its hint, or
        // letters would be cut off.
        if (label != nullptr && label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        } else if (label != nullptr || qobject_cast<QAbstractButton*>(widget) != nullptr) {
            EXPECT_GE(widget->width(), widget->sizeHint().width());
        }
    }
    // Guards the loop itself: if the filter passed over the widgets, for example after a renaming,
    // there would be nothing to fail.
    EXPECT_GE(checked, 20);
    // No row reaches into the next one.
    QList<QWidget*> rows;
    // Looks at the window's direct children alone, since a nested widget naturally lies inside its
    // parent's area. Each pair is met in both orders, so one overlap is reported twice.
    for (QWidget* widget : app->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (widget->isVisible()) rows << widget;
    }
    for (QWidget* a : rows) {
        for (QWidget* b : rows) {
            if (a != b && a->geometry().intersects(b->geometry()))
                ADD_FAILURE() << describe_widget(a).toStdString() << " overlaps "
                              << describe_widget(b).toStdString();
        }
    }
}

TEST_F(app_window, the_finished_dialog_names_the_voice_that_spoke) {
    struct Case {
        const char* name;
        int voice_index;
        QString spoken_voice;  // what the engine says spoke the job; empty: it says nothing
        QString voice_line;
    };
    const Case cases[] = {
        {"the chosen voice", 1, "bg-BG-KalinaNeural", "Глас: Женски глас (Калина)"},
        {"the offline voice chosen", 2, "espeak-ng:bg",
         "Глас: Офлайн глас (eSpeak NG, без интернет)"},
        {"the offline voice instead", 0, "espeak-ng:bg",
         "Глас: Офлайн глас (eSpeak NG, без интернет) (гласовата услуга беше недостъпна)"},
        {"an engine that does not tell", 0, "", "Глас: Мъжки глас (Борислав)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        open_window(fake_render([spoken = c.spoken_voice](const Call& call) {
            // This runs on the worker while the job is under way. When the engine reports no
            // voice, the dialog must fall back on the voice chosen in the form.
            if (!spoken.isEmpty()) call.options.observer.voice_chosen(spoken);
            return write_video(call);
        }));
        fill("Кука", "Бързо", "Купи");
        child<QComboBox>("voice_var")->setCurrentIndex(c.voice_index);
        add_photos({photo("1.jpg")});
        press_generate();
        ASSERT_TRUE(wait_for_end());
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "Готово!");
        // Counted from 0, the lines are the heading, the path and then the voice, so section 2 is
        // the voice line. The note about the unreachable service is expected where an online voice
        // was chosen and the offline one spoke, and not where the offline one was the choice.
        EXPECT_EQ(shown[0].text.section('\n', 2, 2), c.voice_line);
    }
}

TEST_F(app_window, the_finished_dialog_names_the_photos_gone_before_the_job_started) {
    struct Case {
        const char* name;
        int gone;  // how many of the last photos are removed before the job starts
        QString line;
    };
    const QString folder = QDir::toNativeSeparators(base.filePath("снимки/"));
    const Case cases[] = {
        {"none", 0, ""},
        {"one", 1, "\nСнимката „" + folder + "3.png“ липсваше и е пропусната."},
        {"two", 2,
         "\nСнимките „" + folder + "2.png“, „" + folder + "3.png“ липсваха и са пропуснати."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        open_window(fake_render(write_video));
        fill("Кука", "Бързо", "Купи");
        const QStringList photos{photo("1.png"), photo("2.png"), photo("3.png")};
        add_photos(photos);
        // The photos have to pass their check while they still exist. The removal then falls
        // between adding them and the press, which is the case under test.
        ASSERT_TRUE(wait_for_photos());
        // Removes from the end: with two gone, 3.png goes first and then 2.png. The message names
        // them in the order of the list all the same.
        for (int i = 0; i < c.gone; ++i) ASSERT_TRUE(QFile::remove(photos.at(2 - i)));
        press_generate();
        ASSERT_TRUE(wait_for_end());
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "Готово!");
        EXPECT_EQ(shown[0].text,
                  "Видеото е готово:\n" + QDir::toNativeSeparators(recorded().back().out_path) +
                      "\nГлас: Мъжки глас (Борислав)" + c.line + "\n\nДа отворя ли папката?");
    }
}

TEST_F(app_window, failed_jobs_end_with_the_failure_box) {
    struct Case {
        // Each case is a different way for a render to go wrong: a plain false, success without a
        // file, an exception with or without a message, and a tool that does not start or fails.
        // All must end in the same box, with the button usable again.
        const char* name;
        std::function<bool(const Call&)> render;
        QString log_pattern;  // the whole log at the end
    };
    // Escaped because the logs are matched as patterns, while this text is meant literally.
    const QString exact_error = QRegularExpression::escape("ГРЕШКА при озвучаване: няма връзка\n");
    const Case cases[] = {
        {"engine says false",
         [](const Call&) {
             ad_pipeline::write_progress("ГРЕШКА при озвучаване: няма връзка");
             return false;
         },
         exact_error},
        {"true but no file",
         [](const Call&) {
             ad_pipeline::write_progress("готово");
             return true;
         },
         "готово\n"},
        {"engine raises",
         [](const Call&) -> bool {
             ad_pipeline::write_progress("Стъпка 1");
             throw std::runtime_error("не може да се запише файл");
         },
         "Стъпка 1\n\nГРЕШКА: не може да се запише файл\n"},
        {"something else raised", [](const Call&) -> bool { throw 42; },
         "\nГРЕШКА: неочаквана грешка\n"},
        {"no ffmpeg anywhere",
         [](const Call&) {
             return ad_pipeline::run({"/няма/ffmpeg", "-version"});
         },
         "\nГРЕШКА: не може да се стартира /няма/ffmpeg: .*No such file or directory\n"},
        {"first ffmpeg run fails",
         [](const Call& call) {
             const QString missing =
                 QFileInfo(call.advert.images.first()).dir().filePath("няма такава.jpg");
             return ad_pipeline::run({"ffmpeg", "-v", "error", "-i", missing, "x.png"});
         },
         "ГРЕШКА: ffmpeg -v error -i /.*/няма такава\\.jpg x\\.png\n.*No such file or "
         "directory\n+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        open_window(fake_render(c.render));
        fill("Кука", "Бързо", "Купи");
        add_photos({photo("1.jpg")});
        press_generate();
        ASSERT_TRUE(wait_for_end());
        // The pattern must cover the whole log, so extra lines before or after it would fail. The
        // option lets a dot match line breaks too, which the tool's output of several lines needs.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(c.log_pattern),
                                         QRegularExpression::DotMatchesEverythingOption);
        EXPECT_TRUE(pattern.match(log()).hasMatch()) << log().toStdString();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].kind, "error");
        EXPECT_EQ(shown[0].title, "Провал");
        EXPECT_EQ(shown[0].text, FAILED_TEXT);
        EXPECT_TRUE(child<QPushButton>("generate_btn")->isEnabled());
        EXPECT_EQ(std::cout.rdbuf(), original_cout);
    }
}

TEST_F(app_window, a_job_whose_folder_cannot_be_made_fails_before_it_starts) {
    // A file stands where the folder should be, so no folder can be made at that path or below it.
    test_support::write_bytes(ad_pipeline::WORK_ROOT(), "a file where the work folder belongs");
    open_window(fake_render(write_video));
    fill("Кука", "Бързо", "Купи");
    add_photos({photo("1.jpg")});
    press_generate();
    // Asked directly after the press, without a wait: the failure has to be dealt with inside the
    // click, before any worker is started.
    EXPECT_FALSE(app->job_running());
    EXPECT_EQ(log(), "\nГРЕШКА: не може да се създаде папка " +
                         QDir::toNativeSeparators(ad_pipeline::WORK_ROOT()) + "\n");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Провал");
    EXPECT_EQ(shown[0].text, FAILED_TEXT);
    EXPECT_TRUE(recorded().empty());
    EXPECT_TRUE(child<QPushButton>("generate_btn")->isEnabled());
}

TEST_F(app_window, log_stays_read_only_and_scrolled_to_the_end) {
    open_window(fake_render([](const Call&) {
        for (int i = 0; i < 300; ++i) ad_pipeline::write_progress(QString("ред %1").arg(i));
        return false;
    }));
    fill("Кука", "Бързо", "Купи");
    add_photos({photo("1.jpg")});
    press_generate();
    ASSERT_TRUE(wait_for_end());
    auto* pane = child<QPlainTextEdit>("log_text");
    EXPECT_TRUE(log().endsWith("ред 299\n"));
    EXPECT_TRUE(pane->isReadOnly());
    // Without this the next check could hold trivially, as an unfilled pane has its bar at 0 with
    // a maximum of 0. With 300 lines there is something to scroll.
    EXPECT_GT(pane->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(pane->verticalScrollBar()->value(), pane->verticalScrollBar()->maximum());
    QTest::keyClicks(pane, "typed");
    EXPECT_FALSE(log().contains("typed"));
}

#ifdef __linux__
// The tool's state letter from /proc ('Z' for a zombie), or 0 when the process is gone.
char process_state(const QString& pid) {
    // The file reads like "42 (sleep) S 1 ...": number, name in brackets, state. For a process
    // that no longer exists there is nothing to read, and the search below finds no bracket.
    const QByteArray stat = test_support::read_file("/proc/" + pid + "/stat");
    // The last bracket is taken because the name may contain one itself. In "42 (sleep) S" it
    // stands at 9 and the state two places on, at 11.
    const qsizetype paren = stat.lastIndexOf(')');
    return paren < 0 || paren + 2 >= stat.size() ? 0 : stat.at(paren + 2);
}

TEST_F(app_window, closing_during_a_job_ends_the_program_and_its_tool_at_once) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test reruns this test in a fresh process, which finds the pid file through the
    // environment that it inherits.
    std::optional<QTemporaryDir> shared;
    // Only the outer process makes the folder. The inner one finds the variable already set and
    // leaves `shared` empty, so the folder is deleted once, by the process that still has to read
    // the file in it.
    if (!qEnvironmentVariableIsSet("LUMERIO_TEST_PID_FILE")) {
        shared.emplace();
        qputenv("LUMERIO_TEST_PID_FILE", shared->filePath("tool.pid").toUtf8());
    }
    const QString pid_file = qEnvironmentVariable("LUMERIO_TEST_PID_FILE");
    EXPECT_EXIT(
        {
            App& window = open_window(fake_render([path = pid_file](const Call&) {
                // A tool that would run for a minute, stopped only by the program's end.
                return ad_pipeline::run({"sh", "-c", "echo $$ > '" + path + "'; exec sleep 60"});
            }));
            fill("Кука", "Бързо", "Купи");
            add_photos({photo("1.jpg")});
            press_generate();
            QTimer::singleShot(0, &window, [&window, path = pid_file] {
                // Waits until the tool has written its number, so the window is closed while the
                // tool is certainly running. Closing earlier could end the program before there
                // was a tool to stop.
                if (QTest::qWaitFor([path] { return QFileInfo(path).size() > 0; }, 20000))
                    window.close();
            });
            end_if_job_running(window, QApplication::exec());
        },
        testing::ExitedWithCode(0), "");
    // The variable would otherwise stay set for the rest of this process, and a repeated run of
    // the test would look for its file in a folder that has been deleted.
    qunsetenv("LUMERIO_TEST_PID_FILE");

    // The shell writes its own number and then uses exec, which keeps that number for the sleep
    // that replaces it. So this is the tool itself and not a parent of it.
    const QString pid = QString::fromUtf8(test_support::read_file(pid_file)).trimmed();
    ASSERT_FALSE(pid.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor(
        [&pid] {
            // A zombie counts as ended: it has stopped running and just waits for its parent to
            // collect it, which is outside this test's control.
            const char state = process_state(pid);
            return state == 0 || state == 'Z';
        },
        10000))
        << "the tool " << pid.toStdString() << " outlived the program";
    ::kill(pid.toInt(), SIGKILL);  // never leave it behind, whatever the outcome
}
#endif

}  // namespace

TEST_F(app_window, a_real_job_fills_the_log_live_and_ends_with_the_question) {
    const standin_job::StandInVoice voice;
    ASSERT_TRUE(voice.started());
    const QString photo = base.filePath("снимка.jpg");
    standin_job::make_photo(photo, {640, 480});
    // Gone after it was added: the job leaves it out, and both the log and the question say so.
    const QString gone = base.filePath("изтрита.jpg");
    standin_job::make_photo(gone, {640, 480});

    open_window(engine_render(voice.speech()));
    fill("Кука", "Бързо", "Купи", "0888");
    add_photos({photo, gone});
    // Both photos must have passed their check before one is deleted, or it could be refused as it
    // is added and the job would have nothing to leave out.
    ASSERT_TRUE(wait_for_photos());
    ASSERT_TRUE(QFile::remove(gone));
    press_generate();
    // Three lines are spoken: the hook, one benefit and the call to action. The line must appear
    // well before the end, so the job is expected to be running still.
    ASSERT_TRUE(QTest::qWaitFor([this] { return log().contains("озвучавам 3 реплики"); }, 30000));
    EXPECT_TRUE(app->job_running());
    ASSERT_TRUE(wait_for_end());

    EXPECT_TRUE(child<QPushButton>("generate_btn")->isEnabled());
    ASSERT_EQ(shown.size(), 1u) << log().toStdString();
    EXPECT_EQ(shown[0].title, "Готово!");
    EXPECT_TRUE(log().contains("] Готово: " + ad_pipeline::WORK_ROOT())) << log().toStdString();
    const QString left_out = "Снимката „" + QDir::toNativeSeparators(gone);
    // The log speaks of the lost photo in the present tense and the closing question in the past,
    // so the two texts are compared separately.
    EXPECT_TRUE(log().contains(left_out + "“ липсва и е пропусната.\n")) << log().toStdString();
    EXPECT_TRUE(shown[0].text.contains("\n" + left_out + "“ липсваше и е пропусната.\n"))
        << shown[0].text.toStdString();
    EXPECT_EQ(voice.counters().requests.size(), 3);
    EXPECT_EQ(std::cout.rdbuf(), original_cout);

    // Beside the log: the video's first frame, in the video's shape, and its two buttons.
    auto* panel = child<ResultPanel>("result_panel");
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(QFileInfo(panel->video()).isFile());
    // The format is the tall one that a new user starts with: 270 wide gives 270 × 16 / 9 = 480.
    EXPECT_EQ(panel->first_frame().size(), QSize(270, 480));
    QTest::mouseClick(child<QPushButton>("play_video_btn"), Qt::LeftButton);
    EXPECT_EQ(played_videos, QStringList({panel->video()}));
}

TEST_F(app_window, the_bar_follows_a_real_job_and_is_full_only_when_it_succeeded) {
    standin_job::StandInVoice server;
    ASSERT_TRUE(server.started());
    speech_standin::Knobs knobs;
    knobs.durations = {{"Кука", 1.0}, {"Бързо", 1.0}, {"Купи", 1.0}};
    server.set_knobs(knobs);
    const QStringList photos{base.filePath("първа.jpg"), base.filePath("втора.png")};
    for (const QString& photo : photos)
        test_support::ffmpeg(
            {"-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", photo});
    // The step texts in the order a job with three lines, two photos and music tells them.
    const QStringList steps{
        "Озвучаване 1 от 3", "Озвучаване 2 от 3", "Озвучаване 3 от 3", "Снимка 1 от 2",
        "Слайд 1 от 2",      "Снимка 2 от 2",     "Слайд 2 от 2",      "Музика",
        "Финален запис"};
    // Reads texts like "Финален запис 42 % · 0:07", giving the step and the percent, or a bare
    // "0:00", giving neither. The step is matched as briefly as possible, so that a percent is
    // split off; in "Снимка 1 от 2 · 0:05" the numbers stay part of the step.
    static const QRegularExpression bar_text("^(?:(.+?)(?: (\\d+) %)? · )?\\d+:\\d\\d$");

    struct Case {
        const char* name;
        const char*
            ffmpeg;  // a stand-in for ffmpeg in the program's bin folder; none: the real one
        bool succeeds;
    };
    // The order matters, because the script written for the second case stays in the bin folder
    // and the first case needs the real tool. The script lets every run through except those with
    // "ass=" among their arguments; these do their work in full and then report failure, so the
    // bar has come far before the job fails.
    const Case cases[] = {
        {"a job that succeeds", nullptr, true},
        {"a final run that fails after writing everything",
         "case \"$*\" in *ass=*) ffmpeg \"$@\"; echo 'подменен: провал накрая' >&2; exit 1;; esac\n"
         "exec ffmpeg \"$@\"",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written before the settings are read, so that the program finds it. Inside the script a
        // plain "ffmpeg" is looked up on the search path, which leads to the real tool.
        if (c.ffmpeg) test_support::write_script(base.filePath("bin"), "ffmpeg", c.ffmpeg);
        ad_pipeline::init_settings(base.path());
        shown.clear();
        open_window(engine_render(server.speech()));
        fill("Кука", "Бързо", "Купи");
        add_photos(photos);
        child<QComboBox>("music_var")->setCurrentIndex(1);
        auto* bar = child<QProgressBar>("progress_bar");

        // What the bar showed while the job ran, each change once.
        struct Shown {
            int value;
            QString text;
        };
        std::vector<Shown> seen;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            // Once the job is over the bar shows its final state, which is checked separately
            // below. Taken in here it would break the rule that a running job's bar is not full.
            if (!app->job_running()) return;
            // Compares with the last entry alone, so the list holds the changes in order and stays
            // short although the timer fires every 10 ms.
            if (seen.empty() || seen.back().value != bar->value() ||
                seen.back().text != bar->text())
                seen.push_back({bar->value(), bar->text()});
        });
        sampler.start(10);
        press_generate();
        ASSERT_TRUE(wait_for_end());
        sampler.stop();

        // The steps in order, each of them seen; the bar never goes back and is never full.
        int rank = -1;
        int final_percent = -1;
        QSet<int> ranks;
        QSet<int> final_percents;
        for (const Shown& state : seen) {
            SCOPED_TRACE(state.text.toStdString());
            const QRegularExpressionMatch match = bar_text.match(state.text);
            ASSERT_TRUE(match.hasMatch());
            if (match.captured(1).isEmpty()) {
                EXPECT_EQ(rank, -1) << "only the start shows no step";
                continue;
            }
            // The bar may show one step several times with a new clock or percent, so the rank
            // must not fall but may stay the same. An unknown text gives -1 and ends the test
            // here.
            const int step = steps.indexOf(match.captured(1));
            ASSERT_GE(step, 0);
            EXPECT_GE(step, rank);
            rank = step;
            ranks << step;
            if (!match.captured(2).isEmpty()) {
                const int percent = match.captured(2).toInt();
                EXPECT_GE(percent, final_percent);
                final_percent = percent;
                final_percents << percent;
            }
            EXPECT_LT(state.value, bar->maximum());
        }
        // Steps made beside others may be over by their turn and passed at once (a later line
        // is spoken while the one before it is padded); the first line, which everything waits
        // for, and the final run, which waits for everything, are each seen.
        for (const QString& awaited : {steps[0], steps.last()})
            EXPECT_TRUE(ranks.contains(steps.indexOf(awaited))) << awaited.toStdString();
        for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].value, seen[i - 1].value);
        // The final run moved the bar while it encoded, not only when it began and ended.
        EXPECT_TRUE(std::any_of(final_percents.begin(), final_percents.end(),
                                [](int percent) { return percent > 0 && percent < 100; }))
            << final_percents.size() << " percents seen";

        ASSERT_EQ(shown.size(), 1u) << log().toStdString();
        // A job that succeeded leaves no folder; one that failed keeps its own, to try again.
        EXPECT_EQ(QDir(ad_pipeline::WORK_ROOT()).entryList({"_work_*"}, QDir::Dirs).size(),
                  c.succeeds ? 0 : 1);
        if (c.succeeds) {
            EXPECT_EQ(shown[0].title, "Готово!");
            EXPECT_EQ(bar->value(), bar->maximum());
            EXPECT_TRUE(bar->text().startsWith("Готово · ")) << bar->text().toStdString();
        } else {
            EXPECT_EQ(shown[0].title, "Провал");
            ASSERT_FALSE(seen.empty());
            // After a failure the bar stays where it was instead of being filled or emptied. It
            // may stand slightly further than the last sample, as a report can arrive between two
            // ticks of the sampler.
            EXPECT_GE(bar->value(), seen.back().value);  // the job's last report, at most
            EXPECT_LT(bar->value(), bar->maximum());
            EXPECT_TRUE(bar->text().startsWith("Финален запис ")) << bar->text().toStdString();
        }
    }
}

TEST_F(app_window, an_offline_advert_needs_no_voice_service) {
    const QString photo = base.filePath("снимка.jpg");
    standin_job::make_photo(photo, {640, 480});
    // The online voices' settings of the program; the offline voice never uses them.
    open_window(engine_render(ad_pipeline::SpeechSettings{}));
    fill("Нова кафе машина!", "Само 49,90 лв.", "Обадете се", "0888 123 456");
    child<QComboBox>("voice_var")->setCurrentIndex(2);
    // The captions are read from the job's folder.
    child<QCheckBox>("keep_work_var")->setChecked(true);
    add_photos({photo});
    press_generate();
    ASSERT_TRUE(wait_for_end());

    ASSERT_EQ(shown.size(), 1u) << log().toStdString();
    EXPECT_EQ(shown[0].title, "Готово!");
    // The empty line follows directly after the voice, so there is no note about an unreachable
    // service: the offline voice was chosen and did not step in for another.
    EXPECT_TRUE(shown[0].text.contains("\nГлас: Офлайн глас (eSpeak NG, без интернет)\n\n"))
        << shown[0].text.toStdString();
    EXPECT_TRUE(log().contains("озвучавам 3 реплики (espeak-ng:bg)...")) << log().toStdString();
    const QStringList videos = QDir(ad_pipeline::WORK_ROOT()).entryList({"video_*.mp4"});
    ASSERT_EQ(videos.size(), 1);
    const QString video = QDir(ad_pipeline::WORK_ROOT()).filePath(videos[0]);
    EXPECT_EQ(test_support::probe_stream(video, "v", "width"), "1080");
    EXPECT_EQ(test_support::probe_stream(video, "v", "height"), "1920");
    // The work folder is named after the video: "video_….mp4" without its suffix, with "_work_" in
    // front.
    const QString captions =
        QDir(ad_pipeline::WORK_ROOT())
            .filePath("_work_" + QFileInfo(video).completeBaseName() + "/captions.ass");
    // The call measures the voice against the times of the captions and reports failures itself;
    // the text it returns is printed so that the figures can be read in the test's output.
    std::cout << "[ loudness ] "
              << test_support::expect_voice_under_captions(video, captions).toStdString() << '\n';
}

TEST_F(app_window, the_sound_choices_reach_the_job_and_a_music_file_is_checked_when_chosen) {
    // A window that remembered the old music check box ticked shows the synthesised bed.
    QSettings().setValue("music", true);
    open_window(fake_render([](const Call&) { return false; }));
    auto* music = child<QComboBox>("music_var");
    EXPECT_EQ(music->currentText(), "Синтезирана");
    EXPECT_EQ(QStringList({music->itemText(0), music->itemText(1), music->itemText(2)}),
              QStringList({"Без музика", "Синтезирана", "От файл…"}));
    // A new user starts in the format made for the feeds, whose sound is levelled.
    EXPECT_TRUE(child<QCheckBox>("loudness_var")->isChecked());
    EXPECT_EQ(child<QCheckBox>("loudness_var")->text(),
              "Сила на звука за социалните мрежи (−14 LUFS)");

    // Setting the index from code does not send `activated`, which Qt keeps for a choice made by
    // the user. The signal is sent by hand, so that the window opens the file dialog as it would
    // for a real choice.
    const auto choose_file = [&](const QString& path) {
        file_choices << QStringList{path};
        music->setCurrentIndex(2);
        emit music->activated(2);
    };
    // A file that is no music is refused with its reason, and the choice stays as it was.
    const QString text = base.filePath("бележка.mp3");
    test_support::write_bytes(text, "не е музика");
    choose_file(text);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().title, "Неподходящ файл");
    EXPECT_EQ(shown.back().text, "Музикалният файл „" + text +
                                     "“ не може да се използва: FFmpeg не може да го прочете (не е "
                                     "звуков файл или е повреден).");
    // The refused file must not leave the box on "От файл…", as the job would then have a choice
    // without a file behind it.
    EXPECT_EQ(music->currentText(), "Синтезирана");
    EXPECT_TRUE(dialog_titles_and_filters.contains(
        "Музика (*.mp3 *.wav *.ogg *.flac *.m4a);;Всички файлове (*)"));

    // A real sound file, since it has to pass FFmpeg's check. The comma and the percent sign in
    // its name must come through unchanged in the label, in the job and after a restart.
    const QString song = base.filePath("песен, 100%.wav");
    test_support::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=1", song});
    choose_file(song);
    EXPECT_EQ(music->currentText(), "От файл…");
    EXPECT_EQ(child<QLabel>("music_file_label")->text(), "песен, 100%.wav");
    // A platform's format levels the sound by default, the standard one does not.
    child<QComboBox>("format_var")->setCurrentIndex(0);
    // Changing the format sets this box anew in both directions: index 0 clears it and index 3
    // ticks it again.
    EXPECT_FALSE(child<QCheckBox>("loudness_var")->isChecked());
    child<QComboBox>("format_var")->setCurrentIndex(3);
    EXPECT_TRUE(child<QCheckBox>("loudness_var")->isChecked());
    child<QSpinBox>("pace_var")->setValue(20);
    fill("Кука", "Бързо", "Купи");
    add_photos({photo("1.jpg")});
    press_generate();
    ASSERT_TRUE(wait_for_end());
    const Call call = recorded().back();
    // The flag stands for the synthesised bed alone. With a file chosen it is off and the path
    // says which music to use.
    EXPECT_FALSE(call.advert.music);
    EXPECT_EQ(call.advert.music_file, song);
    EXPECT_EQ(call.advert.loudness, -14.0);
    EXPECT_EQ(call.advert.pace, 20);

    // Remembered, the file too.
    app.reset();
    open_window(fake_render([](const Call&) { return false; }));
    EXPECT_EQ(child<QComboBox>("music_var")->currentText(), "От файл…");
    EXPECT_EQ(child<QLabel>("music_file_label")->text(), "песен, 100%.wav");
    EXPECT_TRUE(child<QCheckBox>("loudness_var")->isChecked());
    EXPECT_EQ(child<QSpinBox>("pace_var")->value(), 20);
}

TEST_F(app_window, the_brand_choices_reach_the_job_and_a_logo_is_checked_when_chosen) {
    open_window(fake_render([](const Call&) { return false; }));
    auto* logo_btn = child<QPushButton>("logo_btn");
    EXPECT_EQ(logo_btn->text(), "Избери…");
    EXPECT_FALSE(child<QPushButton>("logo_remove_btn")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>("end_card_var")->isChecked());

    // A file that is no picture is refused, naming it, and no logo is taken.
    const QString text = base.filePath("лого, 100%.png");
    test_support::write_bytes(text, "не е картина");
    file_choices << QStringList{text};
    // The refusal has to be complete when the click returns, as the box and the empty tool tip are
    // read without any wait.
    logo_btn->click();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().title, "Неподходящ файл");
    EXPECT_EQ(shown.back().text, "Файлът „" + text +
                                     "“ не е лого, което програмата може да прочете. Избери "
                                     "картина във формат PNG, WebP, JPEG или SVG.");
    EXPECT_EQ(logo_btn->toolTip(), "");
    EXPECT_TRUE(dialog_titles_and_filters.contains(
        "Лого (*.png *.webp *.jpg *.jpeg *.svg);;Всички файлове (*)"));

    // The quotes, the comma and the space belong to the test: the path must arrive in the tool
    // tip, in the job and in the stored choices exactly as it was chosen.
    const QString logo = base.filePath("марка 'O,N'.png");
    test_support::ffmpeg({"-f", "lavfi", "-i", "color=red:s=64x32", "-frames:v", "1", logo});
    file_choices << QStringList{logo};
    logo_btn->click();
    EXPECT_EQ(logo_btn->toolTip(), logo);
    EXPECT_FALSE(child<QLabel>("logo_thumbnail")->pixmap().isNull());
    EXPECT_TRUE(child<QPushButton>("logo_remove_btn")->isEnabled());
    child<QComboBox>("logo_corner_var")->setCurrentIndex(3);
    child<QCheckBox>("end_card_var")->setChecked(true);
    child<QSpinBox>("end_card_seconds")->setValue(4);
    fill("Кука", "Бързо", "Купи");
    add_photos({photo("1.jpg")});
    press_generate();
    ASSERT_TRUE(wait_for_end());
    const Call call = recorded().back();
    EXPECT_EQ(call.advert.logo, logo);
    EXPECT_EQ(call.advert.logo_corner, ad_pipeline::LogoCorner::BottomRight);
    // The ticked box and the number together give this value: the seconds are set to 4 and the
    // card is switched on.
    EXPECT_EQ(call.advert.end_card_seconds, 4);

    // Remembered; removing the logo is remembered too.
    app.reset();
    open_window(fake_render([](const Call&) { return false; }));
    EXPECT_EQ(child<QPushButton>("logo_btn")->toolTip(), logo);
    EXPECT_EQ(child<QComboBox>("logo_corner_var")->currentText(), "Долу вдясно");
    EXPECT_TRUE(child<QCheckBox>("end_card_var")->isChecked());
    EXPECT_EQ(child<QSpinBox>("end_card_seconds")->value(), 4);
    child<QPushButton>("logo_remove_btn")->click();
    // Reset once more, so that the last window shows what was stored after the removal. A logo
    // cleared only on screen would come back here.
    app.reset();
    open_window(fake_render([](const Call&) { return false; }));
    EXPECT_EQ(child<QPushButton>("logo_btn")->toolTip(), "");
}
