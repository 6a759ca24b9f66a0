// A test stand-in for the program's entry: the same window, engine and end of program as main.cpp,
// but it fills the form and presses the generate button itself, then closes the window the way the
// user does once a marker file appears.
//   lumerio-close-probe <photo> <marker>
// On closing it prints "closed <steady clock ns> <command of the pid in the marker, or ->".
#include "render/render.h"
#include "util/settings.h"
#include "window/app.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

// The command name of the process whose id the marker holds, so the test knows what was running.
QByteArray marked_command(const QString& marker) {
    QFile file(marker);
    if (!file.open(QIODevice::ReadOnly)) return "-";
    const QByteArray pid = file.readAll().trimmed();
    QFile comm("/proc/" + QString::fromLatin1(pid) + "/comm");
    if (pid.isEmpty() || !comm.open(QIODevice::ReadOnly)) return "-";
    return comm.readAll().trimmed();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fputs("usage: lumerio-close-probe <photo> <marker>\n", stderr);
        return 2;
    }
    const QString photo = QString::fromLocal8Bit(argv[1]);
    const QString marker = QString::fromLocal8Bit(argv[2]);
    ad_pipeline::init_settings();
    // The window remembers where photos came from: never in the real user's settings.
    QStandardPaths::setTestModeEnabled(true);

    lumerio::Dialogs dialogs;
    dialogs.error = [](QWidget*, const QString& title, const QString& text) {
        std::fprintf(stderr, "error dialog: %s: %s\n", qPrintable(title), qPrintable(text));
        QCoreApplication::exit(3);
    };
    dialogs.ask_retry = [](QWidget*, const QString& title, const QString& text) {
        std::fprintf(stderr, "failure dialog: %s: %s\n", qPrintable(title), qPrintable(text));
        QCoreApplication::exit(3);
        return false;
    };
    dialogs.ask_yes_no = [](QWidget*, const QString&, const QString&) { return false; };
    dialogs.open_files = [photo](QWidget*, const QString&, const QString&, const QString&) {
        return QStringList{photo};
    };
    dialogs.open_folder = [](const QString&) {};
    dialogs.open_video = [](const QString&) {};
    lumerio::App app(lumerio::engine_render(ad_pipeline::speech_settings_from_environment()),
                     dialogs);
    app.show();
    app.findChild<QLineEdit*>("hook_var")->setText("Кука");
    app.findChild<QPlainTextEdit*>("bullets_text")->setPlainText("Първо предимство\nВторо");
    app.findChild<QLineEdit*>("cta_var")->setText("Купи сега");
    // Every step is made, so that the test sees each phase begin; nothing kept by an earlier run
    // stands in for one.
    app.findChild<QCheckBox*>("use_cache_var")->setChecked(false);
    app.findChild<QPushButton*>("add_images_btn")->click();
    app.findChild<QPushButton*>("generate_btn")->click();

    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (!QFile::exists(marker)) return;
        watch.stop();
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("closed %lld %s\n",
                    static_cast<long long>(std::chrono::nanoseconds(now).count()),
                    marked_command(marker).constData());
        std::fflush(stdout);
        app.close();
    });
    watch.start(5);
    const int status = QApplication::exec();
    lumerio::end_if_job_running(app, status);
    return status;
}
