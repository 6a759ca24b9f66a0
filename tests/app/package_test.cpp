// The Debian package as a user gets it: what it holds and its control fields, the menu entry, the
// software centres' description and the manual pages checked by the tools that read them, lintian,
// and the programs it installs, run from a scratch root, telling their version and making an
// advert with the offline voice. CTest's fixture lumerio_package makes the package once first.
#include "core/format.h"
#include "support/standin_job.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Directory and version are macros, and the version is part of the file name. After a version
// change a package built earlier no longer matches, so SetUp stops at its existence check instead
// of testing the old one.
const QString PACKAGE = QString(PACKAGE_DIR) + "/lumerio_" + LUMERIO_VERSION + "_amd64.deb";

// The two streams are kept apart because some tests judge standard error alone: the manual pages
// must leave it empty, and a wrong option must put its exact message there.
struct Finished {
    int exit_code = -1;
    QString out;
    QString err;
};

// For failure messages: standard output comes first and standard error after it, not interleaved
// in the order the program wrote them.
std::string shown(const Finished& finished) { return (finished.out + finished.err).toStdString(); }

Finished run(const QString& program, const QStringList& args,
             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    // 600000 milliseconds are ten minutes, room for a whole advert to be rendered. The wait also
    // gathers both output pipes, so a program that prints a lot does not block on a full one.
    if (!process.waitForFinished(600000)) process.kill();
    // A crashed program has no meaningful exit code, so it is reported as -1, which matches
    // neither the 0 nor the 2 that the tests expect.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// The environment of a program run from the scratch root: UTF-8 text, a home of its own, no
// window system.
QProcessEnvironment environment(const QString& home) {
    // Starting from the test's own environment keeps PATH, by which man finds its helpers; the
    // lines below replace what would tie the result to this machine.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL outranks LANG and the other LC_ variables, so the tester's own locale cannot change
    // the encoding of the Cyrillic output that the tests compare.
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", home);
    // When set, this variable outranks the .config folder under HOME, so changing HOME alone could
    // still lead a program to the tester's own settings.
    env.remove("XDG_CONFIG_HOME");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// Unpacks the package anew for each test into a temporary root, so no test sees what another left
// behind and nothing is installed on the machine.
class package : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test's body from running, so the bodies may rely on
        // the package being there and unpacked.
        ASSERT_TRUE(QFileInfo::exists(PACKAGE)) << "made by the test package.build";
        ASSERT_TRUE(root.isValid());
        // The option -x unpacks the files alone: it needs no administrator, registers nothing with
        // dpkg and runs no maintainer scripts.
        const Finished extract = run("dpkg-deb", {"-x", PACKAGE, root.path()});
        ASSERT_EQ(extract.exit_code, 0) << shown(extract);
    }

    // Takes paths without a leading slash, such as "usr/bin/lumerio", because
    // QTemporaryDir::filePath refuses absolute ones and returns an empty string.
    QString installed(const QString& path) const { return root.filePath(path); }

    // A manual page rendered as man shows it, and what groff warned about it.
    Finished manual_page(const QString& name, const QString& home) const {
        QProcessEnvironment env = environment(home);
        // Fixes the width of the page, so that lines break at the same places whatever terminal
        // the tests run in.
        env.insert("MANWIDTH", "100");
        // With -l man reads the given file instead of searching the installed pages, so a copy of
        // the program already on the machine is not checked by mistake.
        return run(
            "man",
            {"--warnings", "-E", "UTF-8", "-l", installed("usr/share/man/man1/" + name + ".1.gz")},
            env);
    }

    QTemporaryDir root;
};

// The control file's fields by name.
QMap<QString, QString> control_fields(const QString& text) {
    QMap<QString, QString> fields;
    QString name;
    for (const QString& line : text.split('\n')) {
        // A line that starts with a space continues the field before it. It is joined with a line
        // break and loses that space: "Description: short" followed by " long" gives
        // "short\nlong".
        if (line.startsWith(' ') && !name.isEmpty()) {
            fields[name] += '\n' + line.mid(1);
        } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
            // The first colon alone splits the line, so a value with colons of its own stays
            // whole. An empty line has no colon and adds nothing.
            name = line.left(colon);
            fields[name] = line.mid(colon + 1).trimmed();
        }
    }
    return fields;
}

