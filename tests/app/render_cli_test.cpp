// lumerio-render as a script would use it: a copy of the program in a folder of its own (so that
// its output folder is a temporary one), started as a child process.
#include "support/input_cases.h"
#include "support/standin_job.h"
#include "support/test_support.h"
#include "util/cache.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <utility>

#ifdef __linux__
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>
#endif

using test_support::png_chunk;
using test_support::probe_stream;
using test_support::read_file;
using test_support::write_script;

namespace {

// What a finished run left behind. Both streams are held as text decoded from UTF-8, since the
// expected messages are Bulgarian and are compared whole. The starting exit code of -1 matches
// none of the codes the tests expect (0, 1 and 2), so a Result that was not filled in cannot pass
// for an outcome.
struct Result {
    int exit_code = -1;
    QString out;
    QString err;
};

// The command line for the form's fields: an option for each text field that is not empty, a
// --benefit for every line of a benefits field that is not empty, and `photo` `photos` times.
QStringList arguments(const input_cases::InputCase& c, const QString& photo) {
    QStringList args;
    // An empty field yields no option at all, so a case without a hook tests a missing --hook and
    // not one given an empty value. The options come out in this fixed order whatever the case
    // holds.
    for (const auto& [option, value] :
         {std::pair{"--hook", c.hook}, {"--cta", c.cta}, {"--link", c.link}})
        if (*value) args << option << value;
    // The guard matters because splitting an empty string still gives one empty item, which would
    // become a --benefit with an empty value. Empty lines inside a filled field are kept: "А\n\nБ"
    // gives three --benefit options, the middle one empty.
    if (*c.bullets)
        for (const QString& benefit : QString(c.bullets).split('\n'))
            args << "--benefit" << benefit;
    // The same path is repeated, so a case about too many photos needs only one real picture on
    // disk. A count of 0 gives no --photo, which is how a case without photos is expressed.
    for (int i = 0; i < c.photos; ++i) args << "--photo" << photo;
    return args;
}

// One line of a batch file for the form's fields, as arguments() gives them as options.
QByteArray batch_line(const input_cases::InputCase& c, const QString& photo) {
    // Unlike arguments(), empty fields are written out as empty strings. The batch test expects
    // the same message for them as for an option that was left out, so the two forms must be
    // judged alike.
    QJsonObject line{{"hook", c.hook}, {"cta", c.cta}, {"link", c.link}};
    QJsonArray benefits;
    // There is no guard for an empty field here, so a case without benefits becomes a list holding
    // one empty text, [""], and not an empty list.
    for (const QString& benefit : QString(c.bullets).split('\n')) benefits.append(benefit);
    line["benefits"] = benefits;
    QJsonArray photos;
    for (int i = 0; i < c.photos; ++i) photos.append(photo);
    line["photos"] = photos;
    // The compact form holds no line breaks of its own, which a format with one advert per line
    // depends on. The newline at the end lets callers simply join the results of several calls.
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace

// `bytes` compressed as a PNG chunk holds them.
QByteArray deflated(const QByteArray& bytes) {
    // compressBound gives the most that this many bytes can take once compressed, so the buffer is
    // large enough for any content. compress then overwrites `size` with the length really used,
    // and the resize below cuts the uninitialised rest away. Without it the chunk would carry junk
    // after its stream.
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(bytes.constData()), uLong(bytes.size()));
    out.resize(qsizetype(size));
    return out;
}

// `count` zero bytes compressed as a PNG chunk holds them, made a piece at a time.
QByteArray deflated_zeros(qint64 count) {
    // The empty braces zero the structure, which sets its allocator fields to null and so selects
    // zlib's own allocator. deflateInit reads those fields, so they have to be set before it is
    // called.
    z_stream stream{};
    deflateInit(&stream, Z_BEST_SPEED);
    const QByteArray zeros(64 * 1024, '\0');
    QByteArray out;
    char buffer[64 * 1024];
    // Each pass feeds one piece, and only the last one carries Z_FINISH, which ends the stream and
    // the loop. For a count of 100,000 the pieces are 65,536 bytes with Z_NO_FLUSH and then 34,464
    // with Z_FINISH. A count of 0 still makes one pass with no input, giving a valid empty stream.
    for (int flush = Z_NO_FLUSH; flush != Z_FINISH;) {
        const qint64 piece = std::min<qint64>(count, zeros.size());
        count -= piece;
        flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
        // The same block of zeros serves for every piece, so memory grows with the compressed size
        // and not with `count`. The pointer must be set again each time because deflate moves it
        // forward. The cast only satisfies the field's type: deflate reads this buffer and does
        // not write to it.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(piece);
        // A completely filled buffer may mean that more output is waiting, so deflate is called
        // again until it leaves some room. Stopping after one call could lose compressed bytes.
        // The amount appended is what was used of the buffer: its size less avail_out.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

// The PNG `png` with `chunk` after its header chunk.
QByteArray with_chunk(const QByteArray& png, const QByteArray& chunk) {
    // The signature takes 8 bytes, the length and type of the header chunk 8, its data 13 and its
    // checksum 4, which makes 33. The PNG format requires the header chunk to come first, so this
    // is the earliest place where another chunk may stand.
    constexpr qsizetype AFTER_HEADER = 8 + 8 + 13 + 4;
    return png.left(AFTER_HEADER) + chunk + png.mid(AFTER_HEADER);
}

// Each test gets a new fixture, and with it an empty folder, a copy of the program and a voice
// server of its own. Nothing one test renders, caches or counts is seen by another. Tests that
// make several runs do share these between the runs, which some of them rely on.
class render_cli : public testing::Test {
protected:
    void SetUp() override {
        // The program puts its output folder beside itself, as the paths in the tests below show,
        // so running a copy from here keeps what it writes inside the temporary folder. A failed
        // ASSERT in SetUp makes GoogleTest skip the test's body, which would be pointless without
        // a program to start.
        ASSERT_TRUE(test_support::copy_program(
            QCoreApplication::applicationDirPath() + "/lumerio-render", app.path()));
        ASSERT_TRUE(server.started());
        // The name holds Cyrillic letters and a space, so every run that uses this photo also
        // carries such a path through the arguments, the batch files and the calls to ffmpeg.
        standin_job::make_photo(app.filePath("снимка 1.jpg"), {800, 600});
    }

    QString program() const { return app.filePath("lumerio-render"); }

    // The stand-in's environment with `variables` set over it (LUMERIO_SPEECH_URL, say). The
    // program's settings, where the window's key dialog keeps the region, and its cache are the
    // test's own.
    QProcessEnvironment environment(const QList<QPair<QString, QString>>& variables = {}) const {
        QProcessEnvironment environment = server.environment();
        // Tests find these folders again by path: the settings as settings/Lumerio/lumerio.conf
        // and the cache as cache/Lumerio/lumerio. Without the two variables the runs would use the
        // settings and cache of the person running the tests.
        environment.insert("XDG_CONFIG_HOME", app.filePath("settings"));
        environment.insert("XDG_CACHE_HOME", app.filePath("cache"));
        for (const auto& [name, value] : variables) environment.insert(name, value);
        return environment;
    }

    // Returns as soon as the child is launched, so a test can have two running or read output
    // while the job goes on. The process belongs to the caller, who has to wait for it before
    // reading the exit code. A child process modifier has to be set before this call.
    void start(QProcess& process, const QStringList& args,
               const QList<QPair<QString, QString>>& variables = {}) const {
        process.setProcessEnvironment(environment(variables));
        process.start(program(), args);
    }

    // The plain way to run the program: start it, wait, collect. The wait has no limit, so a
    // program that hangs holds up the test and does not fail it. QProcess goes on reading both
    // pipes while it waits, so a long output cannot block the child.
    Result run(const QStringList& args,
               const QList<QPair<QString, QString>>& variables = {}) const {
        QProcess process;
        start(process, args, variables);
        process.waitForFinished(-1);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // QTemporaryDir deletes the folder with all its content when the fixture is destroyed. Members
    // are destroyed in reverse order of declaration, so the server declared below goes before the
    // folder does.
    QTemporaryDir app;
    standin_job::StandInVoice server;
};

// Every case must end the same way: exit code 2, exactly one known message, nothing on standard
// output. The checks after the loop then show that none of the refused runs made the output folder
// or connected to the voice service.
TEST_F(render_cli, input_is_checked_like_the_window_does) {
    struct Case {
        QStringList args;
        QString error;
    };
    const QString photo = app.filePath("снимка 1.jpg");
    QList<Case> cases;
    // The title and text of each shared case are joined with a colon into the one line that a
    // script sees.
    for (const input_cases::InputCase& c : input_cases::BAD_INPUT)
        cases.append({arguments(c, photo), QString("%1: %2\n").arg(c.title, c.text)});
    // From here on most cases take an otherwise complete advert and spoil one thing, so the
    // message can only come from that one. The list of choices is part of the expected text, so
    // adding a voice means changing this case.
    cases.append({{"--hook", "К", "--benefit", "Б", "--cta", "В", "--photo", photo, "--voice",
                   "bg-BG-Nobody"},
                  "Непознат глас: bg-BG-Nobody. Избери един от: bg-BG-BorislavNeural, "
                  "bg-BG-KalinaNeural, espeak-ng:bg.\n"});
    cases.append(
        {{"--hook", "К", "--benefit", "Б", "--cta", "В", "--photo", photo, "--captions", "karaoke"},
         "Непознат вид надписи: karaoke. Избери един от: line, words.\n"});
    cases.append(
        {{"--hook", "К", "--benefit", "Б", "--cta", "В", "--photo", photo, "--format", "tiktok"},
         "Непознат формат: tiktok. Избери един от: standard, vertical-safe, feed, square, "
         "landscape.\n"});
    cases.append(
        {{"--hook", "К", "--benefit", "Б", "--cta", "В", "--photo", photo, "--look", "neon"},
         "Непознат вид на надписите: neon. Избери един от: classic, bold, box, clean.\n"});
    // This command line also lacks a benefit, a call to action and a photo, yet only the unknown
    // option is reported. Mistakes in the options themselves are thus found before the content of
    // the advert is judged.
    cases.append({{"--hook", "К", "--colour", "red"},
                  "Грешка в аргументите: Unknown option 'colour'.\nВиж lumerio-render --help.\n"});
    cases.append(
        {{"--hook", "К", "--benefit", "Б", "--cta", "В", "--photo", photo, "--max-encodes", "0"},
         "Грешка в аргументите: --max-encodes иска цяло число от 1 нагоре.\nВиж "
         "lumerio-render --help.\n"});
    // One letter over the limit of 150. Each ж takes two bytes in UTF-8, so a message that says
    // 151, not 302, shows that the length is counted in characters.
    cases.append(
        {{"--hook", QString(151, QChar(u'ж')), "--benefit", "Б", "--cta", "В", "--photo", photo},
         "Твърде дълъг текст: Куката е дълга 151 знака, а може да е най-много 150 "
         "(точка 1).\n"});
    // A file that is no picture, though its name says so, is refused before the voice is made.
    const QString note = app.filePath("бележка.jpg");
    test_support::write_bytes(note, "Не е снимка.");
    cases.append(
        {{"--hook", "К", "--benefit", "Б", "--cta", "В", "--photo", photo, "--photo", note},
         "Неподходящ файл: Файлът „" + note +
             "“ не е снимка, която програмата може да прочете. Избери снимка във формат "
             "JPEG, PNG или WebP.\n"});
    // No test data is written under this batch name, so the file does not exist when these cases
    // run. The expected messages speak of the options alone, which means that the options are
    // checked before the file is opened.
    cases.append({{"--batch", app.filePath("реклами.jsonl"), "--captions", "karaoke"},
                  "Непознат вид надписи: karaoke. Избери един от: line, words.\n"});
    cases.append({{"--batch", app.filePath("реклами.jsonl"), "--photo", photo},
                  "Грешка в аргументите: --batch не се съчетава с --photo.\nВиж lumerio-render "
                  "--help.\n"});
    // Each line of a batch names its own format.
    cases.append({{"--batch", app.filePath("реклами.jsonl"), "--format", "square"},
                  "Грешка в аргументите: --batch не се съчетава с --format.\nВиж lumerio-render "
                  "--help.\n"});
    cases.append({{"--batch", app.filePath("реклами.jsonl"), "--look", "box"},
                  "Грешка в аргументите: --batch не се съчетава с --look.\nВиж lumerio-render "
                  "--help.\n"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result result = run(c.args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.out, "");
    }
    // Both checks cover all the runs above at once: one refused case that went as far as making
    // the folder or opening a connection would fail them.
    EXPECT_FALSE(QDir(app.filePath("output")).exists());
    EXPECT_EQ(server.counters().connections, 0);

    // Most checks below match an option, a line break and six spaces before the description. That
    // ties each option to its own text and fixes the layout, where a search for the option alone
    // would also find it in the usage lines.
    const Result help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.startsWith("Употреба: lumerio-render --hook ТЕКСТ"))
        << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("--publish\n      Копирай видеото"));
    // The default path is shown in full, with the folder the program really runs from, so the
    // expected text has to be built from the temporary folder. The same goes for the work and
    // cache folders further down.
    EXPECT_TRUE(
        help.out.contains("(по подразбиране " + app.filePath("output/video_<дата_час>.mp4") + ")"))
        << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("[--no-offline-fallback]"));
    EXPECT_TRUE(help.out.contains("--no-offline-fallback\n      Без офлайн глас"));
    EXPECT_TRUE(help.out.contains("espeak-ng:bg е офлайн гласът"));
    EXPECT_TRUE(help.out.contains("[--single-pass]\n"));
    EXPECT_TRUE(help.out.contains("--single-pass\n      Бърз запис в един проход"));
    // A variable has to stand on a line of its own, indented by two spaces and followed by its
    // description. A name that is merely mentioned in some other sentence does not count.
    for (const char* variable : {"LUMERIO_AZURE_SPEECH_KEY", "LUMERIO_AZURE_SPEECH_REGION",
                                 "LUMERIO_AZURE_SPEECH_URL", "LUMERIO_SPEECH_URL"})
        EXPECT_TRUE(help.out.contains(QString("\n  ") + variable + "\n      ")) << variable;
    EXPECT_TRUE(help.out.contains("[--captions line|words]"));
    EXPECT_TRUE(help.out.contains("--captions line|words\n      Надписи: line — всеки ред"));
    EXPECT_TRUE(
        help.out.contains("[--max-encodes N] [--single-pass]\n                         "
                          "[--no-cache] [--keep-work]\n       lumerio-render --batch ФАЙЛ "
                          "[--captions line|words]"))
        << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("[--no-cache] [--keep-work]\n       lumerio-render --help"))
        << help.out.toStdString();
    EXPECT_TRUE(
        help.out.contains("--keep-work\n      Запази работните файлове на рекламата "
                          "(папката _work_<ключ> в " +
                          app.filePath("output") + ") и след успех"))
        << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("--no-cache\n      Без кеша: всички реплики се озвучават") &&
                help.out.contains("(иначе се взема готовото от " +
                                  app.filePath("cache/Lumerio/lumerio") + ")"))
        << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("--max-encodes N\n      Най-много толкова кодирания"));
    EXPECT_TRUE(help.out.contains("--batch ФАЙЛ\n      Прави по една реклама за всеки ред"));
    EXPECT_TRUE(help.out.contains("\"out\": \"…\", \"format\": \"…\"}"));
    EXPECT_TRUE(help.out.contains("[--music] [--format ИМЕ]"));
    EXPECT_TRUE(help.out.contains("[--format ИМЕ] [--look ИМЕ]"));
    EXPECT_TRUE(help.out.contains("\"look\": \"…\""));
    EXPECT_TRUE(
        help.out.contains("--look ИМЕ\n      Вид на надписите: classic, bold, box, clean (по "
                          "подразбиране classic;"));
    EXPECT_TRUE(help.out.contains(
        "\nВид на надписите (--look ИМЕ или \"look\" в ред на файл с реклами):\n"
        "  classic        Класически\n  bold           Едър\n  box            С фон\n"
        "  clean          Семпъл\n"))
        << help.out.toStdString();
    EXPECT_TRUE(
        help.out.contains("--format ИМЕ\n      Формат на видеото: standard, vertical-safe, "
                          "feed, square, landscape (по подразбиране vertical-safe;"));
    EXPECT_TRUE(
        help.out.contains("\nФормати (--format ИМЕ или \"format\" в ред на файл с реклами):\n"
                          "  standard       1080 × 1920  Стандартен (1080 × 1920)\n"
                          "  vertical-safe  1080 × 1920  Вертикален за TikTok, Reels и Shorts\n"
                          "  feed           1080 × 1350  Лента 4:5 (Instagram, Facebook)\n"
                          "  square         1080 × 1080  Квадрат 1:1\n"
                          "  landscape      1920 × 1080  Хоризонтален 16:9 (YouTube)\n"))
        << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("\n       lumerio-render --help | --version\n"));
    EXPECT_TRUE(help.out.contains("--version\n      Показва версията и лиценза."));

    // The version leads its first line, as scripts and bug reports read it; nothing is rendered.
    const Result version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // The version comes from a macro set by the build, so a new release does not need a change
    // here. The newline belongs to the check: without it, a program that printed 1.20 would pass
    // where 1.2 is expected.
    EXPECT_TRUE(version.out.startsWith(QString("lumerio-render ") + LUMERIO_VERSION + "\n"))
        << version.out.toStdString();
    EXPECT_TRUE(version.out.contains("GPL-3.0-or-later"));
    EXPECT_EQ(version.err, "");
    EXPECT_FALSE(QDir(app.filePath("output")).exists());
}

