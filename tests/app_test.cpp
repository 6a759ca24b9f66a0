/*
 * Runs the main window with fake render functions, and at the end with the real one. A test fills
 * the form, queues paths for the photo dialog and clicks the generate button; the render function
 * then runs on another thread while the test pumps events and reads the widgets. The arguments a
 * job received are recorded under a mutex, and what the dialogs showed is kept in the fixture.
 * Output that a job writes to std::cout appears in the window's log, and the stream's own buffer
 * must be back once the job ends.
 */
#include "app.h"

#include "progress.h"
#include "render.h"
#include "settings.h"
#include "speech_standin.h"
#include "test_support.h"
#include "tools.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#ifdef __linux__
#include <csignal>
#endif

using namespace lumerio;
using test_support::ScopedBaseDir;

namespace {

const char* const FAILED_TEXT =
    "Генерирането се провали. Виж съобщенията в прозореца по-долу за подробности.";

// The arguments of one render call: the job, and whether a publish copy was asked for.
struct Call : lumerio::Job {
    // The window is expected to pass false, so the default is the opposite value.
    bool publish_ready = true;
};

// A door the fake engine waits at until the test opens it.
class Gate {
public:
    // The predicate is tested under the lock before sleeping, so a gate opened earlier lets the
    // caller straight through, and a spurious wakeup sends it back to sleep.
    void wait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }
    // There is no closing again: once open, the gate lets later callers pass too. Opening it
    // twice, or with nobody waiting, does no harm, which TearDown relies on.
    void open() {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// What the window showed through its dialogs.
struct Shown {
    QString kind;  // "error" or "question"
    QString title;
    QString text;
};

QString describe_row(QLayoutItem* item);

QString describe_widget(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QPushButton*>(widget)) return "[" + button->text() + "]";
    if (auto* check = qobject_cast<QCheckBox*>(widget)) return "[x] " + check->text();
    // Fields without a fixed text are shown by object name, so the expected rows do not depend on
    // what a field contains.
    return "<" + widget->objectName() + ">";
}

// One row of the form as text: labels by their text, buttons in brackets, fields by their role.
QString describe_row(QLayoutItem* item) {
    // An item is either a widget or a nested layout. A nested layout is described recursively and
    // its parts joined, so the voice row reads "Глас: | <voice_var> | [x] Добави фонова музика";
    // spacers are left out.
    if (item->widget()) return describe_widget(item->widget());
    QStringList parts;
    if (QLayout* layout = item->layout()) {
        for (int i = 0; i < layout->count(); ++i) {
            if (layout->itemAt(i)->spacerItem() == nullptr)
                parts << describe_row(layout->itemAt(i));
        }
    }
    return parts.join(" | ");
}

// Member order matters: members are destroyed in reverse, so the window goes first, while the
// lists its dialogs write to still exist, and the base folder goes last.
class app_window : public testing::Test {
protected:
    QTemporaryDir base;
    ScopedBaseDir scoped{base.path()};
    // The gate, the mutex and the call list are shared pointers because the render function keeps
    // its own copies; it can use them without reaching into the fixture from the other thread.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<std::mutex> calls_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
    std::vector<Shown> shown;
    QList<QStringList> file_choices;  // what the photo dialog returns, one entry per opening
    QStringList dialog_titles_and_filters;
    bool answer_yes = false;
    QStringList opened_folders;
    // Taken before a window exists, so it is the buffer that must be in place again after each
    // job.
    std::streambuf* const original_cout = std::cout.rdbuf();
    std::unique_ptr<App> app;

    void TearDown() override {
        // No worker may outlive the test that started it.
        gate->open();
        // The gate is opened before this wait, or a worker still standing at it would use up the
        // whole minute. The window is null if the test ended before opening one.
        if (app) {
            EXPECT_TRUE(QTest::qWaitFor([this] { return !app->job_running(); }, 60000));
        }
        // The window still exists at this point, so the buffer has to be restored by the end of
        // the job and not by the window's destructor.
        EXPECT_EQ(std::cout.rdbuf(), original_cout);
    }

