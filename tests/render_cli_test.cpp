// lumerio-render as a script would use it: a copy of the program in a folder of its own (so that
// its output folder is a temporary one), started as a child process.
#include "input_cases.h"
#include "standin_job.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iostream>
#include <utility>

#ifdef __linux__
#include <fcntl.h>
#include <pty.h>
#include <thread>
#include <unistd.h>
#endif

using test_support::probe_stream;
using test_support::read_file;
using test_support::write_script;

namespace {

// The code stays at -1 until a run fills it in, a value that none of the expected codes 0, 1 and 2
// equals.
struct Result {
    int exit_code = -1;
    QString out;
    QString err;
};

// The command line for the form's fields: an option for each text field that is not empty, a
// --benefit for every line of a benefits field that is not empty, and `photo` `photos` times.
QStringList arguments(const input_cases::InputCase& c, const QString& photo) {
    // With hook "К", bullets "А\nБ", no cta or link and 2 photos, the result is --hook К --benefit
    // А --benefit Б --photo p --photo p. An empty line between two benefits is kept as an empty
    // --benefit value, so the program gets to see it as the form would.
    QStringList args;
    // Only the first pair is spelled out; the list's type is deduced from it, which lets the other
    // two be bare braces.
    for (const auto& [option, value] :
         {std::pair{"--hook", c.hook}, {"--cta", c.cta}, {"--link", c.link}})
        if (*value) args << option << value;
    // Splitting an empty string gives one empty part, so without this test a form with no benefits
    // would still pass one empty --benefit.
    if (*c.bullets)
        for (const QString& benefit : QString(c.bullets).split('\n'))
            args << "--benefit" << benefit;
    for (int i = 0; i < c.photos; ++i) args << "--photo" << photo;
    return args;
}

}  // namespace

// The folder and the server are plain members, so each test begins with an empty output folder and
// counters at zero. The program puts its output beside itself, which is why every test runs its
// own copy.
class render_cli : public testing::Test {
protected:
    void SetUp() override {
        // The program is expected in the same folder as the test executable. QFile::copy takes the
        // permissions along, so the copy can be started.
        ASSERT_TRUE(
            QFile::copy(QCoreApplication::applicationDirPath() + "/lumerio-render", program()));
        ASSERT_TRUE(server.started());
        standin_job::make_photo(app.filePath("снимка 1.jpg"), {800, 600});
    }

    QString program() const { return app.filePath("lumerio-render"); }

    // The stand-in's environment with `variables` set over it (LUMERIO_SPEECH_URL, say). The
    // program's settings, where the window's key dialog keeps the region, are the test's own.
    QProcessEnvironment environment(const QList<QPair<QString, QString>>& variables = {}) const {
        // Later inserts replace earlier ones, so a test's variables win over both the server's
        // values and the settings folder set here.
        QProcessEnvironment environment = server.environment();
        environment.insert("XDG_CONFIG_HOME", app.filePath("settings"));
        for (const auto& [name, value] : variables) environment.insert(name, value);
        return environment;
    }

    void start(QProcess& process, const QStringList& args,
               const QList<QPair<QString, QString>>& variables = {}) const {
        // The environment has to be in place before start, as the child receives it when it is
        // launched.
        process.setProcessEnvironment(environment(variables));
        process.start(program(), args);
    }