TEST_F(render_cli, single_pass_makes_the_advert_without_slide_clips) {
    const QString out = app.filePath("реклама.mp4");
    const Result result =
        run({"--hook", "Кука", "--benefit", "Първо", "--cta", "Купи", "--photo",
             app.filePath("снимка 1.jpg"), "--out", out, "--single-pass", "--keep-work"});
    // An ASSERT, because the rest of the test reads what the job produced. Both streams are
    // printed on failure, as they are the only trace left once the temporary folder is gone.
    ASSERT_EQ(result.exit_code, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(result.out.endsWith("] Готово: " + out + "\n")) << result.out.toStdString();
    EXPECT_EQ(probe_stream(out, "v", "width"), "1080");
    const QStringList jobs = QDir(app.filePath("output")).entryList({"_work_*"}, QDir::Dirs);
    // The count is checked with an ASSERT before first() is used below, which must not be called
    // on an empty list.
    ASSERT_EQ(jobs.size(), 1);
    const QDir job(app.filePath("output/" + jobs.first()));
    EXPECT_TRUE(job.exists("voice.wav"));
    // Composites, slide clips and base.mp4 must be absent while voice.wav, checked above, is
    // there. That pair shows that the files were not made, where a folder that had been cleaned
    // would lack the voice as well.
    EXPECT_EQ(job.entryList({"comp_*", "slide_*", "base.mp4"}, QDir::Files), QStringList());
}

TEST_F(render_cli, a_key_in_the_environment_sends_the_lines_to_the_key_based_service_first) {
    const QString secret = "5f06155bcbfbad9cbcb3a78d82dc231d";
    speech_standin::Knobs knobs = server.knobs();
    knobs.azure_key = secret;
    knobs.fault = speech_standin::Fault::Unauthorized401;
    server.set_knobs(knobs);
    const Result result = run(
        {"--hook", "Кафе!", "--benefit", "Ново", "--cta", "Купи", "--photo",
         app.filePath("снимка 1.jpg")},
        {{"LUMERIO_AZURE_SPEECH_KEY", secret}, {"LUMERIO_AZURE_SPEECH_URL", server.azure_url()}});
    EXPECT_EQ(result.exit_code, 1);
    // The refused key ends the job with what to fix, before the free service is asked.
    EXPECT_TRUE(
        result.err.contains("ГРЕШКА при озвучаване: официалната гласова услуга не прие заявката "
                            "(401 Unauthorized): ключът или регионът са грешни"))
        << result.err.toStdString();
    const speech_standin::Counters counters = server.counters();
    // One request in all means that a refused key is not tried again and that the other two lines
    // are not sent. The ASSERT also guards the access to the first element. No handshakes means
    // the free service was not turned to as a substitute.
    ASSERT_EQ(counters.posts.size(), 1);
    EXPECT_EQ(counters.posts[0].text, "Кафе!");
    EXPECT_EQ(counters.handshakes, 0);
    // Neither the output nor any file the program left (its job folder, its settings) names it.
    EXPECT_FALSE((result.out + result.err).contains(secret));
    // The search covers every file under the program's folder, which here also holds its settings
    // and cache. The key is passed as bytes because file contents are compared, not text.
    EXPECT_EQ(test_support::files_holding(app.path(), secret.toLatin1()), QStringList());
}

TEST_F(render_cli, a_stored_key_that_cannot_be_read_is_said_and_the_free_service_speaks) {
    // The window stored a key, but this session has no credential store to read it from.
    test_support::write_bytes(app.filePath("settings/Lumerio/lumerio.conf"),
                              "[General]\nspeech_key_stored=true\nspeech_region=westeurope\n");
    speech_standin::Knobs knobs = server.knobs();
    // Refusing the first line ends the job early with exit code 1, after the two things of
    // interest have happened: the warning was printed and the free service was asked.
    knobs.refused_texts = {"Кафе!"};  // the free service's answer is enough; no need for a video
    server.set_knobs(knobs);
    const Result result = run({"--hook", "Кафе!", "--benefit", "Ново", "--cta", "Купи", "--photo",
                               app.filePath("снимка 1.jpg")},
                              {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + app.filePath("no-bus")},
                               {"LUMERIO_AZURE_SPEECH_URL", server.azure_url()}});
    EXPECT_EQ(result.exit_code, 1);
    const QStringList lines = result.err.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2) << result.err.toStdString();
    // The reason in the brackets comes from the system and varies, so only the fixed beginning and
    // end of the warning are compared.
    EXPECT_TRUE(lines[0].startsWith(
        "Внимание: запазеният ключ за гласовата услуга не може да бъде прочетен от хранилището за "
        "пароли ("))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(") — гласовете идват от безплатната услуга."));
    const speech_standin::Counters counters = server.counters();
    // Nothing went to the key-based service, and the free one was asked for the first line only,
    // as its refusal ended the job.
    EXPECT_TRUE(counters.posts.isEmpty());
    ASSERT_EQ(counters.requests.size(), 1);
    EXPECT_EQ(counters.requests[0].text, "Кафе!");
}