    // The callbacks record instead of showing anything, as a real modal box would stop the test
    // until someone answered it. They read the fixture when called, so answer_yes may be set after
    // the window is opened.
    Dialogs fake_dialogs() {
        return {
            .error =
                [this](QWidget*, const QString& title, const QString& text) {
                    shown.push_back({"error", title, text});
                },
            .ask_yes_no =
                [this](QWidget*, const QString& title, const QString& text) {
                    shown.push_back({"question", title, text});
                    return answer_yes;
                },
            .open_files =
                [this](QWidget*, const QString& title, const QString& filter) {
                    dialog_titles_and_filters << title << filter;
                    // With nothing queued the answer is an empty list, the same as a cancelled
                    // dialog.
                    return file_choices.isEmpty() ? QStringList() : file_choices.takeFirst();
                },
            .open_folder = [this](const QString& dir) { opened_folders << dir; },
        };
    }

    // A render function that records its call and then does `body`.
    RenderFn fake_render(std::function<bool(const Call&)> body) {
        // Captures the shared pointers by value and not `this`, so the function stays valid on the
        // worker thread on its own.
        return [calls = calls, mutex = calls_mutex, body](
                   const QString& work_key, const QString& hook, const QStringList& bullets,
                   const QString& cta_spoken, const QString& cta_display, const QStringList& images,
                   const QString& out_path, const QString& voice, bool music, bool publish_ready) {
            // The inner braces fill the lumerio::Job base in the order of its fields, which has to
            // match the order of the parameters here.
            const Call call{
                {work_key, hook, bullets, cta_spoken, cta_display, images, out_path, voice, music},
                publish_ready};
            {
                // The lock covers the recording alone. Were it held during body(), a render
                // waiting at the gate would block recorded() on the test's thread.
                const std::lock_guard lock(*mutex);
                calls->push_back(call);
            }
            return body(call);
        };
    }

    // Writes a small file where the video is expected: a render that succeeded.
    static bool write_video(const Call& call) {
        // The output folder may not exist yet, and open() does not create folders.
        QDir().mkpath(QFileInfo(call.out_path).absolutePath());
        QFile file(call.out_path);
        return file.open(QIODevice::WriteOnly) && file.write("mp4") == 3;
    }

    App& open_window(RenderFn render) {
        // The new window is built before the old one is destroyed by the assignment. Tests that
        // open several windows therefore let the earlier job end first.
        app = std::make_unique<App>(std::move(render), fake_dialogs());
        app->show();
        return *app;
    }

