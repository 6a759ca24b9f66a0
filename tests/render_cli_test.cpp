// lumerio-render as a script would use it: a copy of the program in a folder of its own (so that
// its output folder is a temporary one), started as a child process.
#include "input_cases.h"
#include "standin_job.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <utility>

using test_support::probe_stream;
using test_support::read_file;
using test_support::write_script;

namespace {

struct Result {
    int exit_code = -1;
    QString out;
    QString err;
};

// The command line for the form's fields: an option for each text field that is not empty, a
// --benefit for every line of a benefits field that is not empty, and `photo` `photos` times.
QStringList arguments(const input_cases::InputCase& c, const QString& photo) {
    QStringList args;
    for (const auto& [option, value] :
         {std::pair{"--hook", c.hook}, {"--cta", c.cta}, {"--link", c.link}})
        if (*value) args << option << value;
    if (*c.bullets)
        for (const QString& benefit : QString(c.bullets).split('\n'))
            args << "--benefit" << benefit;
    for (int i = 0; i < c.photos; ++i) args << "--photo" << photo;
    return args;
}

}  // namespace

class render_cli : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            QFile::copy(QCoreApplication::applicationDirPath() + "/lumerio-render", program()));
        ASSERT_TRUE(server.started());
        standin_job::make_photo(app.filePath("снимка 1.jpg"), {800, 600});
    }

    QString program() const { return app.filePath("lumerio-render"); }

    Result run(const QStringList& args) const {
        QProcess process;
        process.start(program(), args);
        process.waitForFinished(-1);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    QTemporaryDir app;
    standin_job::StandInVoice server;
};

TEST_F(render_cli, input_is_checked_like_the_window_does) {
    struct Case {
        QStringList args;
        QString error;
    };
    const QString photo = app.filePath("снимка 1.jpg");
    QList<Case> cases;
    for (const input_cases::InputCase& c : input_cases::BAD_INPUT)
        cases.append({arguments(c, photo), QString("%1: %2\n").arg(c.title, c.text)});
    cases.append({{"--hook", "К", "--benefit", "Б", "--cta", "В", "--photo", photo, "--voice",
                   "bg-BG-Nobody"},
                  "Непознат глас: bg-BG-Nobody. Избери един от: bg-BG-BorislavNeural, "
                  "bg-BG-KalinaNeural.\n"});
    cases.append({{"--hook", "К", "--colour", "red"},
                  "Грешка в аргументите: Unknown option 'colour'.\nВиж lumerio-render --help.\n"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result result = run(c.args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(QDir(app.filePath("output")).exists());
    EXPECT_EQ(server.counters().connections, 0);

    const Result help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.startsWith("Употреба: lumerio-render --hook ТЕКСТ"))
        << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("--publish\n      Копирай видеото"));
    EXPECT_TRUE(
        help.out.contains("(по подразбиране " + app.filePath("output/video_<дата_час>.mp4") + ")"))
        << help.out.toStdString();
}

TEST_F(render_cli, renders_an_advert_and_reports_as_it_goes) {
    QProcess process;
    process.start(program(),
                  {"--hook", "  Кука  ", "--benefit", "Първо", "--benefit", " ", "--cta", "Купи",
                   "--link", " 0888 123 456 ", "--photo", app.filePath("снимка 1.jpg"), "--photo",
                   app.filePath("няма.jpg"), "--voice", "bg-BG-KalinaNeural"});
    // The first progress line arrives while the job is still running.
    ASSERT_TRUE(process.waitForReadyRead(60000));
    const QString first = QString::fromUtf8(process.readLine());
    EXPECT_EQ(process.state(), QProcess::Running);
    process.waitForFinished(-1);
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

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
    EXPECT_TRUE(QString::fromUtf8(read_file(app.filePath("output/_work_" + key + "/captions.ass")))
                    .contains("\\fs60}Купи\\N0888 123 456\n"));
    const speech_standin::Counters heard = server.counters();
    ASSERT_EQ(heard.requests.size(), 3);
    EXPECT_EQ(heard.requests[0].text, "Кука");
    EXPECT_EQ(heard.requests[2].text, "Купи");
    EXPECT_FALSE(QDir(app.filePath("output/ready_to_publish")).exists());
}

TEST_F(render_cli, a_failed_job_and_a_raised_error_exit_with_1) {
    const QStringList base_args{"--hook", "Кука", "--benefit", "Първо", "--cta", "Купи"};
    const Result failed = run(base_args + QStringList{"--photo", app.filePath("няма.jpg")});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_TRUE(failed.out.endsWith("] Провал: нито една снимка не съществува.\n"))
        << failed.out.toStdString();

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