// The batch is put together line by line next to the list of expected messages, with `number`
// following the position in the file. The two have to be extended together, or every later message
// will carry the wrong number.
TEST_F(render_cli, batch_lines_are_checked_like_the_options_each_with_its_line_number) {
    QByteArray batch;
    QStringList expected;
    int number = 0;
    for (const input_cases::InputCase& c : input_cases::BAD_INPUT) {
        // The photo is named without a folder. That works because the batch file lies in the same
        // folder as the photo, and relative paths are taken from there.
        batch += batch_line(c, "снимка 1.jpg");
        expected << QString("Ред %1: %2: %3").arg(++number).arg(c.title, c.text);
    }
    // One empty line and one holding only spaces. They give no message and are not counted as
    // adverts, but they do take up line numbers, which is why `number` moves on by two.
    batch += "\n  \n";  // blank lines are no adverts
    number += 2;
    batch += R"({"hook": "К", "benefits": ["Б"], "cta": "В", "photos": ["снимка 1.jpg"], )"
             R"("voice": "bg-BG-Nobody"})"
             "\n";
    expected << QString(
                    "Ред %1: Непознат глас: bg-BG-Nobody. Избери един от: bg-BG-BorislavNeural, "
                    "bg-BG-KalinaNeural, espeak-ng:bg.")
                    .arg(++number);
    // Valid JSON with the wrong type: a text where a list is wanted. The message names the field
    // and differs from the one for a missing benefit.
    batch += R"({"hook": "К", "benefits": "Б", "cta": "В", "photos": ["снимка 1.jpg"]})"
             "\n";
    expected << QString("Ред %1: полето „benefits“ трябва да е списък от текстове.").arg(++number);
    batch += R"({"hook": "К", "benefits": ["Б"], "cta": "В", "photos": ["снимка 1.jpg"], )"
             R"("format": "reels"})"
             "\n";
    expected << QString(
                    "Ред %1: Непознат формат: reels. Избери един от: standard, vertical-safe, "
                    "feed, square, landscape.")
                    .arg(++number);
    test_support::write_bytes(app.filePath("реклами.jsonl"), batch);

    const Result result = run({"--batch", app.filePath("реклами.jsonl")});
    // A batch with refused lines ends with 1, even when no line could be made. Exit code 2 is kept
    // for a file or command line that is unusable as a whole, as the cases further down show.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, expected.join('\n') + '\n');

    // The same file saved as UTF-16 with its byte-order mark, as Windows' Notepad saves "Unicode",
    // reads the same; one cut inside a character is refused whole. Little-endian, as Notepad
    // writes it.
    QByteArray utf16("\xFF\xFE");
    // Each UTF-16 unit is written low byte first. К, which is U+041A, becomes the bytes 1A 04. The
    // byte-order mark put in front, FF FE, follows the same order.
    for (const QChar c : QString::fromUtf8(batch))
        utf16.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    test_support::write_bytes(app.filePath("unicode.jsonl"), utf16);
    const Result unicode = run({"--batch", app.filePath("unicode.jsonl")});
    EXPECT_EQ(unicode.exit_code, 1);
    EXPECT_EQ(unicode.err, result.err);
    EXPECT_EQ(unicode.out, result.out);
    // One extra byte makes the length odd, so the last unit is only half there. The whole file is
    // refused, with exit code 2, and not just its last line.
    test_support::write_bytes(app.filePath("unicode.jsonl"), utf16 + "\x41");
    const Result cut = run({"--batch", app.filePath("unicode.jsonl")});
    EXPECT_EQ(cut.exit_code, 2);
    EXPECT_EQ(cut.err, "Файлът с реклами " + app.filePath("unicode.jsonl") +
                           " не е цял текст в UTF-16. Запиши го като UTF-8.\n");
    EXPECT_EQ(
        result.out,
        QString(
            "Готови: 0 от %1 реклами. Не са направени: редове 1, 2, 3, 4, 5, 6, 7, 10, 11, 12.\n")
            .arg(expected.size()));
    EXPECT_FALSE(QDir(app.filePath("output")).exists());
    EXPECT_EQ(server.counters().connections, 0);

    // A file that cannot be read, or holds no advert, is bad input as a whole.
    const Result missing = run({"--batch", app.filePath("няма.jsonl")});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_TRUE(missing.err.startsWith(
        "Файлът с реклами не може да се прочете: " + app.filePath("няма.jsonl") + " ("))
        << missing.err.toStdString();
    // A file with only blank lines can be read but holds nothing to make. It counts as a mistake
    // of the caller, so the code is 2 and not a success with zero adverts.
    test_support::write_bytes(app.filePath("празен.jsonl"), "\n\n");
    const Result empty = run({"--batch", app.filePath("празен.jsonl")});
    EXPECT_EQ(empty.exit_code, 2);
    EXPECT_EQ(empty.err,
              "Във файла " + app.filePath("празен.jsonl") + " няма нито една реклама.\n");
}

TEST_F(render_cli, a_batch_makes_each_advert_it_can_and_names_the_lines_it_cannot) {
    speech_standin::Knobs knobs;
    knobs.seconds_per_char = 0.0005;
    knobs.min_seconds = 0.1;
    server.set_knobs(knobs);
    // Paths in the file are taken from its own folder, wherever the program runs.
    const QDir folder(app.filePath("партида"));
    ASSERT_TRUE(folder.mkpath("снимки"));
    standin_job::make_photo(folder.filePath("снимки/чаша.jpg"), {400, 300});
    const QString elsewhere = app.filePath("другаде/трета.mp4");
    const QByteArray batch =
        // A NUL in a text is no part of what is spoken or shown.
        R"({"hook": "  Пър\u0000ва  ", "benefits": ["Едно", " "], "cta": "Купи", "photos": ["снимки/чаша.jpg"], "out": "готови/първа.mp4"})"
        "\n"
        R"({"hook": "Счупена", "benefits": ["Едно"],)"
        "\n"
        R"({"hook": "Втора", "benefits": ["Две"], "cta": "Купи", "link": "0888 123 456", "photos": ["снимки/чаша.jpg", "снимки/изгубена.jpg"], "music": true, "voice": null})"
        "\n"
        R"({"hook": "Без снимка", "benefits": ["Три"], "cta": "Купи", "photos": ["снимки/няма.jpg"]})"
        "\n"
        R"({"hook": "Трета", "benefits": ["Четири"], "cta": "Купи", "photos": [")" +
        folder.filePath("снимки/чаша.jpg").toUtf8() + R"("], "out": ")" + elsewhere.toUtf8() +
        R"(", "format": "square"})"
        "\n"
        // A hook of two million characters, and a photo that is a text file.
        R"({"hook": ")" +
        QString(2'000'000, QChar(u'к')).toUtf8() +
        R"(", "benefits": ["Пет"], "cta": "Купи", "photos": ["снимки/чаша.jpg"]})"
        "\n"
        R"({"hook": "Шеста", "benefits": ["Шест"], "cta": "Купи", "photos": ["снимки/бележка.png"]})"
        "\n";
    test_support::write_bytes(folder.filePath("снимки/бележка.png"), "Не е снимка.");
    test_support::write_bytes(folder.filePath("реклами.jsonl"), batch);

    const Result result = run({"--batch", folder.filePath("реклами.jsonl"), "--keep-work"});
    EXPECT_EQ(result.exit_code, 1) << result.out.toStdString() << result.err.toStdString();
    // Standard error holds the refusals and the job's own warnings, nothing of how jobs go.
    EXPECT_EQ(result.err.split('\n').filter(QRegularExpression("^Ред")).join('\n') + '\n',
              "Ред 2: не е JSON (грешка около знак 42).\nРед 4: Нито една от снимките не "
              "съществува: „" +
                  folder.filePath("снимки/няма.jpg") +
                  "“. Провери пътищата им.\n"
                  "Ред 6: Твърде дълъг текст: Куката е дълга 2000000 знака, а може да е най-много "
                  "150 (точка 1).\nРед 7: Неподходящ файл: Файлът „" +
                  folder.filePath("снимки/бележка.png") +
                  "“ не е снимка, която програмата може да прочете. Избери снимка във формат "
                  "JPEG, PNG или WebP.\n");
    // Progress lines of the jobs begin with a key in square brackets, so this filter leaves only
    // the outcome of each line and the closing summary. The refused lines are reported on standard
    // error, hence three outcomes and one summary.
    const QStringList outcomes = result.out.split('\n').filter(QRegularExpression("^(Ред|Готови)"));
    ASSERT_EQ(outcomes.size(), 4) << result.out.toStdString();
    EXPECT_EQ(outcomes[0], "Ред 1: готово: " + folder.filePath("готови/първа.mp4"));
    // This advert names no output file, so it goes to the default place under a name made from its
    // key. The key depends on the clock, so only the beginning can be compared.
    EXPECT_TRUE(outcomes[1].startsWith("Ред 3: готово: " + app.filePath("output/video_")));
    EXPECT_EQ(outcomes[2], "Ред 5: готово: " + elsewhere);
    EXPECT_EQ(outcomes[3],
              "Готови: 3 от 7 реклами. Не са направени: редове 2, 4, 6, 7. Пропуснати липсващи "
              "снимки: ред 3 („" +
                  folder.filePath("снимки/изгубена.jpg") + "“).");
    // The warning belongs on standard error and must not appear on standard output as well. The
    // reverse holds for the message that a job is done.
    EXPECT_TRUE(result.err.contains("] Снимката „" + folder.filePath("снимки/изгубена.jpg") +
                                    "“ липсва и е пропусната.\n"));
    EXPECT_FALSE(result.out.contains("липсва и е пропусната")) << result.out.toStdString();
    EXPECT_FALSE(result.err.contains("] Готово")) << result.err.toStdString();
    // Kept, as asked, for every line made; none for the lines refused by the checks.
    EXPECT_EQ(QDir(app.filePath("output")).entryList({"_work_*"}, QDir::Dirs).size(), 3);
    // An outcome reads "Ред 3: готово: " and then the path. Cut at each colon and space, the path
    // is part 2, and since section() runs to the end, a path that held the same separator would
    // still come out whole.
    for (const QString& video :
         {folder.filePath("готови/първа.mp4"), outcomes[1].section(": ", 2)}) {
        SCOPED_TRACE(video.toStdString());
        standin_job::expect_advert(video);
    }
    // The third in the format its line names.
    standin_job::expect_advert(elsewhere, std::nullopt, {1080, 1080});
    // The texts were trimmed as the options are; the second advert has its link and music. The
    // call to action, the same in every advert, was spoken once: the later ones took it from the
    // cache, also the one in another format.
    QStringList heard;
    // Three adverts of three lines each make nine lines, but the shared "Купи" is asked for once,
    // which leaves seven requests. The first hook arrives without its NUL and outer spaces, and
    // the benefit that held only a space is not there.
    for (const speech_standin::Request& request : server.counters().requests) heard << request.text;
    EXPECT_EQ(heard, QStringList({"Първа", "Едно", "Купи", "Втора", "Две", "Трета", "Четири"}));
    EXPECT_TRUE(result.out.contains("] генерирам музикален фон...\n"));
}