// The package names a relation field lists, without versions and alternatives' bars.
QStringList package_names(const QString& relations) {
    QStringList names;
    static const QRegularExpression separators("[,|]");
    // "libc6 (>= 2.36), a | b" is cut into three parts; trimming and keeping what stands before
    // the first space gives "libc6", "a" and "b".
    for (const QString& relation : relations.split(separators, Qt::SkipEmptyParts))
        names << relation.trimmed().section(' ', 0, 0);
    return names;
}

}  // namespace

// Reads the owners and permissions from the archive's listing and not from the unpacked files,
// because unpacking as an ordinary user does not keep root as the owner.
TEST_F(package, holds_the_programs_and_what_a_debian_program_carries) {
    const Finished contents = run("dpkg-deb", {"--contents", PACKAGE});
    ASSERT_EQ(contents.exit_code, 0) << shown(contents);
    QStringList files;
    for (const QString& line : contents.out.split('\n', Qt::SkipEmptyParts)) {
        // drwxr-xr-x root/root         0 2026-12-16 12:00 ./usr/bin/
        const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
        // Permissions, owner, size, date, time and path make six fields, so the path is number 5.
        // The fatal check protects the at() calls below from a shorter line.
        ASSERT_GE(fields.size(), 6) << line.toStdString();
        const QString path = fields.at(5);
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(fields.at(1), "root/root");
        // Folders have their permissions checked here but stay out of the list, which compares
        // files alone.
        if (path.endsWith('/')) {
            EXPECT_EQ(fields.at(0), "drwxr-xr-x");
            continue;
        }
        // Programs may be run by everyone and written by their owner; a file elsewhere that
        // carries an execute bit fails here.
        EXPECT_EQ(fields.at(0), path.startsWith("./usr/bin/") ? "-rwxr-xr-x" : "-rw-r--r--");
        files << path;
    }
    // Sorting makes the archive's own order irrelevant, but the expected names must stand in
    // sorted order too: "lumerio-render.1.gz" comes before "lumerio.1.gz" because '-' sorts before
    // '.'.
    files.sort();
    EXPECT_EQ(files, QStringList({
                         "./usr/bin/lumerio",
                         "./usr/bin/lumerio-render",
                         "./usr/share/applications/lumerio.desktop",
                         "./usr/share/doc/lumerio/changelog.gz",
                         "./usr/share/doc/lumerio/copyright",
                         "./usr/share/icons/hicolor/128x128/apps/lumerio.png",
                         "./usr/share/icons/hicolor/256x256/apps/lumerio.png",
                         "./usr/share/icons/hicolor/48x48/apps/lumerio.png",
                         "./usr/share/icons/hicolor/64x64/apps/lumerio.png",
                         "./usr/share/icons/hicolor/scalable/apps/lumerio.svg",
                         "./usr/share/man/man1/lumerio-render.1.gz",
                         "./usr/share/man/man1/lumerio.1.gz",
                         "./usr/share/metainfo/bg.lumerio.lumerio.metainfo.xml",
                     }));
    // Each icon is as large as the folder it is in says.
    for (const int size : {48, 64, 128, 256}) {
        const QImage icon(
            installed(QString("usr/share/icons/hicolor/%1x%1/apps/lumerio.png").arg(size)));
        // An icon that cannot be read gives a null image of size 0 × 0, so this check catches a
        // broken file as well as a wrong size.
        EXPECT_EQ(icon.size(), QSize(size, size));
        EXPECT_TRUE(icon.hasAlphaChannel());
    }
}

TEST_F(package, control_fields_name_the_version_and_what_runs_beside_the_programs) {
    // Without field names after the package, dpkg-deb prints the whole control file, which
    // control_fields then takes apart.
    const Finished control = run("dpkg-deb", {"--field", PACKAGE});
    ASSERT_EQ(control.exit_code, 0) << shown(control);
    const QMap<QString, QString> fields = control_fields(control.out);
    EXPECT_EQ(fields.value("Package"), "lumerio");
    EXPECT_EQ(fields.value("Version"), LUMERIO_VERSION);
    EXPECT_EQ(fields.value("Architecture"), "amd64");
    EXPECT_EQ(fields.value("Section"), "video");
    EXPECT_EQ(fields.value("Priority"), "optional");
    EXPECT_TRUE(fields.value("Maintainer").contains(QRegularExpression("^.+ <.+@.+>$")));
    // The line break at the end of the prefix shows that the summary ends there and that a longer
    // description follows, as control_fields joins continuation lines with '\n'.
    EXPECT_TRUE(fields.value("Description")
                    .startsWith("short video adverts from text and product photos\n"));

    // The libraries the programs link, as dpkg-shlibdeps found them, and what runs beside them.
    const QStringList depends = package_names(fields.value("Depends"));
    // Looks for the needed names one by one and lets others through, while Recommends below is
    // compared whole, in its order.
    for (const char* needed :
         {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6",
          "libqt6keychain1", "libespeak-ng1", "libfontconfig1", "ffmpeg", "fonts-liberation2",
          "fonts-dejavu-core", "fonts-symbola", "espeak-ng-data", "qt6-image-formats-plugins",
          "ca-certificates"})
        EXPECT_TRUE(depends.contains(needed))
            << needed << " in " << depends.join(", ").toStdString();
    EXPECT_EQ(package_names(fields.value("Recommends")),
              QStringList({"qt6-translations-l10n", "libsecret-1-0"}));
    // Versions as the libraries' own symbols files ask, e.g. "libqt6core6 (>= 6.4.0)".
    EXPECT_TRUE(fields.value("Depends").contains(QRegularExpression("libqt6core6 \\(>= 6\\.")))
        << fields.value("Depends").toStdString();
}

