// The program installed as a desktop program: `cmake --install` into a temporary prefix puts the
// programs, the menu entry, the icons and the manual pages where the desktop and man look, and the
// installed program, whoever runs it, keeps its videos in the user's videos folder.
#include "speech_standin.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

using test_support::probe_stream;
using test_support::read_file;

namespace {

struct Finished {
    int exit_code = -1;
    QString out;
    QString err;
};

// Blocks until the program ends and collects its two output streams separately, so that a test can
// check the error text or show it when an assertion fails.
Finished run(const QString& program, const QStringList& args,
             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    // The -1 lifts the default limit of 30 seconds, which an install or a video render could
    // exceed.
    process.waitForFinished(-1);
    // An exit code means something only after a normal exit, so a crash becomes -1 and cannot pass
    // for success.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Every file under `dir`, by its path relative to it.
QStringList files_under(const QString& dir) {
    QStringList files;
    // Hidden files are listed too, so a stray dotfile also breaks the comparison with
    // INSTALLED_FILES. Folders are not listed, so an empty one goes unnoticed.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(dir).relativeFilePath(it.next());
    // The iterator promises no order. The lists are compared element by element, so
    // INSTALLED_FILES must keep this same character order: 128x128 before 48x48, and
    // lumerio-render.1.gz before lumerio.1.gz, because '-' sorts before '.'.
    files.sort();
    return files;
}

// Sets the permissions of `dir` and everything in it: `writable` or read and enter only.
void set_writable(const QString& dir, bool writable) {
    const QFile::Permissions read = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions enter = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    const QFile::Permissions write = writable ? QFile::WriteOwner : QFile::Permissions();
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    // The iterator yields only what is inside `dir`, so `dir` is added by hand; otherwise new
    // files could still be created at its top level.
    QStringList paths{dir};
    while (it.hasNext()) paths << it.next();
    for (const QString& path : paths) {
        // A folder needs the execute bit to be entered, and a program keeps the one it has. With
        // `writable` false, bin/lumerio becomes 0555 and the menu entry 0444; with true, 0755 and
        // 0644.
        const bool program = QFileInfo(path).isDir() || QFileInfo(path).isExecutable();
        QFile::setPermissions(path, read | write | (program ? enter : QFile::Permissions()));
    }
}

// What `cmake --install` puts under its prefix.
const QStringList INSTALLED_FILES{
    "bin/lumerio",
    "bin/lumerio-render",
    "share/applications/lumerio.desktop",
    "share/doc/lumerio/changelog.gz",
    "share/doc/lumerio/copyright",
    "share/icons/hicolor/128x128/apps/lumerio.png",
    "share/icons/hicolor/256x256/apps/lumerio.png",
    "share/icons/hicolor/48x48/apps/lumerio.png",
    "share/icons/hicolor/64x64/apps/lumerio.png",
    "share/icons/hicolor/scalable/apps/lumerio.svg",
    "share/man/man1/lumerio-render.1.gz",
    "share/man/man1/lumerio.1.gz",
    "share/metainfo/bg.lumerio.lumerio.metainfo.xml",
};

// Every test installs into its own new prefix, so permissions changed by one cannot affect
// another. The build tree must already be built, since `cmake --install` only copies.
class installed : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(prefix.isValid());
        const Finished install =
            run(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", prefix.path()});
        ASSERT_EQ(install.exit_code, 0) << install.out.toStdString() << install.err.toStdString();
    }

    // Runs before `prefix` is destroyed, even after a failed assertion. Removing files needs write
    // permission on their folders, so a tree left read-only would stay behind in the temporary
    // folder.
    void TearDown() override { set_writable(prefix.path(), true); }

    QTemporaryDir prefix;
};

}  // namespace