TEST_F(render_cli, a_batch_whose_every_line_is_made_exits_with_0_and_publishes_each) {
    speech_standin::Knobs knobs;
    knobs.seconds_per_char = 0.0005;
    knobs.min_seconds = 0.1;
    server.set_knobs(knobs);
    // The first line after a byte-order mark, as some editors save a file.
    const QByteArray batch =
        "\xEF\xBB\xBF"
        R"({"hook": "Първа", "benefits": ["Едно"], "cta": "Купи", "photos": ["снимка 1.jpg"], "out": "първа.mp4"})"
        "\n"
        R"({"hook": "Втора", "benefits": ["Две"], "cta": "Купи", "photos": ["снимка 1.jpg"], "out": "втора.mp4"})"
        "\n";
    test_support::write_bytes(app.filePath("реклами.jsonl"), batch);

    const Result result = run({"--batch", app.filePath("реклами.jsonl"), "--publish"});
    // With every line made the code is 0, and the check below wants standard error empty, so even
    // a warning would fail this test.
    EXPECT_EQ(result.exit_code, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_EQ(result.err, "");
    const QStringList outcomes = result.out.split('\n').filter(QRegularExpression("^(Ред|Готови)"));
    EXPECT_EQ(outcomes, (QStringList{"Ред 1: готово: " + app.filePath("първа.mp4"),
                                     "Ред 2: готово: " + app.filePath("втора.mp4"),
                                     "Готови: 2 от 2 реклами."}));
    // The copies go to a folder under the program's output folder, although the videos themselves
    // are written beside the batch file. Each copy keeps the name of its video.
    const QDir publish(app.filePath("output/ready_to_publish"));
    for (const char* name : {"първа.mp4", "втора.mp4"}) {
        SCOPED_TRACE(name);
        const QString video = app.filePath(QString::fromUtf8(name));
        standin_job::expect_advert(video);
        EXPECT_TRUE(result.out.contains("] Копирано за публикуване: " + publish.filePath(name)));
        // Comparing the bytes shows that the copy is the finished file, not one encoded again or
        // copied before the video was complete.
        EXPECT_EQ(read_file(publish.filePath(name)), read_file(video));
    }
    // Each job's folder went once its video was delivered and copied.
    EXPECT_EQ(QDir(app.filePath("output")).entryList({"_work_*"}, QDir::Dirs), QStringList());
}

TEST_F(render_cli, publish_copies_a_single_advert_for_publishing) {
    const QString out = app.filePath("реклама.mp4");
    const Result result = run({"--hook", "Кука", "--benefit", "Първо", "--cta", "Купи", "--photo",
                               app.filePath("снимка 1.jpg"), "--out", out, "--publish"});
    EXPECT_EQ(result.exit_code, 0) << result.out.toStdString() << result.err.toStdString();
    const QString copy = app.filePath("output/ready_to_publish/реклама.mp4");
    // With --publish the message about the copy comes last, after the one that the video is ready.
    // A script that reads the last line gets the path of the copy.
    EXPECT_TRUE(result.out.endsWith("] Копирано за публикуване: " + copy + "\n"))
        << result.out.toStdString();
    standin_job::expect_advert(out);
    EXPECT_EQ(read_file(copy), read_file(out));
}

TEST_F(render_cli, a_work_folder_that_cannot_be_made_fails_before_any_job_begins) {
    const QString work = app.filePath("output");
    // A plain file under the folder's name makes creating the folder fail whoever runs the test.
    // Taking away write permission would not do, since root is not held back by it.
    test_support::write_bytes(work, "a file where the work folder belongs");
    const QStringList advert{"--hook", "Кука", "--benefit", "Първо",
                             "--cta",  "Купи", "--photo",   app.filePath("снимка 1.jpg")};
    const QString error = "ГРЕШКА: не може да се създаде папка " + work;
    const Result single = run(advert);
    EXPECT_EQ(single.exit_code, 1);
    // The same failure is told in both modes, and the batch only adds its line number in front. A
    // single run prints nothing on standard output, while a batch still closes with its summary.
    EXPECT_EQ(single.err, error + "\n");
    EXPECT_EQ(single.out, "");

    test_support::write_bytes(app.filePath("реклами.jsonl"),
                              R"({"hook": "Кука", "benefits": ["Първо"], "cta": "Купи", )"
                              R"("photos": ["снимка 1.jpg"]})"
                              "\n");
    const Result batch = run({"--batch", app.filePath("реклами.jsonl")});
    EXPECT_EQ(batch.exit_code, 1);
    EXPECT_EQ(batch.err, "Ред 1: " + error + "\n");
    EXPECT_EQ(batch.out, "Готови: 0 от 1 реклами. Не са направени: редове 1.\n");
    // The file in the way has to survive: the program may report it but not remove or overwrite
    // it. No connection was made either, so the folder is tried before any line is spoken.
    EXPECT_EQ(read_file(work), "a file where the work folder belongs");
    EXPECT_EQ(server.counters().connections, 0);
}

TEST_F(render_cli, two_renders_started_at_once_keep_their_own_folder_video_and_voice) {
    // Each advert's lines have lengths of their own, so a voice in the wrong video shows.
    struct Advert {
        QStringList lines;
        double seconds;  // of every line
        QString photo;
        QString out;
        // Empty at first and filled in from the program's output once it has run, as the key is
        // chosen by the program. The loops that use it come after that.
        QString key;
    };
    Advert adverts[] = {
        {{"Първата кука", "Първо предимство", "Купи първото"},
         0.6,
         "снимка 1.jpg",
         "първа.mp4",
         {}},
        {{"Втората кука е друга", "Второ предимство", "Купи второто"},
         1.2,
         "снимка 2.png",
         "втора.mp4",
         {}},
    };
    standin_job::make_photo(app.filePath("снимка 2.png"), {600, 800}, "testsrc2");
    speech_standin::Knobs knobs;
    // Durations hang on the text alone, so the order in which the two programs ask makes no
    // difference. Lines of 0.6 s and 1.2 s are far enough apart that the tolerance of 0.05 s below
    // cannot confuse them.
    for (const Advert& advert : adverts)
        for (const QString& line : advert.lines) knobs.durations[line] = advert.seconds;
    server.set_knobs(knobs);

    // Both wait at a barrier, a file the test makes once both have started, so that they run side
    // by side. Whether they also take their keys in the same second is left to the clock: their
    // folders are their own either way. Keys of the same second, in one process or several, are
    // job_folder_test's (each folder is made by one call that fails when it exists).
    const QString barrier = app.filePath("старт");
    QProcess processes[2];
    for (int i = 0; i < 2; ++i) {
        const Advert& advert = adverts[i];
        processes[i].setProcessEnvironment(environment());
        // The shell gets the barrier as $0 and the program with its arguments as "$@", so paths
        // with spaces need no quoting. It sleeps until the file exists. Then exec puts the program
        // in the shell's place, so the exit code and the output read later are the program's own.
        processes[i].start(
            "/bin/sh", {"-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; exec \"$@\"", barrier,
                        program(), "--hook", advert.lines[0], "--benefit", advert.lines[1], "--cta",
                        advert.lines[2], "--photo", app.filePath(advert.photo), "--out",
                        app.filePath(advert.out), "--keep-work"});
        ASSERT_TRUE(processes[i].waitForStarted());
    }
    // Creating the file releases both. It must come after both have started, otherwise the first
    // could be well on its way before the second exists.
    test_support::write_bytes(barrier, "");
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        Advert& advert = adverts[i];
        processes[i].waitForFinished(-1);
        const QString out = QString::fromUtf8(processes[i].readAllStandardOutput());
        ASSERT_EQ(processes[i].exitCode(), 0) << out.toStdString();
        // Without the multiline option ^ matches only at the very beginning, so the first line of
        // output has to carry the key. The pattern allows further digits and underscores after the
        // date and time.
        static const QRegularExpression key_line("^\\[(video_[0-9_]+)\\] ");
        const QRegularExpressionMatch key = key_line.match(out);
        ASSERT_TRUE(key.hasMatch()) << out.toStdString();
        advert.key = key.captured(1);
        EXPECT_TRUE(out.contains("[" + advert.key + "] Готово: " + app.filePath(advert.out)));
    }
    // Two keys, two folders, nothing else.
    QStringList folders{"_work_" + adverts[0].key, "_work_" + adverts[1].key};
    // entryList returns names in sorted order, but which of the two programs took the earlier key
    // is not known, so the expected names are sorted too.
    folders.sort();
    EXPECT_NE(adverts[0].key, adverts[1].key);
    EXPECT_EQ(QDir(app.filePath("output")).entryList({"_work_*"}, QDir::Dirs), folders);

    for (const Advert& advert : adverts) {
        SCOPED_TRACE(advert.key.toStdString());
        const QDir job(app.filePath("output/_work_" + advert.key));
        // Its own voice in its own folder: three lines of its length, and its video as long.
        double total = 2 * ad_pipeline::GAP;
        for (int i = 0; i < 3; ++i) {
            const double line =
                ad_pipeline::get_duration(job.filePath(QString("seg_%1.wav").arg(i)));
            EXPECT_NEAR(line, advert.seconds + ad_pipeline::TAIL_PAD, 0.05);
            total += line;
        }
        standin_job::expect_advert(app.filePath(advert.out), total);
        const QString captions = QString::fromUtf8(read_file(job.filePath("captions.ass")));
        // The captions must hold the advert's own hook and not the other's. Comparing addresses
        // tells which of the two entries is the advert in hand, so one check covers both
        // directions.
        for (const Advert& any : adverts)
            EXPECT_EQ(captions.contains(any.lines[0]), &any == &advert);
    }
    // Every line was asked for once, each on a connection of its own.
    QStringList heard;
    QSet<int> connections;
    for (const speech_standin::Request& request : server.counters().requests) {
        heard << request.text;
        connections << request.connection;
    }
    heard.sort();
    QStringList all = adverts[0].lines + adverts[1].lines;
    all.sort();
    EXPECT_EQ(heard, all);
    // Two programs with three lines each give six requests. The set drops repeated numbers, so a
    // size of 6 means that no two lines shared a connection.
    EXPECT_EQ(connections.size(), 6);
}

TEST_F(render_cli, two_renders_of_one_advert_at_once_keep_the_cache_whole) {
    speech_standin::Knobs knobs;
    knobs.seconds_per_char = 0.0005;
    knobs.min_seconds = 0.1;
    // The service's own pace, so that the two speak, and keep, the same lines at the same time.
    knobs.answer_delay_ms = 300;
    server.set_knobs(knobs);
    const QStringList advert{"--hook", "Една кука", "--benefit", "Едно предимство",
                             "--cta",  "Купи",      "--photo",   app.filePath("снимка 1.jpg")};
    QProcess processes[2];
    // Only the output name differs between the two, so they want the same lines and pictures under
    // the same cache entries. They start right after each other, without a barrier, and the slow
    // answers make them overlap.
    for (int i = 0; i < 2; ++i)
        start(processes[i], advert + QStringList{"--out", app.filePath(QString("%1.mp4").arg(i))});
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        processes[i].waitForFinished(-1);
        EXPECT_EQ(processes[i].exitCode(), 0) << processes[i].readAllStandardOutput().toStdString()
                                              << processes[i].readAllStandardError().toStdString();
        standin_job::expect_advert(app.filePath(QString("%1.mp4").arg(i)));
    }
    // Each line and picture once, and whole: the line's audio, a composite and a slide clip.
    const QString cache = app.filePath("cache/Lumerio/lumerio");
    // Lists the full paths of one part of the cache. Every file in the folder counts, so a
    // half-written or temporary file left behind would spoil the counts below.
    const auto entries = [&cache](ad_pipeline::Shelf shelf) {
        const QDir dir(ad_pipeline::shelf_folder(cache, shelf));
        QStringList paths;
        for (const QString& name : dir.entryList(QDir::Files)) paths << dir.filePath(name);
        return paths;
    };
    EXPECT_EQ(entries(ad_pipeline::Shelf::Speech).size(), 3);
    EXPECT_EQ(entries(ad_pipeline::Shelf::Pictures).size(), 2);
    // An entry is read back through the cache's own reader, which gives no value for one it does
    // not accept. The right number of files alone would not show that two writers had not damaged
    // each other's work.
    for (const QString& entry :
         entries(ad_pipeline::Shelf::Speech) + entries(ad_pipeline::Shelf::Pictures))
        EXPECT_TRUE(ad_pipeline::read_entry_file(read_file(entry)).has_value())
            << entry.toStdString();

    // A third takes every line from the cache; with --no-cache it asks for each again.
    server.reset_counters();
    const Result kept = run(advert + QStringList{"--out", app.filePath("2.mp4")});
    EXPECT_EQ(kept.exit_code, 0) << kept.err.toStdString();
    EXPECT_TRUE(kept.out.contains("] 3 от 3 реплики са взети от кеша.\n"))
        << kept.out.toStdString();
    EXPECT_EQ(server.counters().requests.size(), 0);
    const Result fresh = run(advert + QStringList{"--out", app.filePath("3.mp4"), "--no-cache"});
    EXPECT_EQ(fresh.exit_code, 0) << fresh.err.toStdString();
    // With --no-cache the program must not even mention the cache, since a line such as "0 of 3
    // taken" would make it look as if it had been consulted.
    EXPECT_FALSE(fresh.out.contains("кеша")) << fresh.out.toStdString();
    EXPECT_EQ(server.counters().requests.size(), 3);
}