    template <class T>
    T* child(const char* name) {
        T* widget = app->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    void fill(const QString& hook, const QString& bullets, const QString& cta,
              const QString& link = {}) {
        child<QLineEdit>("hook_var")->setText(hook);
        child<QPlainTextEdit>("bullets_text")->setPlainText(bullets);
        child<QLineEdit>("cta_var")->setText(cta);
        child<QLineEdit>("link_var")->setText(link);
    }

    void add_photos(const QStringList& paths) {
        // The choice is queued before the click because the dialog callback takes it during the
        // click. An empty list is queued as an entry of its own, which stands for a cancelled
        // dialog.
        file_choices << paths;
        QTest::mouseClick(child<QPushButton>("add_images_btn"), Qt::LeftButton);
    }

    void press_generate() { QTest::mouseClick(child<QPushButton>("generate_btn"), Qt::LeftButton); }

    QString log() { return child<QPlainTextEdit>("log_text")->toPlainText(); }

    bool wait_for_end() {
        // qWaitFor() keeps processing events, so the window's timers and its closing dialogs run
        // during the wait; a plain sleep would hold them up.
        return QTest::qWaitFor([this] { return !app->job_running(); }, 60000);
    }

    std::vector<Call> recorded() {
        // Returns a copy, so the caller can read it without the lock even if a job is still adding
        // calls.
        const std::lock_guard lock(*calls_mutex);
        return *calls;
    }
};

TEST_F(app_window, shows_the_form_rows_in_order) {
    open_window(fake_render([](const Call&) { return false; }));
    EXPECT_EQ(app->windowTitle(), "Лумерио");
    EXPECT_EQ(app->size(), QSize(720, 700));
    EXPECT_EQ(app->minimumSize(), QSize(640, 580));

    QStringList rows;
    // Reads the top-level layout from top to bottom, so a row that is added, lost or moved changes
    // the list.
    for (int i = 0; i < app->layout()->count(); ++i) rows << describe_row(app->layout()->itemAt(i));
    EXPECT_EQ(rows, QStringList({
                        "1. Кука — първото изречение (грабва вниманието):",
                        "<hook_var>",
                        "2. Предимства — по едно на ред:",
                        "<bullets_text>",
                        "3. Призив за действие (какво да направи зрителят):",
                        "<cta_var>",
                        "4. Линк или телефон (показва се на екрана, по избор):",
                        "<link_var>",
                        "5. Снимки на продукта (поне 1, до 5):",
                        "[Добави снимки...] | [Изчисти списъка]",
                        "Няма избрани снимки.",
                        "Глас: | <voice_var> | [x] Добави фонова музика",
                        "[Генерирай видео]",
                        "<progress_bar>",
                        "Ход на генерирането:",
                        "<log_text>",
                    }));

    auto* voices = child<QComboBox>("voice_var");
    ASSERT_EQ(voices->count(), 2);
    EXPECT_EQ(voices->itemText(0), "Мъжки глас (Борислав)");
    EXPECT_EQ(voices->itemText(1), "Женски глас (Калина)");
    EXPECT_EQ(voices->currentIndex(), 0);
    EXPECT_FALSE(voices->isEditable());
    EXPECT_FALSE(child<QCheckBox>("music_var")->isChecked());
    EXPECT_TRUE(child<QPlainTextEdit>("log_text")->isReadOnly());
    // The benefits field keeps its four lines; the log takes the height the window gives.
    const int bullets_height = child<QPlainTextEdit>("bullets_text")->height();
    const int log_height = child<QPlainTextEdit>("log_text")->height();
    // The window grows from 700 to 900 with its width unchanged, so the 200 extra pixels must all
    // go to the log.
    app->resize(720, 900);
    // Lets pending layout events run before the heights are read again.
    QTest::qWait(0);
    EXPECT_EQ(child<QPlainTextEdit>("bullets_text")->height(), bullets_height);
    EXPECT_EQ(child<QPlainTextEdit>("log_text")->height(), log_height + 200);
}

TEST_F(app_window, each_check_in_order_shows_only_its_own_message) {
    struct Case {
        const char* name;
        const char* hook;
        const char* bullets;
        const char* cta;
        int photos;
        const char* title;
        const char* text;
    };
    // Several rows break more than one rule to fix the order of the checks: the empty form lacks
    // everything but is told about the hook alone, and the one with neither call to action nor
    // photos hears about point 3, not point 5.
    const Case cases[] = {
        {"empty form", "", "", "", 0, "Липсва текст", "Впиши куката (точка 1)."},
        {"hook of spaces only", "   ", "Бързо", "Купи", 1, "Липсва текст",
         "Впиши куката (точка 1)."},
        {"benefits of blank lines", "Кука", "  \n\t\n", "Купи", 1, "Липсва текст",
         "Впиши поне едно предимство (точка 2)."},
        {"neither cta nor photos", "Кука", "Бързо", " ", 0, "Липсва текст",
         "Впиши призив за действие (точка 3)."},
        {"no photos", "Кука", "Бързо", "Купи", 0, "Липсват снимки",
         "Добави поне една снимка (точка 5)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        // This render would report success, but it must not be reached; a call would be recorded
        // and found after the loop.
        open_window(fake_render([](const Call&) { return true; }));
        fill(c.hook, c.bullets, c.cta, "shop.bg");
        if (c.photos > 0) add_photos({"/photos/a.jpg"});
        press_generate();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].kind, "error");
        EXPECT_EQ(shown[0].title, c.title);
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_FALSE(app->job_running());
        EXPECT_TRUE(child<QPushButton>("generate_btn")->isEnabled());
        EXPECT_EQ(child<QPushButton>("generate_btn")->text(), "Генерирай видео");
    }
    // The call list is shared by the windows of all the cases, so one look at the end covers them.
    EXPECT_TRUE(recorded().empty());
}

TEST_F(app_window, photo_label_counts_and_names_the_photos) {
    open_window(fake_render([](const Call&) { return false; }));
    auto* label = child<QLabel>("images_label");
    EXPECT_EQ(label->text(), "Няма избрани снимки.");

    add_photos({"/снимки/ябълка 1.jpg", "/tmp/b.PNG", "/x/\"c\".webp"});
    EXPECT_EQ(label->text(), "3 снимки: ябълка 1.jpg, b.PNG, \"c\".webp");
    add_photos({});  // cancelled
    EXPECT_EQ(label->text(), "3 снимки: ябълка 1.jpg, b.PNG, \"c\".webp");
    // A second choice is appended to the first, 3 + 2 = 5, and a path chosen twice is kept twice:
    // b.PNG appears in both places.
    add_photos({"/y/d.jpeg", "/tmp/b.PNG"});
    EXPECT_EQ(label->text(), "5 снимки: ябълка 1.jpg, b.PNG, \"c\".webp, d.jpeg, b.PNG");
    // Each opening adds a title and a filter, so the first two entries belong to the first
    // opening.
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
        const char* cta_display;
    };
    const Case cases[] = {
        {"no link", "  ", "Поръчай сега"},
        {"with a link", " 0888 123 456 ", "Поръчай сега\n0888 123 456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_window(fake_render([](const Call&) { return false; }));
        // The blank lines hold spaces or tabs and must vanish, leaving three trimmed benefits. A
        // link of spaces counts as none, so the display text equals the spoken one; otherwise the
        // trimmed link follows on a second line.
        fill("  Жадни ли сте?  ", "\n  Студена вода \n\n\t\tБез захар\n   \nЕвтино\n",
             " Поръчай сега ", c.link);
        // Index 1 is the female voice, which must reach the engine as bg-BG-KalinaNeural.
        child<QComboBox>("voice_var")->setCurrentIndex(1);
        child<QCheckBox>("music_var")->setChecked(true);
        add_photos({"/a/1.jpg", "/a/2.jpg"});
        const QDateTime before = QDateTime::currentDateTime();
        press_generate();
        // Later changes to the list do not reach the running job.
        QTest::mouseClick(child<QPushButton>("clear_images_btn"), Qt::LeftButton);
        ASSERT_TRUE(wait_for_end());

        const std::vector<Call> all = recorded();
        ASSERT_FALSE(all.empty());
        // Calls from earlier cases stay in the list, so this case's call is the last one.
        const Call& call = all.back();
        EXPECT_EQ(call.hook, "Жадни ли сте?");
        EXPECT_EQ(call.bullets, QStringList({"Студена вода", "Без захар", "Евтино"}));
        EXPECT_EQ(call.cta_spoken, "Поръчай сега");
        EXPECT_EQ(call.cta_display, c.cta_display);
        EXPECT_EQ(call.images, QStringList({"/a/1.jpg", "/a/2.jpg"}));
        EXPECT_EQ(call.voice, "bg-BG-KalinaNeural");
        EXPECT_TRUE(call.music);
        EXPECT_FALSE(call.publish_ready);
        EXPECT_TRUE(call.work_key.startsWith("video_"));
        // Skips the six characters of "video_"; what remains has the form 20261216_101500.
        const QDateTime key_time = QDateTime::fromString(call.work_key.mid(6), "yyyyMMdd_HHmmss");
        // The key has whole seconds only and is made a moment after `before`, so a difference of
        // up to two seconds is allowed.
        EXPECT_LE(qAbs(key_time.secsTo(before)), 2) << call.work_key.toStdString();
        EXPECT_EQ(call.out_path, QDir(ad_pipeline::WORK_ROOT()).filePath(call.work_key + ".mp4"));
    }
}

TEST_F(app_window, progress_shows_live_and_the_end_offers_the_folder) {
    // A first job leaves its own output behind, so that the exact comparison further down would
    // reveal any of it turning up in the second window.
    open_window(fake_render([](const Call&) {
        ad_pipeline::write_progress("ред от предишната задача");
        return false;
    }));
    fill("Кука", "Бързо", "Купи");
    add_photos({"/a/1.jpg"});
    press_generate();
    ASSERT_TRUE(wait_for_end());
    ASSERT_TRUE(log().contains("ред от предишната задача"));
    // The first job ended with a failure box, which must not count among the second job's dialogs.
    shown.clear();

    open_window(fake_render([gate = gate](const Call& call) {
        ad_pipeline::write_progress("[" + call.work_key + "] Озвучаване на ред 1/3");
        gate->wait();
        // Written after the gate and without a line end, so the window has to fetch what is left
        // when the job ends and cannot wait for a complete line.
        std::cout << "последно парче" << std::flush;
        return write_video(call);
    }));
    fill("Кука", "Бързо", "Купи");
    add_photos({"/a/1.jpg"});
    // Old text in the pane must be gone as soon as a new job starts.
    child<QPlainTextEdit>("log_text")->setPlainText("стар текст");
    answer_yes = true;
    press_generate();

    auto* button = child<QPushButton>("generate_btn");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), "Генерира се... (не затваряй прозореца)");
    EXPECT_FALSE(log().contains("стар текст"));
    // The render is still held at the gate, so the line can be seen here only if the log is filled
    // during the job.
    ASSERT_TRUE(QTest::qWaitFor([this] { return log().contains("Озвучаване на ред 1/3"); }, 20000));
    EXPECT_TRUE(app->job_running());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(shown.empty());

    gate->open();
    ASSERT_TRUE(wait_for_end());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), "Генерирай видео");
    const Call call = recorded().back();
    // write_progress() ends its line, the last piece has no line end, and the log must keep
    // exactly that.
    EXPECT_EQ(log(), "[" + call.work_key + "] Озвучаване на ред 1/3\nпоследно парче");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "question");
    EXPECT_EQ(shown[0].title, "Готово!");
    EXPECT_EQ(shown[0].text, "Видеото е готово:\n" + QDir::toNativeSeparators(call.out_path) +
                                 "\n\nДа отворя ли папката?");
    EXPECT_EQ(opened_folders, QStringList({ad_pipeline::WORK_ROOT()}));
    EXPECT_EQ(std::cout.rdbuf(), original_cout);
}