TEST_F(installed, programs_menu_entry_and_icon_land_where_the_desktop_looks) {
    EXPECT_EQ(files_under(prefix.path()), INSTALLED_FILES);
    EXPECT_TRUE(QFileInfo(prefix.filePath("bin/lumerio")).isExecutable());
    EXPECT_TRUE(QFileInfo(prefix.filePath("bin/lumerio-render")).isExecutable());

    const QString entry = prefix.filePath("share/applications/lumerio.desktop");
    const Finished validate = run("desktop-file-validate", {entry});
    EXPECT_EQ(validate.exit_code, 0);
    // Silence is required as well, so a warning that leaves the exit code at 0 still fails the
    // test.
    EXPECT_EQ(validate.out + validate.err, "");

    QMap<QString, QString> keys;
    for (const QString& line : QString::fromUtf8(read_file(entry)).split('\n')) {
        // Splits at the first '=': for "Exec=lumerio" it is at 4, giving "Exec" and "lumerio".
        // Group headers and blank lines give -1 and are skipped.
        const qsizetype equals = line.indexOf('=');
        if (equals > 0) keys.insert(line.left(equals), line.mid(equals + 1));
    }
    EXPECT_EQ(keys.value("Name"), "Лумерио");
    EXPECT_EQ(keys.value("Exec"), "lumerio");
    EXPECT_EQ(keys.value("Icon"), "lumerio");
    EXPECT_TRUE(keys.value("Comment").contains("видеореклами"));
    EXPECT_EQ(keys.value("Categories"), "AudioVideo;Video;");

    // The icon is a drawing the desktop can scale to any size.
    QFile icon(prefix.filePath("share/icons/hicolor/scalable/apps/lumerio.svg"));
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&icon);
    ASSERT_TRUE(svg.readNextStartElement());
    EXPECT_EQ(svg.name(), QLatin1String("svg"));
    EXPECT_EQ(svg.attributes().value("viewBox"), QLatin1String("0 0 128 128"));
    while (!svg.atEnd()) svg.readNext();
    // The reader parses as it goes, so broken XML further down shows only once the whole file has
    // been read. An error also ends the loop above.
    EXPECT_FALSE(svg.hasError()) << svg.errorString().toStdString();
}

TEST_F(installed, the_program_keeps_its_videos_in_the_videos_folder_whoever_runs_it) {
    speech_standin::SpeechStandIn server;
    ASSERT_TRUE(server.start());
    QTemporaryDir home;
    // The desktop's list of the user's folders names a Bulgarian videos folder.
    ASSERT_TRUE(QDir().mkpath(home.filePath(".config")));
    {
        QFile list(home.filePath(".config/user-dirs.dirs"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("XDG_VIDEOS_DIR=\"$HOME/Видеоклипове\"\n");
    }
    const QString photo = home.filePath("снимка.jpg");
    test_support::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", photo});

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_CACHE_HOME");
    env.insert("LUMERIO_SPEECH_URL", server.url());
    const QDir videos(home.filePath("Видеоклипове/Лумерио"));
    // Whether the program's folder may be written, as an administrator may write every folder,
    // changes nothing.
    for (const bool writable : {false, true}) {
        SCOPED_TRACE(writable);
        set_writable(prefix.path(), writable);
        const Finished help = run(prefix.filePath("bin/lumerio-render"), {"--help"}, env);
        EXPECT_TRUE(help.out.contains(videos.filePath("video_<дата_час>.mp4")))
            << help.out.toStdString();
    }

    // A whole advert, made where the program could write beside itself.
    const Finished render =
        run(prefix.filePath("bin/lumerio-render"),
            {"--hook", "Кука", "--benefit", "Бързо", "--cta", "Купи", "--photo", photo}, env);
    ASSERT_EQ(render.exit_code, 0) << render.out.toStdString() << render.err.toStdString();
    const QStringList made = videos.entryList({"video_*.mp4"}, QDir::Files);
    ASSERT_EQ(made.size(), 1) << render.out.toStdString();
    EXPECT_TRUE(render.out.contains("Готово: " + videos.filePath(made.first())))
        << render.out.toStdString();
    EXPECT_EQ(probe_stream(videos.filePath(made.first()), "v", "width"), "1080");
    // Only the video: its job's folder went once it was done.
    EXPECT_EQ(videos.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), made);
    EXPECT_EQ(files_under(prefix.path()), INSTALLED_FILES);  // nothing written beside the program
    // The lines kept for the next advert are in the user's cache folder.
    EXPECT_EQ(QDir(home.filePath(".cache/Lumerio/lumerio/speech")).entryList(QDir::Files).size(),
              3);
}