#ifdef __linux__
TEST_F(render_cli, a_full_disk_says_so_exits_with_1_and_loses_nothing) {
    // Each case runs the program in a mount namespace of its own with a small file system of
    // memory at one place; a stand-in ffmpeg may fill it at one step, as another program would.
    QProcess probe;
    // unshare gives the shell its own user namespace, where it counts as root, and its own mount
    // namespace, so the mount needs no real privileges and vanishes with the process. The probe
    // makes the same kind of mount as the cases do. Where the system forbids it, the test is
    // skipped, not failed.
    probe.start("unshare",
                {"-rm", "sh", "-c", "mount -t tmpfs -o size=1m tmpfs \"$0\"", app.path()});
    if (!probe.waitForFinished(-1) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        GTEST_SKIP() << "no mount namespace for a small file system here: "
                     << probe.readAllStandardError().toStdString();

    const QString out = app.filePath("готови/реклама.mp4");
    // With one encode at a time the steps follow one another, so the disk fills at the step that a
    // case names and not during another that happens to run beside it.
    const QStringList advert{"--hook", "Кука", "--benefit",     "Бързо",
                             "--cta",  "Купи", "--photo",       app.filePath("снимка 1.jpg"),
                             "--out",  out,    "--max-encodes", "1"};
    struct Case {
        const char* name;
        const char* small;  // where the small file system is, under the program's folder
        const char* size;
        QString fill_when;  // a stand-in ffmpeg fills it as it makes this file; none: never
        // An empty pattern here means that standard output is not examined. The first case instead
        // uses "^$", which demands that nothing was printed.
        QString output;     // what the program says, as a regular expression
        QString error;      // what it says on standard error, as a regular expression
        QStringList kept;   // what the small file system holds afterwards, besides the filler
    };
    // The folder's path is escaped because it is put into larger patterns and may hold characters
    // with a meaning there. Only the key after it is left open, as it depends on the clock.
    const QString job = QRegularExpression::escape(app.filePath("output/_work_")) + "video_[0-9_]+";
    // The first case is refused for lack of room before it begins. The second fails in the middle
    // of the work. The third finishes its video but cannot deliver it. The pattern of the third
    // has a capturing group around the path of the finished video, which the end of the loop uses.
    const Case cases[] = {
        {"no room for the job",
         "output",
         "3m",
         {},
         "^$",
         "^\\[video_[0-9_]+\\] Няма достатъчно място на диска: в «" + job +
             "» са свободни \\d,\\d МБ, а рекламата иска около \\d+ МБ\\.\n$",
         {}},
        {"the disk fills as the first line is padded",
         "output",
         "60m",
         "seg_0.wav",
         {},
         "\nГРЕШКА: " + QRegularExpression::escape("няма място на диска: ") + job + "\n$",
         // The line as spoken, and what the padding left, as a failed run leaves its output.
         {"seg_0.wav", "seg_0_raw.mp3"}},
        {"the destination fills during the final run",
         "готови",
         "20m",
         "final.mp4",
         {},
         "^ГРЕШКА: не може да се премести " + job + "/final\\.mp4 в " +
             QRegularExpression::escape(out) + ": няма място на диска\\. Готовото видео е в (" +
             job + "/final\\.mp4)\\.\n$",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Work folders and videos of the case before are removed, then the mount point is made
        // anew, because mount needs an existing folder. The old ffmpeg script goes too, so a case
        // without a filling step runs the real program.
        QDir(app.filePath("output")).removeRecursively();
        QDir(app.filePath("готови")).removeRecursively();
        const QString small = app.filePath(c.small);
        ASSERT_TRUE(QDir().mkpath(small));
        QFile::remove(app.filePath("bin/ffmpeg"));
        if (!c.fill_when.isEmpty())
            write_script(app.filePath("bin"), "ffmpeg",
                         QString("for last; do :; done\n"
                                 "[ \"${last##*/}\" = '%1' ] && cat /dev/zero > '%2/filler' "
                                 "2>/dev/null\n"
                                 "exec ffmpeg \"$@\"")
                             .arg(c.fill_when, small));
        // The listing lies outside the small file system, which disappears together with the
        // namespace. Its content can therefore only be recorded from inside, before the shell
        // ends.
        const QString listing = app.filePath("listing.txt");
        QProcess process;
        process.setProcessEnvironment(environment());
        // $0 is the mount point, $1 its size and $2 the listing. After shift 2 only the program
        // and its arguments remain in "$@". The status is saved at once, because the listing
        // commands would replace it. A failed mount ends with 97, which cannot be mistaken for the
        // expected 1.
        process.start("unshare",
                      QStringList{"-rm", "sh", "-c",
                                  "mount -t tmpfs -o size=\"$1\" tmpfs \"$0\" || exit 97\n"
                                  "listing=$2; shift 2\n"
                                  "\"$@\"; status=$?\n"
                                  "(cd \"$0\" && find . -type f | sort) > \"$listing\"\n"
                                  "exit $status",
                                  small, c.size, listing, program()} +
                          advert);
        ASSERT_TRUE(process.waitForFinished(-1));
        const QString output = QString::fromUtf8(process.readAllStandardOutput());
        const QString error = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), 1) << output.toStdString() << error.toStdString();
        if (!c.output.isEmpty()) {
            EXPECT_TRUE(QRegularExpression(c.output).match(output).hasMatch())
                << output.toStdString();
        }
        const QRegularExpressionMatch said = QRegularExpression(c.error).match(error);
        EXPECT_TRUE(said.hasMatch()) << error.toStdString();
        // A full disk leaves incomplete files that cannot be measured. The user should read about
        // the disk, not about a failed measurement that merely follows from it.
        EXPECT_FALSE((output + error).contains("неуспешно измерване")) << error.toStdString();
        // Nothing at the destination, what was made before kept.
        EXPECT_FALSE(QFile::exists(out));
        QStringList held;
        // Paths are cut to their last part to match the names in the table, and the filler is left
        // out, as the test's own script wrote it and not the program.
        for (const QString& line :
             QString::fromUtf8(read_file(listing)).split('\n', Qt::SkipEmptyParts))
            if (line != "./filler") held << line.section('/', -1);
        EXPECT_EQ(held, c.kept) << held.join(' ').toStdString();
        // Only the third case has a capturing group, so only there is the index 1. It holds the
        // path of the video that could not be moved, in the ordinary output folder, and that video
        // must be complete and playable.
        if (said.lastCapturedIndex() == 1) standin_job::expect_advert(said.captured(1));
    }
}
#endif

TEST_F(render_cli, renders_an_advert_and_reports_as_it_goes) {
    QProcess process;
    start(process, {"--hook", "  Кука  ", "--benefit", "Първо", "--benefit", " ", "--cta", "Купи",
                    "--link", " 0888 123 456 ", "--photo", app.filePath("снимка 1.jpg"), "--photo",
                    app.filePath("няма.jpg"), "--voice", "bg-BG-KalinaNeural", "--keep-work"});
    // The first progress line arrives while the job is still running: the voice begins.
    ASSERT_TRUE(process.waitForReadyRead(60000));
    // Data can arrive in parts, so being ready to read does not yet mean that a whole line is
    // there. Waiting for the newline keeps the first line from being cut. Each wait is limited to
    // 60 seconds.
    while (!process.canReadLine()) {
        ASSERT_TRUE(process.waitForReadyRead(60000));
    }
    const QString first = QString::fromUtf8(process.readLine());
    // The line was read while the program still ran, so output is passed on as it arises. If it
    // were held back until the end, as buffered output to a pipe often is, this would fail.
    EXPECT_EQ(process.state(), QProcess::Running);
    process.waitForFinished(-1);
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    ASSERT_EQ(process.exitCode(), 0) << errors.toStdString();
    // The photo left out is a warning, and all there is on standard error: no progress line off a
    // terminal.
    EXPECT_EQ(errors.section("] ", 1),
              "Снимката „" + app.filePath("няма.jpg") + "“ липсва и е пропусната.\n");

    // Three lines are announced for a hook, two benefits and a call to action: the benefit that
    // held only a space is dropped. The link is not spoken either. The pattern also fixes the form
    // of the key, eight digits for the date and six for the time.
    static const QRegularExpression key_line(
        "^\\[(video_\\d{8}_\\d{6})\\] озвучавам 3 реплики \\(bg-BG-KalinaNeural\\)\\.\\.\\.\n$");
    const QRegularExpressionMatch match = key_line.match(first);
    ASSERT_TRUE(match.hasMatch()) << first.toStdString();
    const QString key = match.captured(1);
    const QString out = app.filePath("output/" + key + ".mp4");
    // The first line was already taken out by readLine, so this holds only what came after it.
    const QString rest = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_TRUE(rest.contains("[" + key + "] Готово: " + out + "\n")) << rest.toStdString();
    EXPECT_EQ(probe_stream(out, "v", "width"), "1080");
    EXPECT_EQ(probe_stream(out, "a", "codec_name"), "aac");
    // With no --format, the advert made for the feeds: its sound levelled, its file for upload.
    EXPECT_TRUE(rest.contains("изравнявам до -14.0 LUFS")) << rest.toStdString();
    EXPECT_EQ(probe_stream(out, "a", "sample_rate"), "48000");
    // \N is a hard line break in the subtitle format, so the link stands on a line of its own
    // below the call to action. It was given with spaces on both sides and appears without them.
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
    // Photos that are all missing are bad input, named before any work.
    const Result missing = run(base_args + QStringList{"--photo", app.filePath("няма.jpg"),
                                                       "--photo", app.filePath("нито.jpg")});
    // Here no photo is left, so the run is refused with 2 and all missing files are named. One
    // missing photo beside a good one, as in the test above, is only left out with a warning.
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.err, "Нито една от снимките не съществува: „" + app.filePath("няма.jpg") +
                               "“, „" + app.filePath("нито.jpg") + "“. Провери пътищата им.\n");
    EXPECT_EQ(missing.out, "");
    EXPECT_FALSE(QDir(app.filePath("output")).exists());

    // A job that fails says why on standard error, its lines of how it went on standard output.
    // Here the encodes fail; the photo's check still decodes.
    write_script(app.filePath("bin"), "ffmpeg",
                 "case \"$*\" in *libx264*) echo 'x264 failed' >&2; exit 1;; esac\nexec '" +
                     QStandardPaths::findExecutable("ffmpeg") + "' \"$@\"");
    const Result failed = run(base_args + QStringList{"--photo", app.filePath("снимка 1.jpg"),
                                                      "--out", app.filePath("реклама.mp4")});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_TRUE(failed.out.contains("] озвучавам 3 реплики")) << failed.out.toStdString();
    EXPECT_FALSE(failed.out.contains("ГРЕШКА")) << failed.out.toStdString();
    EXPECT_TRUE(failed.err.contains("ГРЕШКА: " + app.filePath("bin/ffmpeg")))
        << failed.err.toStdString();
    // The error names the tool that was run and then quotes what it wrote, so the cause can be
    // found without running the job again.
    EXPECT_TRUE(failed.err.contains("\nx264 failed\n")) << "the tool's own last words";
    EXPECT_FALSE(QFile::exists(app.filePath("реклама.mp4")));
    // A job that failed keeps its folder, to be looked into.
    EXPECT_EQ(QDir(app.filePath("output")).entryList({"_work_*"}, QDir::Dirs).size(), 1);

    write_script(app.filePath("bin"), "ffmpeg", "exit 0");
    // Without the execute bit the file cannot be started at all. That is a different failure from
    // the one above, where the tool ran and returned an error. It holds for root as well, since
    // running a file needs at least one execute bit.
    QFile::setPermissions(app.filePath("bin/ffmpeg"), QFileDevice::ReadOwner);
    const QString out = app.filePath("друга папка/реклама.mp4");
    const Result raised =
        run(base_args + QStringList{"--photo", app.filePath("снимка 1.jpg"), "--out", out});
    EXPECT_EQ(raised.exit_code, 1);
    EXPECT_TRUE(
        raised.err.startsWith("ГРЕШКА: не може да се стартира " + app.filePath("bin/ffmpeg")))
        << raised.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
    // Each job that failed keeps its folder, to look into and to try again.
    EXPECT_EQ(QDir(app.filePath("output")).entryList({"_work_*"}, QDir::Dirs).size(), 2);
}