TEST_F(app_window, declined_folder_is_not_opened) {
    // answer_yes is left false here, so the question is asked and declined.
    open_window(fake_render(write_video));
    fill("Кука", "Бързо", "Купи");
    add_photos({"/a/1.jpg"});
    press_generate();
    ASSERT_TRUE(wait_for_end());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Готово!");
    EXPECT_TRUE(opened_folders.isEmpty());
}

TEST_F(app_window, failed_jobs_end_with_the_failure_box) {
    struct Case {
        const char* name;
        std::function<bool(const Call&)> render;
        QString log_pattern;  // the whole log at the end
    };
    // Escaped because the patterns are regular expressions, while this text is meant literally.
    const QString exact_error = QRegularExpression::escape("ГРЕШКА при озвучаване: няма връзка\n");
    // Failures come in different forms: a false result, a true one without a file, exceptions, and
    // tools that cannot start or that fail. In each the log must explain what it can and the same
    // box must follow. An exception that is not a std::exception has no text, so throwing 42 gives
    // the general message.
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
             return ad_pipeline::run({"ffmpeg", "-v", "error", "-i", call.images.first(), "x.png"});
         },
         "ГРЕШКА: ffmpeg -v error -i /.*/няма такава\\.jpg x\\.png\n.*No such file or "
         "directory\n+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        open_window(fake_render(c.render));
        fill("Кука", "Бързо", "Купи");
        // The file is never created. That is what makes ffmpeg fail in the last case; the other
        // renders do not open it.
        add_photos({base.filePath("няма такава.jpg")});
        press_generate();
        ASSERT_TRUE(wait_for_end());
        // The pattern is anchored at both ends, so unexpected extra output fails the case. The
        // option lets .* run across line ends, as a tool may print several lines before the one
        // looked for.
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