TEST_F(package, menu_entry_and_software_centre_description_pass_their_validators) {
    const Finished entry =
        run("desktop-file-validate", {installed("usr/share/applications/lumerio.desktop")});
    EXPECT_EQ(entry.exit_code, 0) << shown(entry);
    // The validator can print warnings or hints and still exit with 0, so its silence is checked
    // separately.
    EXPECT_EQ(entry.out + entry.err, "");

    const QString metainfo = installed("usr/share/metainfo/bg.lumerio.lumerio.metainfo.xml");
    // With --no-net the addresses in the description are not fetched, so the result does not
    // depend on a connection.
    const Finished validate = run("appstreamcli", {"validate", "--no-net", metainfo});
    EXPECT_EQ(validate.exit_code, 0) << shown(validate);
    const QString xml = QString::fromUtf8(test_support::read_file(metainfo));
    // Ties the description to the menu entry by its file name; renaming the desktop file means
    // changing this element too.
    EXPECT_TRUE(xml.contains("<launchable type=\"desktop-id\">lumerio.desktop</launchable>"));
    // A new version needs its own dated release element in the description, or this fails.
    EXPECT_TRUE(xml.contains(QString("<release version=\"") + LUMERIO_VERSION + "\" date=\""));
    for (const char* part : {"<description>", "<screenshots>", "<content_rating", "<releases>"})
        EXPECT_TRUE(xml.contains(part)) << part;
}