    Result run(const QStringList& args,
               const QList<QPair<QString, QString>>& variables = {}) const {
        QProcess process;
        start(process, args, variables);
        // The wait has no time limit. QProcess goes on collecting both streams during it, so a
        // long output cannot block the program on a full pipe.
        process.waitForFinished(-1);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Declared before the server, so the folder is destroyed after it.
    QTemporaryDir app;
    standin_job::StandInVoice server;
};

// Bad input must end with code 2, the exact message on standard error and nothing on standard
// output. Code 1 is kept for jobs that started and failed, as the later tests show.
TEST_F(render_cli, input_is_checked_like_the_window_does) {
    struct Case {
        QStringList args;
        QString error;
    };
    const QString photo = app.filePath("снимка 1.jpg");
    QList<Case> cases;
    // The expected text is built from the table shared with the form: the title, a colon, the text
    // and a line break.
    for (const input_cases::InputCase& c : input_cases::BAD_INPUT)
        cases.append({arguments(c, photo), QString("%1: %2\n").arg(c.title, c.text)});
    // The three cases from here on are not in the shared table, because they concern options of
    // the command line. The first two have complete fields, so only the voice or the caption kind
    // can be at fault.
    cases.append({{"--hook", "К", "--benefit", "Б", "--cta", "В", "--photo", photo, "--voice",
                   "bg-BG-Nobody"},
                  "Непознат глас: bg-BG-Nobody. Избери един от: bg-BG-BorislavNeural, "
                  "bg-BG-KalinaNeural, espeak-ng:bg.\n"});
    cases.append(
        {{"--hook", "К", "--benefit", "Б", "--cta", "В", "--photo", photo, "--captions", "karaoke"},
         "Непознат вид надписи: karaoke. Избери един от: line, words.\n"});
    // The call to action and the photo are missing here too, yet the message names the unknown
    // option: parsing comes before the check of the fields.
    cases.append({{"--hook", "К", "--colour", "red"},
                  "Грешка в аргументите: Unknown option 'colour'.\nВиж lumerio-render --help.\n"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result result = run(c.args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.out, "");
    }
    // One look after the loop covers all the cases, since the folder would stay and the counter
    // only adds up. Refused input must neither create a folder nor reach the speech service.
    EXPECT_FALSE(QDir(app.filePath("output")).exists());
    EXPECT_EQ(server.counters().connections, 0);

    // Asking for help is a success: code 0, with the text on standard output.
    const Result help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.startsWith("Употреба: lumerio-render --hook ТЕКСТ"))
        << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("--publish\n      Копирай видеото"));
    // The default path is built from the folder of the running program, so the help of this copy
    // must name the temporary folder.
    EXPECT_TRUE(
        help.out.contains("(по подразбиране " + app.filePath("output/video_<дата_час>.mp4") + ")"))
        << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("[--no-offline-fallback]"));
    EXPECT_TRUE(help.out.contains("--no-offline-fallback\n      Без офлайн глас"));
    EXPECT_TRUE(help.out.contains("espeak-ng:bg е офлайн гласът"));
    EXPECT_TRUE(help.out.contains("[--single-pass]\n"));
    EXPECT_TRUE(help.out.contains("--single-pass\n      Бърз запис в един проход"));
    // Each variable must stand alone on a line indented by two spaces, with its description below
    // it indented by six.
    for (const char* variable : {"LUMERIO_AZURE_SPEECH_KEY", "LUMERIO_AZURE_SPEECH_REGION",
                                 "LUMERIO_AZURE_SPEECH_URL", "LUMERIO_SPEECH_URL"})
        EXPECT_TRUE(help.out.contains(QString("\n  ") + variable + "\n      ")) << variable;
    EXPECT_TRUE(help.out.contains("[--captions line|words]"));
    EXPECT_TRUE(help.out.contains("--captions line|words\n      Надписи: line — всеки ред"));
}