TEST_F(app_window, log_stays_read_only_and_scrolled_to_the_end) {
    open_window(fake_render([](const Call&) {
        // The 300 lines are more than the pane can show, so there is something to scroll.
        for (int i = 0; i < 300; ++i) ad_pipeline::write_progress(QString("ред %1").arg(i));
        return false;
    }));
    fill("Кука", "Бързо", "Купи");
    add_photos({"/a/1.jpg"});
    press_generate();
    ASSERT_TRUE(wait_for_end());
    auto* pane = child<QPlainTextEdit>("log_text");
    EXPECT_TRUE(log().endsWith("ред 299\n"));
    EXPECT_TRUE(pane->isReadOnly());
    // Without this the next check would mean nothing: in a pane that needs no scrolling, value and
    // maximum are both 0.
    EXPECT_GT(pane->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(pane->verticalScrollBar()->value(), pane->verticalScrollBar()->maximum());
    QTest::keyClicks(pane, "typed");
    EXPECT_FALSE(log().contains("typed"));
}

TEST_F(app_window, a_letter_split_between_two_writes_arrives_whole) {
    open_window(fake_render([gate = gate](const Call&) {
        const std::string text = "Ж\n";  // the letter is two bytes
        // Sends the first byte of the letter alone. The gate keeps the second write back until the
        // window has had time to read that byte, and decoding each piece by itself would give
        // replacement characters instead of the letter.
        std::cout.write(text.data(), 1).flush();
        gate->wait();
        // Two bytes remain: the second half of the letter and the line end.
        std::cout.write(text.data() + 1, 2).flush();
        return false;
    }));
    fill("Кука", "Бързо", "Купи");
    add_photos({"/a/1.jpg"});
    press_generate();
    QTest::qWait(300);  // a few polls take the first byte on its own
    gate->open();
    ASSERT_TRUE(wait_for_end());
    EXPECT_EQ(log(), "Ж\n");
}

#ifdef __linux__
// The tool's state letter from /proc ('Z' for a zombie), or 0 when the process is gone.
char process_state(const QString& pid) {
    const QByteArray stat = test_support::read_file("/proc/" + pid + "/stat");
    // The command name stands in parentheses and may contain some itself, so the last ')' is the
    // one that closes it.
    const qsizetype paren = stat.lastIndexOf(')');
    // In "123 (sleep) S 1" the ')' is at index 10 and the state letter two places on, at 12. With
    // no ')' in the text, or nothing after it, the result is 0.
    return paren < 0 || paren + 2 >= stat.size() ? 0 : stat.at(paren + 2);
}

TEST_F(app_window, closing_during_a_job_ends_the_program_and_its_tool_at_once) {
    // This style runs the test program anew instead of continuing in a forked copy, which matters
    // in a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test reruns this test in a fresh process, which finds the pid file through the
    // environment that it inherits.
    std::optional<QTemporaryDir> shared;
    // The first process makes the folder and publishes the path. The rerun finds the variable set
    // and keeps that path; with a folder of its own it would write the pid where the first process
    // does not look.
    if (!qEnvironmentVariableIsSet("LUMERIO_TEST_PID_FILE")) {
        shared.emplace();
        qputenv("LUMERIO_TEST_PID_FILE", shared->filePath("tool.pid").toUtf8());
    }
    const QString pid_file = qEnvironmentVariable("LUMERIO_TEST_PID_FILE");
    // The block runs in the child process only. The shell writes its own id and then turns into
    // sleep by exec, so the id in the file is that of the tool. If the block reached its end
    // without leaving the process, the check would fail.
    EXPECT_EXIT(
        {
            App& window = open_window(fake_render([path = pid_file](const Call&) {
                // A tool that would run for a minute, stopped only by the program's end.
                return ad_pipeline::run({"sh", "-c", "echo $$ > '" + path + "'; exec sleep 60"});
            }));
            fill("Кука", "Бързо", "Купи");
            add_photos({"/a/1.jpg"});
            press_generate();
            QTimer::singleShot(0, &window, [&window, path = pid_file] {
                // The window is closed only once the id is in the file, so the tool is surely
                // running by then.
                if (QTest::qWaitFor([path] { return QFileInfo(path).size() > 0; }, 20000))
                    window.close();
            });
            end_if_job_running(window, QApplication::exec());
        },
        testing::ExitedWithCode(0), "");
    // The parent clears the variable, or a repeated run in the same process would take itself for
    // the child.
    qunsetenv("LUMERIO_TEST_PID_FILE");

    const QString pid = QString::fromUtf8(test_support::read_file(pid_file)).trimmed();
    ASSERT_FALSE(pid.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor(
        [&pid] {
            // A zombie counts as ended: it no longer runs and merely waits for its parent to
            // collect its exit status.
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
    speech_standin::SpeechStandIn server;
    ASSERT_TRUE(server.start());
    qputenv("LUMERIO_SPEECH_URL", server.url().toUtf8());
    const QString photo = base.filePath("снимка.jpg");
    // Draws a single frame of a test picture, since a real render needs a photo that can be
    // decoded.
    test_support::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", photo});

    open_window(ad_pipeline::render_ad);
    fill("Кука", "Бързо", "Купи", "0888");
    add_photos({photo});
    press_generate();
    // One hook, one benefit and one call to action make three lines to speak. Finding this text
    // while the job still runs shows that the log is live.
    ASSERT_TRUE(QTest::qWaitFor([this] { return log().contains("озвучавам 3 реплики"); }, 30000));
    EXPECT_TRUE(app->job_running());
    ASSERT_TRUE(wait_for_end());
    qunsetenv("LUMERIO_SPEECH_URL");

    EXPECT_TRUE(child<QPushButton>("generate_btn")->isEnabled());
    ASSERT_EQ(shown.size(), 1u) << log().toStdString();
    EXPECT_EQ(shown[0].title, "Готово!");
    EXPECT_TRUE(log().contains("] Готово: " + ad_pipeline::WORK_ROOT())) << log().toStdString();
    EXPECT_EQ(std::cout.rdbuf(), original_cout);
}

TEST_F(app_window, the_bar_follows_a_real_job_and_is_full_only_when_it_succeeded) {
    speech_standin::SpeechStandIn server;
    ASSERT_TRUE(server.start());
    speech_standin::Knobs knobs;
    // Each line lasts one second, which keeps the real encode short.
    knobs.durations = {{"Кука", 1.0}, {"Бързо", 1.0}, {"Купи", 1.0}};
    server.set_knobs(knobs);
    qputenv("LUMERIO_SPEECH_URL", server.url().toUtf8());
    const QStringList photos{base.filePath("първа.jpg"), base.filePath("втора.png")};
    for (const QString& photo : photos)
        test_support::ffmpeg(
            {"-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", photo});
    // The step texts in the order a job with three lines, two photos and music runs them.
    const QStringList steps{
        "Озвучаване 1 от 3", "Озвучаване 2 от 3", "Озвучаване 3 от 3", "Снимка 1 от 2",
        "Слайд 1 от 2",      "Снимка 2 от 2",     "Слайд 2 от 2",      "Музика",
        "Финален запис"};
    // "Финален запис 40 % · 0:07" gives the step and 40; "Музика · 0:02" gives the step and no
    // percent; "0:00" alone, as at the start, gives neither. The step is matched as briefly as
    // possible, so a percent is split off and not swallowed.
    static const QRegularExpression bar_text("^(?:(.+?)(?: (\\d+) %)? · )?\\d+:\\d\\d$");

    struct Case {
        const char* name;
        const char*
            ffmpeg;  // a stand-in for ffmpeg in the program's bin folder; none: the real one
        bool succeeds;
    };
    const Case cases[] = {
        {"a job that succeeds", nullptr, true},
        {"a final run that fails after writing everything",
         "case \"$*\" in *ass=*) ffmpeg \"$@\"; echo 'подменен: провал накрая' >&2; exit 1;; esac\n"
         "exec ffmpeg \"$@\"",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same base folder, so the case with the real ffmpeg has to come first;
        // the script stays in bin once written. The settings are initialised again after it is in
        // place.
        if (c.ffmpeg) test_support::write_script(base.filePath("bin"), "ffmpeg", c.ffmpeg);
        ad_pipeline::init_settings(base.path());
        shown.clear();
        open_window(ad_pipeline::render_ad);
        fill("Кука", "Бързо", "Купи");
        add_photos(photos);
        child<QCheckBox>("music_var")->setChecked(true);
        auto* bar = child<QProgressBar>("progress_bar");

        // What the bar showed while the job ran, each change once.
        struct Shown {
            int value;
            QString text;
        };
        // The local Shown hides the one for dialogs; the fixture's `shown` is still the list of
        // dialogs.
        std::vector<Shown> seen;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            // Samples outside the job are dropped: the full bar after a success must not be among
            // those checked to be below the maximum.
            if (!app->job_running()) return;
            if (seen.empty() || seen.back().value != bar->value() ||
                seen.back().text != bar->text())
                seen.push_back({bar->value(), bar->text()});
        });
        // The timer fires on this thread while wait_for_end() processes events, so the samples
        // need no lock.
        sampler.start(10);
        press_generate();
        ASSERT_TRUE(wait_for_end());
        sampler.stop();

        // The steps in order, each of them seen; the bar never goes back and is never full.
        int rank = -1;
        // Not reset from step to step, so a percent may not fall anywhere in the job.
        int final_percent = -1;
        QSet<int> ranks;
        QSet<int> final_percents;
        for (const Shown& state : seen) {
            SCOPED_TRACE(state.text.toStdString());
            const QRegularExpressionMatch match = bar_text.match(state.text);
            ASSERT_TRUE(match.hasMatch());
            // A text with the clock alone is allowed only until the first step has been seen.
            if (match.captured(1).isEmpty()) {
                EXPECT_EQ(rank, -1) << "only the start shows no step";
                continue;
            }
            const int step = steps.indexOf(match.captured(1));
            // indexOf() gives -1 for a text that is not in the list, so an unknown step stops the
            // test here.
            ASSERT_GE(step, 0);
            // The same step may come up again as its clock or percent changes, but an earlier one
            // may not return.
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
        // A set keeps each step once, so nine entries mean that none of the nine steps was missed.
        EXPECT_EQ(ranks.size(), steps.size());
        for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].value, seen[i - 1].value);
        // The final run moved the bar while it encoded, not only when it began and ended.
        EXPECT_TRUE(std::any_of(final_percents.begin(), final_percents.end(),
                                [](int percent) { return percent > 0 && percent < 100; }))
            << final_percents.size() << " percents seen";

        ASSERT_EQ(shown.size(), 1u) << log().toStdString();
        if (c.succeeds) {
            EXPECT_EQ(shown[0].title, "Готово!");
            EXPECT_EQ(bar->value(), bar->maximum());
            EXPECT_TRUE(bar->text().startsWith("Готово · ")) << bar->text().toStdString();
        } else {
            EXPECT_EQ(shown[0].title, "Провал");
            ASSERT_FALSE(seen.empty());
            // The bar may have moved after the last sample, as up to 10 ms pass between two of
            // them, so it is compared with "at least".
            EXPECT_GE(bar->value(), seen.back().value);  // the job's last report, at most
            EXPECT_LT(bar->value(), bar->maximum());
            EXPECT_TRUE(bar->text().startsWith("Финален запис ")) << bar->text().toStdString();
        }
    }
    qunsetenv("LUMERIO_SPEECH_URL");
}