#ifdef __linux__
// lumerio-render with its standard output on a terminal of its own and its standard error on a
// pipe: what the terminal received, the errors and the exit status.
struct TerminalRun {
    int exit_code = -1;
    QString err;
    // Kept as it arrived, with the carriage returns that move the cursor back to the start of the
    // line. They are what the test later splits the drawings by.
    QString terminal;
};

TEST_F(render_cli, on_a_terminal_a_progress_line_rewrites_itself_and_the_errors_stay_plain) {
    // openpty gives two ends: `side` becomes the program's standard output, so that it sees a
    // terminal, and `terminal` is where the test reads. Standard error stays on the usual QProcess
    // pipe, which keeps the two apart.
    const auto run_on_terminal = [this](const QStringList& args) {
        int terminal = -1;
        int side = -1;
        EXPECT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
        // Both descriptors are marked to close when a new program is started, so the child does
        // not keep them under their own numbers. The copy that dup2 makes on standard output does
        // not inherit the mark and stays open.
        fcntl(terminal, F_SETFD, FD_CLOEXEC);
        fcntl(side, F_SETFD, FD_CLOEXEC);
        QProcess process;
        // This runs in the child between fork and exec and puts the terminal in place of the pipe
        // that QProcess set up for standard output.
        process.setChildProcessModifier([side] { dup2(side, STDOUT_FILENO); });
        process.setProcessEnvironment(environment());
        process.start(program(), args);
        process.waitForStarted(-1);
        // The test's copy of the program's side has to be closed once the child has its own. While
        // one stays open here, the reader would wait for more output after the program has ended,
        // and join() would not return.
        close(side);
        // The terminal gives all it got and then an error once the program's side is closed.
        QByteArray received;
        // The terminal must be emptied while the program runs. Its buffer is small, and a program
        // that filled it would block in a write, so the wait for its end, which has no limit,
        // would not finish.
        std::thread reader([terminal, &received] {
            char buffer[4096];
            for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
                received.append(buffer, n);
        });
        process.waitForFinished(-1);
        // After join() the thread no longer touches `received`, so it can be read here without a
        // lock. The descriptor is closed only then, as the thread was still reading from it.
        reader.join();
        close(terminal);
        return TerminalRun{process.exitCode(), QString::fromUtf8(process.readAllStandardError()),
                           QString::fromUtf8(received)};
    };
    // One drawing is a bar of twenty cells, the percentage, the step and the time in minutes and
    // seconds. Spaces at the end are allowed, as they cover what a longer drawing left behind.
    static const QRegularExpression line("^\\[([#-]{20})\\] +(\\d+) %  (.+) · \\d+:\\d\\d *$");
    const QStringList job{"--hook", "Кука", "--benefit", "Първо",
                          "--cta",  "Купи", "--photo",   app.filePath("снимка 1.jpg")};

    const TerminalRun done = run_on_terminal(job + QStringList{"--music"});
    ASSERT_EQ(done.exit_code, 0) << done.terminal.toStdString();
    // Nothing went wrong, so nothing is on standard error.
    EXPECT_EQ(done.err, "");
    // Every drawing of the line starts at the line's start; the steps come in order and the share
    // only grows, to all of it at the end.
    const QStringList drawings = done.terminal.split('\r', Qt::SkipEmptyParts);
    const QStringList order{"Озвучаване 1 от 3", "Озвучаване 2 от 3",
                            "Озвучаване 3 от 3", "Снимка 1 от 1",
                            "Слайд 1 от 1",      "Музика",
                            "Финален запис",     "Готово"};
    int percent = 0;
    int step = 0;
    QStringList steps_seen;
    QStringList job_lines;
    for (const QString& drawing : drawings) {
        if (drawing.trimmed().isEmpty() || drawing == "\n") continue;  // a wipe, or a line's end
        // Drawings of the bar begin with "[#" or "[-", while the job's own lines begin with a
        // bracket and a key. The second character therefore tells them apart.
        if (!drawing.startsWith("[#") && !drawing.startsWith("[-")) {
            job_lines << drawing;  // written between a wipe and the next drawing
            continue;
        }
        SCOPED_TRACE(drawing.toStdString());
        const QRegularExpressionMatch match = line.match(drawing);
        ASSERT_TRUE(match.hasMatch());
        EXPECT_GE(match.captured(2).toInt(), percent);
        percent = match.captured(2).toInt();
        // Twenty cells stand for 100 %, so each one is worth 5 % and is filled only when that
        // share is complete: 37 % gives 7 filled cells and 13 empty ones.
        EXPECT_EQ(match.captured(1).count('#'), percent / 5);
        // Turns the text of the step into its place in `order`. An unknown text gives the size of
        // the list, which the ASSERT below catches before it is used as an index. Only the
        // beginning has to match.
        const int at = static_cast<int>(
            std::find_if(order.begin(), order.end(),
                         [&](const QString& s) { return match.captured(3).startsWith(s); }) -
            order.begin());
        ASSERT_LT(at, order.size());
        EXPECT_GE(at, step);
        step = at;
        // Each step is noted the first time it appears. The comparison after the loop then demands
        // that every step was shown at least once, while the check on `at` sees to it that none
        // came back after a later one.
        if (!steps_seen.contains(order[at])) steps_seen << order[at];
    }
    EXPECT_EQ(steps_seen, order);
    EXPECT_EQ(percent, 100);
    ASSERT_FALSE(job_lines.isEmpty());
    EXPECT_TRUE(job_lines.last().contains("] Готово: ")) << job_lines.join('|').toStdString();
    // The program writes a plain newline, and the terminal adds the carriage return. The newline
    // keeps the shell's prompt from being written over the finished bar.
    EXPECT_TRUE(done.terminal.endsWith("\r\n")) << "the last line is left for the shell";

    // A job that fails leaves its line short of full, and the error on standard error.
    write_script(app.filePath("bin"), "ffmpeg", "exit 0");
    QFile::setPermissions(app.filePath("bin/ffmpeg"), QFileDevice::ReadOwner);
    const TerminalRun failed = run_on_terminal(job);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_FALSE(failed.terminal.contains("100 %"));
    // The line must be left as it stood when the job failed: twenty empty cells, 0 %, the first
    // step and a time under ten seconds, closed with a line break so that the error does not run
    // into it.
    static const QRegularExpression ending(
        "\\r\\[-{20}\\] +0 %  Озвучаване 1 от 3 · 0:0\\d *\\r\\n$");
    EXPECT_TRUE(ending.match(failed.terminal).hasMatch()) << failed.terminal.toStdString();
    EXPECT_TRUE(failed.err.startsWith("ГРЕШКА: не може да се стартира "))
        << failed.err.toStdString();
}
#endif

TEST_F(render_cli, without_the_voice_service_the_offline_voice_speaks_unless_switched_off) {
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
    clock.start();
    const Result switched_off =
        run(args + QStringList{"--no-offline-fallback", "--out", app.filePath("без.mp4")},
            {{"LUMERIO_SPEECH_URL", silent_address}});
    // restart() returns the time so far and begins again from zero, so the two runs are timed
    // separately with one clock. The times are printed and not checked, as they depend on the
    // machine.
    const qint64 finding_no_service_ms = clock.restart();
    EXPECT_EQ(switched_off.exit_code, 1);
    EXPECT_FALSE(switched_off.out.contains(warning));
    EXPECT_TRUE(switched_off.err.contains("ГРЕШКА при озвучаване: няма връзка с гласовата услуга"))
        << switched_off.err.toStdString();
    EXPECT_TRUE(switched_off.err.endsWith("] TTS провал на реплика 0.\n"));
    EXPECT_FALSE(QFile::exists(app.filePath("без.mp4")));

    const QString out = app.filePath("с офлайн глас.mp4");
    const Result fallen_back =
        run(args + QStringList{"--out", out, "--captions", "words", "--keep-work"},
            {{"LUMERIO_SPEECH_URL", silent_address}});
    std::cout << "[ fallback ] no voice service found after " << finding_no_service_ms
              << " ms; the whole job with the offline voice took " << clock.elapsed() << " ms\n";
    EXPECT_EQ(fallen_back.exit_code, 0) << fallen_back.out.toStdString();
    const QStringList lines = fallen_back.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("] озвучавам 3 реплики (bg-BG-BorislavNeural)..."));
    // Splitting took the newline away, so it is put back before comparing with the warning, which
    // ends in one. The count below asks for a single warning, although three lines were spoken by
    // the substitute.
    EXPECT_TRUE((lines[1] + '\n').endsWith(warning)) << fallen_back.out.toStdString();
    EXPECT_EQ(fallen_back.out.count("Внимание"), 1);
    EXPECT_EQ(probe_stream(out, "v", "width"), "1080");
    EXPECT_EQ(probe_stream(out, "v", "height"), "1920");
    // The failed job's folder is kept as well, without being asked.
    const QStringList jobs = QDir(app.filePath("output")).entryList({"_work_*"}, QDir::Dirs);
    ASSERT_EQ(jobs.size(), 2);
    // The folder names contain the date and time, so in sorted order the later job, the one that
    // succeeded, comes last.
    const QString job = app.filePath("output/" + jobs.last());
    // The offline voice leaves its raw lines as .wav, where the service's arrive as .mp3. The file
    // names thus show which voice spoke each of the three lines.
    EXPECT_EQ(QDir(job).entryList({"seg_*_raw.*"}, QDir::Files, QDir::Name),
              QStringList({"seg_0_raw.wav", "seg_1_raw.wav", "seg_2_raw.wav"}));
    // Lit word by word, as asked, by the words of the voice that spoke.
    const QStringList dialogue = QString::fromUtf8(read_file(job + "/captions.ass"))
                                     .split('\n')
                                     .filter(QRegularExpression("^Dialogue: "));
    ASSERT_EQ(dialogue.size(), 3);
    // \k gives the time for which a word is lit and \2c sets the colour it has before that. Both
    // in every line show that word timing was available from the offline voice as well.
    for (const QString& line : dialogue)
        EXPECT_TRUE(line.contains(R"(\2c&H00FFFFFF&})") && line.contains(R"({\k)"))
            << line.toStdString();
    std::cout << "[ loudness ] "
              << test_support::expect_voice_under_captions(out, job + "/captions.ass").toStdString()
              << '\n';
    EXPECT_EQ(server.counters().connections, 0);
}