// The single pass goes from the photos to the finished video without writing a composed picture, a
// slide clip or a joined base video to the job folder.
TEST_F(render_cli, single_pass_makes_the_advert_without_slide_clips) {
    const QString out = app.filePath("реклама.mp4");
    const Result result = run({"--hook", "Кука", "--benefit", "Първо", "--cta", "Купи", "--photo",
                               app.filePath("снимка 1.jpg"), "--out", out, "--single-pass"});
    ASSERT_EQ(result.exit_code, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(result.out.endsWith("] Готово: " + out + "\n")) << result.out.toStdString();
    EXPECT_EQ(probe_stream(out, "v", "width"), "1080");
    // The job's key holds the time it started, so the folder is found by its prefix. It is still
    // there after a successful job.
    const QStringList jobs = QDir(app.filePath("output")).entryList({"_work_*"}, QDir::Dirs);
    ASSERT_EQ(jobs.size(), 1);
    const QDir job(app.filePath("output/" + jobs.first()));
    // Finding the voice track proves that this is the real job folder; otherwise the empty list
    // below could come from looking in the wrong place.
    EXPECT_TRUE(job.exists("voice.wav"));
    EXPECT_EQ(job.entryList({"comp_*", "slide_*", "base.mp4"}, QDir::Files), QStringList());
}

TEST_F(render_cli, a_key_in_the_environment_sends_the_lines_to_the_key_based_service_first) {
    const QString secret = "5f06155bcbfbad9cbcb3a78d82dc231d";
    // The server is told which key to expect and to answer 401 all the same, so the refusal comes
    // from the fault and not from a wrong key.
    speech_standin::Knobs knobs = server.knobs();
    knobs.azure_key = secret;
    knobs.fault = speech_standin::Fault::Unauthorized401;
    server.set_knobs(knobs);
    // The key alone selects the key-based service; the second variable leads its requests to the
    // local server.
    const Result result = run(
        {"--hook", "Кафе!", "--benefit", "Ново", "--cta", "Купи", "--photo",
         app.filePath("снимка 1.jpg")},
        {{"LUMERIO_AZURE_SPEECH_KEY", secret}, {"LUMERIO_AZURE_SPEECH_URL", server.azure_url()}});
    EXPECT_EQ(result.exit_code, 1);
    // The refused key ends the job with what to fix, before the free service is asked.
    EXPECT_TRUE(
        result.out.contains("ГРЕШКА при озвучаване: официалната гласова услуга не прие заявката "
                            "(401 Unauthorized): ключът или регионът са грешни"))
        << result.out.toStdString();
    const speech_standin::Counters counters = server.counters();
    // One request in all: the job stops at the hook, the first line to be spoken, and neither
    // repeats it nor goes on to the next. Zero handshakes show that the free service was not tried
    // as a way out.
    ASSERT_EQ(counters.posts.size(), 1);
    EXPECT_EQ(counters.posts[0].text, "Кафе!");
    EXPECT_EQ(counters.handshakes, 0);
    // Neither the output nor any file the program left (its job folder, its settings) names it.
    EXPECT_FALSE((result.out + result.err).contains(secret));
    // Searches the whole temporary folder, which holds the output, the job folder and the
    // settings.
    EXPECT_EQ(test_support::files_holding(app.path(), secret.toLatin1()), QStringList());
}

TEST_F(render_cli, a_stored_key_that_cannot_be_read_is_said_and_the_free_service_speaks) {
    // The window stored a key, but this session has no credential store to read it from.
    test_support::write_bytes(app.filePath("settings/Lumerio/lumerio.conf"),
                              "[General]\nspeech_key_stored=true\nspeech_region=westeurope\n");
    speech_standin::Knobs knobs = server.knobs();
    // A refusal of the first line ends the job early with code 1, after the warning and one
    // request, which is all this test looks at.
    knobs.refused_texts = {"Кафе!"};  // the free service's answer is enough; no need for a video
    server.set_knobs(knobs);
    // The bus address names a socket that does not exist, so the password store cannot be reached
    // whatever the desktop session offers. The key-based service has an address too, so a request
    // sent there by mistake would be counted.
    const Result result = run({"--hook", "Кафе!", "--benefit", "Ново", "--cta", "Купи", "--photo",
                               app.filePath("снимка 1.jpg")},
                              {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + app.filePath("no-bus")},
                               {"LUMERIO_AZURE_SPEECH_URL", server.azure_url()}});
    EXPECT_EQ(result.exit_code, 1);
    const QStringList lines = result.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2) << result.out.toStdString();
    // Only the text before and after the brackets is compared, since the cause between them comes
    // from the system.
    EXPECT_TRUE(lines[0].startsWith(
        "Внимание: запазеният ключ за гласовата услуга не може да бъде прочетен от хранилището за "
        "пароли ("))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(") — гласовете идват от безплатната услуга."));
    const speech_standin::Counters counters = server.counters();
    // No post went to the key-based service, and the single request to the free one was the hook.
    EXPECT_TRUE(counters.posts.isEmpty());
    ASSERT_EQ(counters.requests.size(), 1);
    EXPECT_EQ(counters.requests[0].text, "Кафе!");
}