TEST_F(package, manual_pages_render_without_warnings_and_list_every_option_help_prints) {
    QTemporaryDir home;
    for (const QString program : {"lumerio", "lumerio-render"}) {
        SCOPED_TRACE(program.toStdString());
        const Finished page = manual_page(program, home.path());
        ASSERT_EQ(page.exit_code, 0) << shown(page);
        // Warnings arrive on standard error and need not change man's exit code, so the check
        // above does not cover them.
        EXPECT_EQ(page.err, "") << "groff's warnings";
        EXPECT_TRUE(page.out.contains(QString("Лумерио ") + LUMERIO_VERSION)) << "the version";
        // The line breaks around a heading make it count only when it stands alone and unindented,
        // not when the word occurs in running text.
        for (const char* section : {"\nИМЕ\n", "\nСИНТАКСИС\n", "\nОПИСАНИЕ\n", "\nОПЦИИ\n",
                                    "\nИЗХОДЕН КОД\n", "\nПРОМЕНЛИВИ НА СРЕДАТА\n", "\nФАЙЛОВЕ\n"})
            EXPECT_TRUE(page.out.contains(section)) << section;

        // Every option --help lists has its own entry under ОПЦИИ, and every variable its own
        // under ПРОМЕНЛИВИ НА СРЕДАТА.
        const Finished help =
            run(installed("usr/bin/" + program), {"--help"}, environment(home.path()));
        ASSERT_EQ(help.exit_code, 0) << shown(help);
        // Keeps the text after the first heading up to the next one, so a mention elsewhere on the
        // page does not count as an entry. It relies on the order of the sections: if the closing
        // heading does not follow, the whole rest of the page stays in.
        const QString options = page.out.section("\nОПЦИИ\n", 1).section("\nИЗХОДЕН КОД\n", 0, 0);
        const QString variables =
            page.out.section("\nПРОМЕНЛИВИ НА СРЕДАТА\n", 1).section("\nФАЙЛОВЕ\n", 0, 0);
        static const QRegularExpression option_line("^  (--[a-z-]+)",
                                                    QRegularExpression::MultilineOption);
        static const QRegularExpression variable_line("^  (LUMERIO_[A-Z_]+)$",
                                                      QRegularExpression::MultilineOption);
        int listed = 0;
        for (const QRegularExpressionMatch& option : option_line.globalMatch(help.out)) {
            ++listed;
            // An entry is indented by seven spaces, and its name must be followed by white space
            // or the line's end, so "--output" would not pass for "--out".
            EXPECT_TRUE(options.contains(QRegularExpression(
                "^       " + QRegularExpression::escape(option.captured(1)) + "(\\s|$)",
                QRegularExpression::MultilineOption)))
                << option.captured(1).toStdString() << " has no entry under ОПЦИИ";
        }
        // Had the pattern matched nothing in the help, the loop would have passed without checking
        // anything. The programs differ in their options, so this is a lower bound.
        EXPECT_GE(listed, 2);
        int variables_listed = 0;
        for (const QRegularExpressionMatch& variable : variable_line.globalMatch(help.out)) {
            ++variables_listed;
            EXPECT_TRUE(variables.contains("       " + variable.captured(1) + "\n"))
                << variable.captured(1).toStdString() << " has no entry";
        }
        // The same four variables' worth of lines is expected from both programs; a variable added
        // to or dropped from the help changes this number.
        EXPECT_EQ(variables_listed, 4);

        // Every format the program makes is named with its frame by --help and by the page, so
        // that neither tells of one format where there are more. The page's lines are filled by
        // man, so its spaces are compared as one.
        const QString page_text = page.out.simplified();
        // The formats come from the program's own table, so one added there fails here until both
        // the help and the page name its frame.
        for (const ad_pipeline::Format& format : ad_pipeline::FORMATS()) {
            const QString frame =
                QString("%1 × %2").arg(format.frame.width()).arg(format.frame.height());
            // The help is compared as printed, so a frame such as "1080 × 1920" must stand there
            // on one line with single spaces; the page may break it.
            EXPECT_TRUE(help.out.contains(frame))
                << format.name.toStdString() << ": --help does not name " << frame.toStdString();
            EXPECT_TRUE(page_text.contains(frame))
                << format.name.toStdString() << ": the page does not name " << frame.toStdString();
        }
    }
}

TEST_F(package, lintian_finds_no_errors) {
    // Warnings leave the exit code at 0 because the run fails on errors alone. The lifted display
    // limit makes lintian print repeated tags in full, which the failure message then shows.
    const Finished lintian =
        run("lintian", {"--fail-on", "error", "--no-tag-display-limit", PACKAGE});
    EXPECT_EQ(lintian.exit_code, 0) << shown(lintian);
    EXPECT_FALSE(
        lintian.out.contains(QRegularExpression("^E: ", QRegularExpression::MultilineOption)))
        << lintian.out.toStdString();
}

TEST_F(package,
       the_installed_programs_tell_their_version_and_make_an_advert_with_the_offline_voice) {
    QTemporaryDir home;
    const QProcessEnvironment env = environment(home.path());
    for (const QString program : {"lumerio", "lumerio-render"}) {
        const Finished version = run(installed("usr/bin/" + program), {"--version"}, env);
        EXPECT_EQ(version.exit_code, 0) << shown(version);
        // The first line must match exactly, while the licence may stand anywhere in the output.
        EXPECT_EQ(version.out.section('\n', 0, 0), program + " " + LUMERIO_VERSION);
        EXPECT_TRUE(version.out.contains("GPL-3.0-or-later"));
    }
    const Finished wrong = run(installed("usr/bin/lumerio"), {"--bogus"}, env);
    // A wrong argument has its own exit code, 2, which tells it from a crash, reported as -1.
    EXPECT_EQ(wrong.exit_code, 2) << shown(wrong);
    EXPECT_EQ(wrong.err, "Грешка в аргументите: --bogus\nВиж lumerio --help.\n");

    const QString photo = home.filePath("снимка.jpg");
    standin_job::make_photo(photo, {640, 480});
    const QString video = home.filePath("реклама.mp4");
    const Finished render =
        run(installed("usr/bin/lumerio-render"),
            {"--hook", "Нова кафе машина!", "--benefit", "Прави еспресо за 20 секунди", "--cta",
             "Поръчай днес", "--link", "0888 123 456", "--photo", photo, "--voice", "espeak-ng:bg",
             "--out", video},
            env);
    // Stops here with the program's output when rendering fails, before the video that would then
    // be missing is examined.
    ASSERT_EQ(render.exit_code, 0) << shown(render);
    standin_job::expect_advert(video);
}