TEST_F(render_cli, an_offline_voice_without_its_data_fails_with_a_message) {
    // A data folder beside the program is the one the library reads; an empty one holds nothing.
    ASSERT_TRUE(QDir(app.path()).mkdir("espeak-ng-data"));
    const Result result = run({"--hook", "Кафе!", "--benefit", "Ново", "--cta", "Купи", "--photo",
                               app.filePath("снимка 1.jpg"), "--voice", "espeak-ng:bg"});
    // The voice is a known one, so the arguments pass and the failure comes from the job itself,
    // with 1. An unknown voice is refused earlier, with 2. What follows in the brackets is the
    // library's own wording and is not compared.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(
        result.err.contains("ГРЕШКА при озвучаване: офлайн гласът не може да се зареди "
                            "(eSpeak NG: "))
        << result.err.toStdString();
    EXPECT_TRUE(result.err.endsWith("] TTS провал на реплика 0.\n"));
}

TEST_F(render_cli, sound_options_out_of_range_and_unusable_music_files_are_refused_before_the_job) {
    const QStringList advert{"--hook", "К", "--benefit", "Б",
                             "--cta",  "В", "--photo",   app.filePath("снимка 1.jpg")};
    test_support::write_bytes(app.filePath("текст.mp3"), "това не е музика\n");
    test_support::write_bytes(app.filePath("празен.mp3"), {});
    const auto refused = [this](const char* name, const char* why) {
        return QString("Музикалният файл „%1“ не може да се използва: %2.\n")
            .arg(app.filePath(QString::fromUtf8(name)), QString::fromUtf8(why));
    };
    const QString loudness_range =
        "Сила на звука %1: трябва да е число от -30 до -8 (LUFS), например -14, или off.\n";
    const QString pace_range = "Темпо %1: трябва да е цяло число от -20 до +30 (процента).\n";
    // The numbers lie just outside the limits: -31 and -7.5 around -30 to -8, and -21 and 31
    // around -20 to 30. A pace of 10.5 is within its range but not whole. The music files fail in
    // four ways: missing, empty, not sound, and a picture without a sound track.
    const QList<QPair<QStringList, QString>> cases{
        {{"--loudness", "-31"}, loudness_range.arg("-31")},
        {{"--loudness", "-7.5"}, loudness_range.arg("-7.5")},
        {{"--loudness=силно"}, loudness_range.arg("силно")},
        {{"--pace", "31"}, pace_range.arg("31")},
        {{"--pace", "-21"}, pace_range.arg("-21")},
        {{"--pace", "10.5"}, pace_range.arg("10.5")},
        {{"--music-file", app.filePath("няма.mp3")}, refused("няма.mp3", "файлът не съществува")},
        {{"--music-file", app.filePath("празен.mp3")}, refused("празен.mp3", "файлът е празен")},
        {{"--music-file", app.filePath("текст.mp3")},
         refused("текст.mp3", "FFmpeg не може да го прочете (не е звуков файл или е повреден)")},
        {{"--music-file", app.filePath("снимка 1.jpg")},
         refused("снимка 1.jpg", "във файла няма звук")},
        {{"--music", "--music-file", app.filePath("текст.mp3")},
         "Избери или синтезирана музика, или музика от файл, не и двете.\n"},
        {{"--batch", app.filePath("реклами.jsonl"), "--loudness", "-14"},
         "Грешка в аргументите: --batch не се съчетава с --loudness.\nВиж lumerio-render "
         "--help.\n"},
    };
    for (const auto& [options, error] : cases) {
        SCOPED_TRACE(options.join(' ').toStdString());
        // The batch case has to stand alone, since it may not be combined with the options of a
        // single advert. The others are added to an advert that is complete, so the bad option is
        // the only reason to refuse it.
        const Result result = run(options.first() == "--batch" ? options : advert + options);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, error);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(QDir(app.filePath("output")).exists());
    EXPECT_EQ(server.counters().connections, 0);

    // A batch line's own sound fields are checked the same way, each with its line number.
    test_support::write_bytes(
        app.filePath("реклами.jsonl"),
        R"({"hook": "К", "benefits": ["Б"], "cta": "В", "photos": ["снимка 1.jpg"], "pace": 40})"
        "\n"
        R"({"hook": "К", "benefits": ["Б"], "cta": "В", "photos": ["снимка 1.jpg"], "loudness": "-14"})"
        "\n"
        R"({"hook": "К", "benefits": ["Б"], "cta": "В", "photos": ["снимка 1.jpg"], "music_file": "празен.mp3"})"
        "\n");
    const Result batch = run({"--batch", app.filePath("реклами.jsonl")});
    // The values of the three lines fail in different ways: a number out of range, a text where a
    // number is needed, and an unusable file. The loudness "-14" would be valid as a number, and
    // it is the quotes that make it wrong. Each line is judged even though the one before it
    // failed.
    EXPECT_EQ(batch.exit_code, 1);
    EXPECT_EQ(batch.err, "Ред 1: " + pace_range.arg("40") +
                             "Ред 2: полето „loudness“ трябва да е число или false.\n" +
                             "Ред 3: " + refused("празен.mp3", "файлът е празен"));
    EXPECT_FALSE(QDir(app.filePath("output")).exists());

    const Result help = run({"--help"});
    for (const char* option : {"--music-file ПЪТ\n      Собствена музика под гласа",
                               "--loudness LUFS\n      Изравни силата на звука до LUFS",
                               "--pace ПРОЦЕНТ\n      Темпо на гласа в проценти",
                               "[--music-file ПЪТ] [--loudness LUFS|off] [--pace ПРОЦЕНТ]"})
        EXPECT_TRUE(help.out.contains(QString::fromUtf8(option))) << option;
}

TEST_F(render_cli, the_shops_music_a_loudness_and_a_pace_reach_the_job) {
    const QString out = app.filePath("реклама.mp4");
    // The name has a space, a comma and a percent sign. In ffmpeg's filter descriptions a comma
    // separates filters, and a percent sign starts a pattern in some file names, so a path that is
    // passed on without care would break there.
    test_support::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:duration=1.5", "-ac", "2",
                          app.filePath("джингъл, 100%.ogg")});
    const Result result =
        run({"--hook", "Кука", "--benefit", "Първо", "--cta", "Купи", "--photo",
             app.filePath("снимка 1.jpg"), "--out", out, "--single-pass", "--music-file",
             app.filePath("джингъл, 100%.ogg"), "--loudness", "-18", "--pace", "20"});
    ASSERT_EQ(result.exit_code, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(result.out.contains("] подготвям музиката от "));
    // The loudness measured before levelling depends on the voice and the music, so only the
    // target at the end of the message is compared.
    EXPECT_TRUE(result.out.contains(" LUFS, изравнявам до -18.0 LUFS."))
        << result.out.toStdString();
    // The finished file is measured, not just the message read, so this shows that the level
    // really reached the video. One unit either way is allowed, and the peaks must stay at or
    // below -1.5.
    const test_support::R128 r128 = test_support::measure_r128(out);
    EXPECT_NEAR(r128.integrated, -18.0, 1.0);
    EXPECT_LE(r128.true_peak, -1.5);
}

TEST_F(render_cli, hostile_pictures_are_refused_before_the_job_with_their_reason) {
    standin_job::make_photo(app.filePath("малка.png"), {64, 48});
    const QByteArray png = test_support::read_file(app.filePath("малка.png"));
    // 64 MiB of zeros shrink to a small fraction of that, so the picture files stay small while
    // their content is far above the 4 MB named in the message.
    const QByteArray bomb = deflated(QByteArray(64 * 1024 * 1024, '\0'));
    // A zTXt chunk begins with a keyword, a NUL and one byte for the compression method: 7 + 1 + 1
    // = 9 bytes. The length has to be given, or the text would end at the first NUL. For iCCP the
    // name "icc" makes it 3 + 1 + 1 = 5.
    test_support::write_bytes(
        app.filePath("текст.png"),
        with_chunk(png, png_chunk("zTXt", QByteArray("Comment\0\0", 9) + bomb)));
    test_support::write_bytes(app.filePath("профил.png"),
                              with_chunk(png, png_chunk("iCCP", QByteArray("icc\0\0", 5) + bomb)));
    // 20000 × 20000 is 400 megapixels, eight times the limit of 50. The refusal gives the size
    // claimed in the file.
    test_support::write_bytes(app.filePath("огромна.png"),
                              test_support::claiming_size(png, 20000, 20000));
    standin_job::make_photo(app.filePath("цяла.jpg"), {640, 480});
    test_support::write_bytes(
        app.filePath("отрязана.jpg"),
        test_support::cut_short(test_support::read_file(app.filePath("цяла.jpg"))));
    // Opening a pipe for reading waits until someone writes to it, and nobody does here. A program
    // that opened the file before looking at its kind would hang, and run() with it, as its wait
    // has no limit.
    ASSERT_EQ(mkfifo(QFile::encodeName(app.filePath("канал.jpg")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(app.path()).mkdir("папка.jpg"));

    const QString photo_end = ". Избери снимка във формат JPEG, PNG или WebP.\n";
    const QString logo_end = ". Избери картина във формат PNG, WebP, JPEG или SVG.\n";
    const QString inflated =
        "носи описания или цветови профил, които разархивирани стават над 4 МБ";
    struct Case {
        QString option;
        QString name;
        QString why;
    };
    const QList<Case> cases{
        {"--photo", "текст.png", inflated},
        {"--photo", "профил.png", inflated},
        {"--logo", "профил.png", inflated},
        {"--photo", "огромна.png",
         "е 20000 × 20000 пиксела, а снимка може да е най-много 50 мегапиксела"},
        {"--logo", "огромна.png",
         "е 20000 × 20000 пиксела, а снимка може да е най-много 50 мегапиксела"},
        {"--photo", "отрязана.jpg", "е повредена или непълна: FFmpeg не може да я прочете"},
        {"--photo", "канал.jpg", "не е обикновен файл (а папка, канал или устройство)"},
        {"--logo", "канал.jpg", "не е обикновен файл (а папка, канал или устройство)"},
        {"--photo", "папка.jpg", "не е обикновен файл (а папка, канал или устройство)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.option + " " + c.name).toStdString());
        QStringList args{"--hook", "К", "--benefit", "Б", "--cta", "В"};
        // The logo cases get a good photo as well, so the advert is complete and the refusal can
        // only be about the logo. The photo cases need none, since the bad file is the photo
        // itself.
        if (c.option == "--logo") args << "--photo" << app.filePath("цяла.jpg");
        args << c.option << app.filePath(c.name);
        const Result result = run(args);
        EXPECT_EQ(result.exit_code, 2);
        // The reason is the same for photos and logos, but the advice at the end differs, because
        // a logo may also be an SVG.
        EXPECT_EQ(result.err, "Неподходящ файл: Файлът „" + app.filePath(c.name) + "“ " + c.why +
                                  (c.option == "--logo" ? logo_end : photo_end));
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(QDir(app.filePath("output")).exists());
    EXPECT_EQ(server.counters().connections, 0);
}

// What a decompression bomb would take is never taken: the check inflates its metadata a piece at
// a time and stops past the limit, so the program refuses a gigabyte of text within a heap far
// smaller than it.
TEST_F(render_cli, a_decompression_bomb_is_refused_within_a_small_memory_cap) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__linux__)
    GTEST_SKIP() << "the cap is set on Linux, and the address sanitizer maps more than it";
#else
    standin_job::make_photo(app.filePath("малка.png"), {64, 48});
    const QString bomb = app.filePath("бомба.png");
    // The chunk is compressed piece by piece, so the test itself does not need a gigabyte of
    // memory either.
    test_support::write_bytes(
        bomb, with_chunk(test_support::read_file(app.filePath("малка.png")),
                         png_chunk("zTXt", QByteArray("Comment\0\0", 9) +
                                               deflated_zeros(1024LL * 1024 * 1024))));
    QProcess process;
    // The limit is set in the child before the program is started and stays in force after exec,
    // so the test's own process is not affected. With 96 MiB for its data the program could not
    // hold the gigabyte of text, even for a moment.
    process.setChildProcessModifier([] {
        constexpr rlim_t CAP = 96 * 1024 * 1024;
        const rlimit heap{CAP, CAP};
        setrlimit(RLIMIT_DATA, &heap);
    });
    start(process, {"--hook", "К", "--benefit", "Б", "--cta", "В", "--photo", bomb});
    ASSERT_TRUE(process.waitForFinished(-1));
    // The ordinary refusal with its message is expected. A program that tried to inflate the whole
    // text would run out of memory and end in some other way.
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()),
              "Неподходящ файл: Файлът „" + bomb +
                  "“ носи описания или цветови профил, които разархивирани стават над 4 МБ. "
                  "Избери снимка във формат JPEG, PNG или WebP.\n");
    EXPECT_FALSE(QDir(app.filePath("output")).exists());
#endif
}