// The input is untidy on purpose: spaces around the hook and the link, a blank benefit and a
// missing photo. The blank benefit is dropped, which leaves three lines to speak, and the missing
// photo is skipped without failing the job.
TEST_F(render_cli, renders_an_advert_and_reports_as_it_goes) {
    QProcess process;
    start(process, {"--hook", "  Кука  ", "--benefit", "Първо", "--benefit", " ", "--cta", "Купи",
                    "--link", " 0888 123 456 ", "--photo", app.filePath("снимка 1.jpg"), "--photo",
                    app.filePath("няма.jpg"), "--voice", "bg-BG-KalinaNeural"});
    // The first progress line arrives while the job is still running.
    ASSERT_TRUE(process.waitForReadyRead(60000));
    // Takes just the first line from the buffer, so the rest of the output read after the end
    // starts at the second.
    const QString first = QString::fromUtf8(process.readLine());
    // Must be asked before the wait below. A program that held its output back until the end would
    // be found finished here.
    EXPECT_EQ(process.state(), QProcess::Running);
    process.waitForFinished(-1);
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.readAllStandardError(), "") << "no progress line off a terminal";

    // The key is made of eight digits, an underscore and six digits. It is captured because the
    // video and the job folder are named after it.
    static const QRegularExpression key_line(
        "^\\[(video_\\d{8}_\\d{6})\\] озвучавам 3 реплики \\(bg-BG-KalinaNeural\\)\\.\\.\\.\n$");
    const QRegularExpressionMatch match = key_line.match(first);
    ASSERT_TRUE(match.hasMatch()) << first.toStdString();
    const QString key = match.captured(1);
    const QString out = app.filePath("output/" + key + ".mp4");
    const QString rest = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_TRUE(rest.contains("[" + key + "] Готово: " + out + "\n")) << rest.toStdString();
    EXPECT_EQ(probe_stream(out, "v", "width"), "1080");
    EXPECT_EQ(probe_stream(out, "a", "codec_name"), "aac");
    // The caption joins the call to action and the trimmed link with \N, the line break of the ASS
    // format.
    EXPECT_TRUE(QString::fromUtf8(read_file(app.filePath("output/_work_" + key + "/captions.ass")))
                    .contains("\\fs60}Купи\\N0888 123 456\n"));
    const speech_standin::Counters heard = server.counters();
    // The link is shown but not spoken: the last of the three requests is the call to action
    // alone.
    ASSERT_EQ(heard.requests.size(), 3);
    EXPECT_EQ(heard.requests[0].text, "Кука");
    EXPECT_EQ(heard.requests[2].text, "Купи");
    // The publish folder appears only when --publish asks for it.
    EXPECT_FALSE(QDir(app.filePath("output/ready_to_publish")).exists());
}

// The two failures share code 1 but not the stream: a job that gives up says so among its progress
// lines on standard output, while a raised error is printed on standard error.
TEST_F(render_cli, a_failed_job_and_a_raised_error_exit_with_1) {
    const QStringList base_args{"--hook", "Кука", "--benefit", "Първо", "--cta", "Купи"};
    const Result failed = run(base_args + QStringList{"--photo", app.filePath("няма.jpg")});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_TRUE(failed.out.endsWith("] Провал: нито една снимка не съществува.\n"))
        << failed.out.toStdString();

    // The script is found in the bin folder beside the program, but with only the read permission
    // it cannot be executed. The start itself fails, which is a different case from a tool that
    // runs and returns an error.
    write_script(app.filePath("bin"), "ffmpeg", "exit 0");
    QFile::setPermissions(app.filePath("bin/ffmpeg"), QFileDevice::ReadOwner);
    const QString out = app.filePath("друга папка/реклама.mp4");
    const Result raised =
        run(base_args + QStringList{"--photo", app.filePath("снимка 1.jpg"), "--out", out});
    EXPECT_EQ(raised.exit_code, 1);
    EXPECT_TRUE(
        raised.err.startsWith("ГРЕШКА: не може да се стартира " + app.filePath("bin/ffmpeg")))
        << raised.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
}