TEST_F(render_cli, a_video_that_would_replace_one_of_its_inputs_is_refused_with_both_names) {
    const QString photo = app.filePath("снимка 1.jpg");
    const QString logo = app.filePath("лого.png");
    const QString music = app.filePath("музика.wav");
    standin_job::make_photo(logo, {64, 64});
    test_support::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", music});
    // A symbolic link beside the photo gives it a second name. The folder "папка" gets a link back
    // to the folder above it, so "папка/горе/лого.png" leads to the logo. Comparing paths as text
    // would miss both.
    ASSERT_TRUE(QFile::link(photo, app.filePath("връзка.jpg")));
    ASSERT_TRUE(QDir(app.path()).mkdir("папка"));
    ASSERT_TRUE(QFile::link(app.path(), app.filePath("папка/горе")));
    const QStringList advert{"--hook",  "К",   "--benefit", "Б",  "--cta",        "В",
                             "--photo", photo, "--logo",    logo, "--music-file", music};
    const auto refused = [](const QString& out, const QString& input) {
        return QString(
                   "Видеото „%1“ ще се запише върху входния файл „%2“. Избери друго име за "
                   "видеото.\n")
            .arg(out, input);
    };
    // Each message names the output as it was typed and the input as it was given, so the reader
    // sees both names even when they look unrelated.
    const QList<QPair<QString, QString>> cases{
        {photo, refused(photo, photo)},
        {logo, refused(logo, logo)},
        {music, refused(music, music)},
        // Other names of the same file.
        {app.filePath("връзка.jpg"), refused(app.filePath("връзка.jpg"), photo)},
        {app.filePath("папка/горе/лого.png"), refused(app.filePath("папка/горе/лого.png"), logo)},
    };
    // The contents are kept so that they can be compared after the runs. An exit code alone would
    // not show that an input had been emptied before the refusal.
    const QByteArray photo_bytes = test_support::read_file(photo);
    const QByteArray logo_bytes = test_support::read_file(logo);
    const QByteArray music_bytes = test_support::read_file(music);
    for (const auto& [out, error] : cases) {
        SCOPED_TRACE(out.toStdString());
        const Result result = run(advert + QStringList{"--out", out});
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, error);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(test_support::read_file(photo), photo_bytes);
    EXPECT_EQ(test_support::read_file(logo), logo_bytes);
    EXPECT_EQ(test_support::read_file(music), music_bytes);
    EXPECT_FALSE(QDir(app.filePath("output")).exists());
    EXPECT_EQ(server.counters().connections, 0);

    // Nor is a video started that could not be written at the end: a folder in its place, or a
    // name longer than the file system takes.
    const QString long_name = app.filePath(QString(130, QChar(u'я')) + ".mp4");
    const QList<QPair<QString, QString>> unwritable{
        {app.filePath("папка"), "„" + app.filePath("папка") +
                                    "“ е папка: дай на видеото име на файл, например "
                                    "реклама.mp4.\n"},
        {long_name, "Името на видеото е твърде дълго: 264 байта, а може да е най-много 255.\n"},
    };
    for (const auto& [out, error] : unwritable) {
        SCOPED_TRACE(out.toStdString());
        const Result result = run(advert + QStringList{"--out", out});
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, error);
    }
    EXPECT_FALSE(QDir(app.filePath("output")).exists());

    // In a batch, neither the batch file nor another line's video is written over either: the
    // second line that names a video is refused, whatever its spelling.
    speech_standin::Knobs knobs;
    knobs.seconds_per_char = 0.0005;
    knobs.min_seconds = 0.1;
    server.set_knobs(knobs);
    const QString batch_file = app.filePath("реклами.jsonl");
    const QByteArray line =
        R"({"hook": "К", "benefits": ["Б"], "cta": "В", "photos": ["снимка 1.jpg"], )";
    const QByteArray batch = line +
                             R"("out": "реклами.jsonl"})"
                             "\n" +
                             line +
                             R"("out": "снимка 1.jpg"})"
                             "\n" +
                             line +
                             R"("out": "видео.mp4"})"
                             "\n" +
                             line +
                             R"("out": "папка/../видео.mp4"})"
                             "\n";
    test_support::write_bytes(batch_file, batch);
    const Result result = run({"--batch", batch_file});
    // The good line is still made, which the summary and the check of the video confirm. The first
    // line to name a video keeps it and the later one is refused, with the number of the line that
    // has it.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Ред 1: " + refused(batch_file, batch_file) +
                              "Ред 2: " + refused(photo, photo) + "Ред 4: видеото „" +
                              app.filePath("видео.mp4") +
                              "“ вече е на ред 3. Дай на всеки ред свое име на видеото („out“).\n");
    EXPECT_TRUE(result.out.endsWith("Готови: 1 от 4 реклами. Не са направени: редове 1, 2, 4.\n"))
        << result.out.toStdString();
    standin_job::expect_advert(app.filePath("видео.mp4"));
    EXPECT_EQ(test_support::read_file(batch_file), batch);
    EXPECT_EQ(test_support::read_file(photo), photo_bytes);
}

TEST_F(render_cli, brand_options_out_of_range_and_unreadable_logos_are_refused_before_the_job) {
    const QStringList advert{"--hook", "К", "--benefit", "Б",
                             "--cta",  "В", "--photo",   app.filePath("снимка 1.jpg")};
    test_support::write_bytes(app.filePath("лого, 100%.png"), "не е картина\n");
    // A missing logo and one that is no picture get the same message, unlike photos, where a
    // missing file is reported as missing.
    const auto unreadable = [this](const char* name) {
        return QString(
                   "Неподходящ файл: Файлът „%1“ не е лого, което програмата може да прочете. "
                   "Избери картина във формат PNG, WebP, JPEG или SVG.\n")
            .arg(app.filePath(QString::fromUtf8(name)));
    };
    const QString corner =
        "Непозната позиция на логото: %1. Избери една от: top-left, top-right, bottom-left, "
        "bottom-right.\n";
    const QString card =
        "Финален кадър %1: трябва да е цяло число секунди от 1 до 5 (0 — без финален кадър).\n";
    // The end card takes 1 to 5 seconds, and 0 turns it off, so 6, -1 and 2.5 cover too long,
    // negative and not whole. The corner is compared with fixed English names, so even the
    // Bulgarian word for "top" is refused.
    const QList<QPair<QStringList, QString>> cases{
        {{"--logo", app.filePath("лого, 100%.png")}, unreadable("лого, 100%.png")},
        {{"--logo", app.filePath("няма.svg")}, unreadable("няма.svg")},
        {{"--logo-corner", "center"}, corner.arg("center")},
        {{"--logo-corner", "горе"}, corner.arg("горе")},
        {{"--end-card", "6"}, card.arg("6")},
        {{"--end-card", "-1"}, card.arg("-1")},
        {{"--end-card", "2.5"}, card.arg("2.5")},
        {{"--batch", app.filePath("реклами.jsonl"), "--end-card", "3"},
         "Грешка в аргументите: --batch не се съчетава с --end-card.\nВиж lumerio-render "
         "--help.\n"},
    };
    for (const auto& [options, error] : cases) {
        SCOPED_TRACE(options.join(' ').toStdString());
        const Result result = run(options.first() == "--batch" ? options : advert + options);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, error);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(QDir(app.filePath("output")).exists());

    // A batch line's own brand fields are checked the same way, each with its line number.
    test_support::write_bytes(
        app.filePath("реклами.jsonl"),
        R"({"hook": "К", "benefits": ["Б"], "cta": "В", "photos": ["снимка 1.jpg"], "logo": "лого, 100%.png"})"
        "\n"
        R"({"hook": "К", "benefits": ["Б"], "cta": "В", "photos": ["снимка 1.jpg"], "logo_corner": "up"})"
        "\n"
        R"({"hook": "К", "benefits": ["Б"], "cta": "В", "photos": ["снимка 1.jpg"], "end_card": "3"})"
        "\n"
        R"({"hook": "К", "benefits": ["Б"], "cta": "В", "photos": ["снимка 1.jpg"], "end_card": 9})"
        "\n");
    const Result batch = run({"--batch", app.filePath("реклами.jsonl")});
    // The lines fail one by one with their numbers. The end card shows two stages of checking: "3"
    // in quotes is refused for its type, though the value would fit, while the number 9 passes
    // that and is refused for its range.
    EXPECT_EQ(batch.exit_code, 1);
    EXPECT_EQ(batch.err,
              "Ред 1: " + unreadable("лого, 100%.png") + "Ред 2: " + corner.arg("up") +
                  "Ред 3: полето „end_card“ трябва да е число.\nРед 4: " + card.arg("9"));
    EXPECT_FALSE(QDir(app.filePath("output")).exists());

    const Result help = run({"--help"});
    // Each text is checked with the layout around it, so an option that is listed in the usage but
    // not described, or the other way round, is noticed. The last one is the example for the
    // fields of a batch line.
    for (const char* option : {"--logo ПЪТ\n      Лого на магазина", "--logo-corner ЪГЪЛ\n",
                               "--end-card СЕКУНДИ\n      Финален кадър",
                               "[--logo ПЪТ] [--logo-corner ЪГЪЛ] [--end-card СЕКУНДИ]",
                               "\"logo\": \"…\", \"logo_corner\": \"top-left\" и \"end_card\": 3"})
        EXPECT_TRUE(help.out.contains(QString::fromUtf8(option))) << option;
}