#ifdef __linux__
// lumerio-render with its standard error on a terminal of its own and its standard output on a
// pipe: what the terminal received, the output and the exit status.
struct TerminalRun {
    int exit_code = -1;
    QString out;
    QString terminal;
};

TEST_F(render_cli, on_a_terminal_a_progress_line_rewrites_itself_and_the_output_stays_plain) {
    // Runs the program with a pseudo-terminal as its standard error, so that it takes itself to be
    // used by a person. The order of the steps below matters: start, close the test's copy of the
    // program's side, read in a thread, wait, join.
    const auto run_on_terminal = [this](const QStringList& args) {
        int terminal = -1;
        int side = -1;
        EXPECT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
        // Neither descriptor may leak into the program under its own number. The copy dup2 makes
        // as standard error does not inherit the flag, so that one survives the start.
        fcntl(terminal, F_SETFD, FD_CLOEXEC);
        fcntl(side, F_SETFD, FD_CLOEXEC);
        QProcess process;
        // Runs in the child between fork and exec, where little is allowed; dup2 is. It puts the
        // terminal in place of the pipe for standard error.
        process.setChildProcessModifier([side] { dup2(side, STDERR_FILENO); });
        process.setProcessEnvironment(environment());
        process.start(program(), args);
        // The child must have its own copy of the terminal before the test closes this one.
        process.waitForStarted(-1);
        // While this copy stayed open the terminal would never report its end, and the reader
        // below would wait for ever.
        close(side);
        // The terminal gives all it got and then an error once the program's side is closed.
        QByteArray received;
        // Reading has to go on while the program runs, because a terminal holds only a limited
        // amount and a full one would block the program's next write. The loop ends on the error
        // read returns once the other side is closed.
        std::thread reader([terminal, &received] {
            char buffer[4096];
            for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
                received.append(buffer, n);
        });
        process.waitForFinished(-1);
        // The bytes belong to the thread until it has ended, so they are used only after the join.
        reader.join();
        close(terminal);
        return TerminalRun{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                           QString::fromUtf8(received)};
    };
    // Captures the bar of 20 marks, the percentage and the name of the step; the time in minutes
    // and seconds follows the name. Spaces at the end are allowed, as a shorter line has to cover
    // a longer one.
    static const QRegularExpression line("^\\[([#-]{20})\\] +(\\d+) %  (.+) · \\d+:\\d\\d *$");
    const QStringList job{"--hook", "Кука", "--benefit", "Първо",
                          "--cta",  "Купи", "--photo",   app.filePath("снимка 1.jpg")};

    // Music is switched on so that its step shows up among the others.
    const TerminalRun done = run_on_terminal(job + QStringList{"--music"});
    ASSERT_EQ(done.exit_code, 0) << done.terminal.toStdString();
    // The output has the job's lines and nothing of the terminal's.
    EXPECT_TRUE(done.out.contains("] Готово: ")) << done.out.toStdString();
    EXPECT_FALSE(done.out.contains('\r'));
    EXPECT_FALSE(done.out.contains("Озвучаване"));
    // Every drawing of the line starts at the line's start; the steps come in order and the share
    // only grows, to all of it at the end.
    const QStringList drawings = done.terminal.split('\r', Qt::SkipEmptyParts);
    // One hook, one benefit and one call to action make three lines to speak; the one photo gives
    // one picture and one slide.
    const QStringList order{"Озвучаване 1 от 3", "Озвучаване 2 от 3",
                            "Озвучаване 3 от 3", "Снимка 1 от 1",
                            "Слайд 1 от 1",      "Музика",
                            "Финален запис",     "Готово"};
    int percent = 0;
    int step = 0;
    QStringList steps_seen;
    for (const QString& drawing : drawings) {
        if (drawing.trimmed().isEmpty() || drawing == "\n")
            continue;  // a wipe, or the last line's end
        SCOPED_TRACE(drawing.toStdString());
        const QRegularExpressionMatch match = line.match(drawing);
        ASSERT_TRUE(match.hasMatch());
        // Equal values are fine, because the line is also redrawn when only the time has changed.
        EXPECT_GE(match.captured(2).toInt(), percent);
        percent = match.captured(2).toInt();
        // Each of the 20 marks stands for 5 %, rounded down: 47 % gives 47 / 5 = 9 marks.
        EXPECT_EQ(match.captured(1).count('#'), percent / 5);
        // The position of the step in the expected order. A name that is not in the list gives
        // order.size(), which the next check refuses.
        const int at = static_cast<int>(
            std::find_if(order.begin(), order.end(),
                         [&](const QString& s) { return match.captured(3).startsWith(s); }) -
            order.begin());
        ASSERT_LT(at, order.size());
        // The same step may be drawn many times, but an earlier one must not come back.
        EXPECT_GE(at, step);
        step = at;
        if (!steps_seen.contains(order[at])) steps_seen << order[at];
    }
    // The loop alone would accept a skipped step; comparing the steps seen with the full list does
    // not.
    EXPECT_EQ(steps_seen, order);
    EXPECT_EQ(percent, 100);
    EXPECT_TRUE(done.terminal.endsWith("\r\n")) << "the last line is left for the shell";

    // A job that fails leaves its line short of full, and the error below it.
    write_script(app.filePath("bin"), "ffmpeg", "exit 0");
    QFile::setPermissions(app.filePath("bin/ffmpeg"), QFileDevice::ReadOwner);
    const TerminalRun failed = run_on_terminal(job);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_FALSE(failed.terminal.contains("100 %"));
    // The bar is still empty and on the first line to speak when the tool cannot be started. The
    // error begins on a line of its own after the line break. The seconds may run up to 9.
    static const QRegularExpression ending(
        "\\r\\[-{20}\\] +0 %  Озвучаване 1 от 3 · 0:0\\d *\\r\\nГРЕШКА: не може да се стартира "
        "[^\\r\\n]*\\r\\n$");
    EXPECT_TRUE(ending.match(failed.terminal).hasMatch()) << failed.terminal.toStdString();
}
#endif

TEST_F(render_cli, without_the_voice_service_the_offline_voice_speaks_unless_switched_off) {
    // Starting a server and stopping it again gives a well-formed address at which it no longer
    // listens.
    const QString silent_address = [] {
        speech_standin::SpeechStandIn stopped;
        stopped.start();
        const QString url = stopped.url();
        stopped.stop();
        return url;
    }();
    const QStringList args{"--hook", "Кафе!", "--benefit", "Ново",
                           "--cta",  "Купи",  "--photo",   app.filePath("снимка 1.jpg")};
    const QString warning =
        "] Внимание: гласовата услуга е недостъпна — използвам офлайн гласа (eSpeak NG).\n";

    QElapsedTimer clock;
    // The times are only printed; no check depends on them. restart returns the first job's time
    // and begins the second's.
    clock.start();
    const Result switched_off =
        run(args + QStringList{"--no-offline-fallback", "--out", app.filePath("без.mp4")},
            {{"LUMERIO_SPEECH_URL", silent_address}});
    const qint64 finding_no_service_ms = clock.restart();
    EXPECT_EQ(switched_off.exit_code, 1);
    EXPECT_FALSE(switched_off.out.contains(warning));
    EXPECT_TRUE(switched_off.out.contains("ГРЕШКА при озвучаване: няма връзка с гласовата услуга"))
        << switched_off.out.toStdString();
    // Lines are counted from 0 in this message, so this is the hook.
    EXPECT_TRUE(switched_off.out.endsWith("] TTS провал на реплика 0.\n"));
    EXPECT_FALSE(QFile::exists(app.filePath("без.mp4")));

    const QString out = app.filePath("с офлайн глас.mp4");
    const Result fallen_back = run(args + QStringList{"--out", out, "--captions", "words"},
                                   {{"LUMERIO_SPEECH_URL", silent_address}});
    std::cout << "[ fallback ] no voice service found after " << finding_no_service_ms
              << " ms; the whole job with the offline voice took " << clock.elapsed() << " ms\n";
    EXPECT_EQ(fallen_back.exit_code, 0) << fallen_back.out.toStdString();
    const QStringList lines = fallen_back.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    // The first line still names the default neural voice, because the job learns that the service
    // is away only when it tries to speak.
    EXPECT_TRUE(lines[0].endsWith("] озвучавам 3 реплики (bg-BG-BorislavNeural)..."));
    // Splitting removed the line break that the warning text ends with, so it is put back before
    // comparing.
    EXPECT_TRUE((lines[1] + '\n').endsWith(warning)) << fallen_back.out.toStdString();
    // Three lines are spoken offline, yet the warning is given once for the job.
    EXPECT_EQ(fallen_back.out.count("Внимание"), 1);
    EXPECT_EQ(probe_stream(out, "v", "width"), "1080");
    EXPECT_EQ(probe_stream(out, "v", "height"), "1920");
    const QStringList jobs = QDir(app.filePath("output")).entryList({"_work_*"}, QDir::Dirs);
    // The failed job's folder is kept as well, which makes two. Names sort by the date and time in
    // the key, so the last is the job that fell back.
    ASSERT_EQ(jobs.size(), 2);
    const QString job = app.filePath("output/" + jobs.last());
    // The offline voice leaves WAV clips where the service leaves MP3. All three being WAV shows
    // that the whole advert is spoken by one voice.
    EXPECT_EQ(QDir(job).entryList({"seg_*_raw.*"}, QDir::Files, QDir::Name),
              QStringList({"seg_0_raw.wav", "seg_1_raw.wav", "seg_2_raw.wav"}));
    // Lit word by word, as asked, by the words of the voice that spoke.
    const QStringList dialogue = QString::fromUtf8(read_file(job + "/captions.ass"))
                                     .split('\n')
                                     .filter(QRegularExpression("^Dialogue: "));
    ASSERT_EQ(dialogue.size(), 3);
    // In ASS, \2c sets the colour a word has before its turn, white here, and \k gives the time
    // each word takes.
    for (const QString& line : dialogue)
        EXPECT_TRUE(line.contains(R"(\2c&H00FFFFFF&})") && line.contains(R"({\k)"))
            << line.toStdString();
    std::cout << "[ loudness ] "
              << test_support::expect_voice_under_captions(out, job + "/captions.ass").toStdString()
              << '\n';
    // The fixture's own server must stay untouched, as its address was replaced for both runs.
    EXPECT_EQ(server.counters().connections, 0);
}

TEST_F(render_cli, an_offline_voice_without_its_data_fails_with_a_message) {
    // A data folder beside the program is the one the library reads; an empty one holds nothing.
    ASSERT_TRUE(QDir(app.path()).mkdir("espeak-ng-data"));
    const Result result = run({"--hook", "Кафе!", "--benefit", "Ново", "--cta", "Купи", "--photo",
                               app.filePath("снимка 1.jpg"), "--voice", "espeak-ng:bg"});
    // The name of the voice is valid, so the input check lets it through and the failure comes
    // from the job: code 1 and not 2.
    EXPECT_EQ(result.exit_code, 1);
    // The text stops at the open bracket because the cause after it is the library's own.
    EXPECT_TRUE(
        result.out.contains("ГРЕШКА при озвучаване: офлайн гласът не може да се зареди "
                            "(eSpeak NG: "))
        << result.out.toStdString();
    EXPECT_TRUE(result.out.endsWith("] TTS провал на реплика 0.\n"));
}
