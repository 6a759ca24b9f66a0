// Folders and file names a user can have: odd characters, paths near the system's limits, and
// places where something stands in the way.
#include "render/render.h"
#include "support/standin_job.h"
#include "support/test_support.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace ad_pipeline;
using namespace standin_job;
using test_support::CoutCapture;
using test_support::read_file;

namespace {

// `stem` repeated and cut to at most `bytes` bytes of UTF-8, never inside a character.
QString name_of_bytes(const QString& stem, const QString& suffix, int bytes) {
    QString name;
    while ((name + stem + suffix).toUtf8().size() <= bytes) name += stem;
    for (const QChar c : stem)
        if ((name + c + suffix).toUtf8().size() <= bytes) name += c;
    return name + suffix;
}

}  // namespace

class hostile_paths : public StandInJob {
protected:
    bool render(const QString& photo, const QString& out, bool publish = false,
                int max_encodes = default_max_encodes()) {
        RenderOptions options = job_options();
        options.max_encodes = max_encodes;
        options.publish_ready = publish;
        return render_ad({.hook = "Кука",
                          .bullets = {"Полза"},
                          .cta = "Купи",
                          .images = {photo},
                          .voice = VOICE},
                         out, options);
    }
};

TEST_F(hostile_paths, odd_characters_and_paths_near_the_limits_make_an_advert) {
    // A program folder of 255-byte names with quotes, "$", spaces and leading dashes, deep enough
    // that the output path comes within 60 bytes of PATH_MAX (4096 with its terminating zero).
    const QString odd = "-папка 'с' \"кавички\" $HOME `id` & ; ";
    QString program = base.path();
    while (program.toUtf8().size() < 3780 - 256) program += '/' + name_of_bytes(odd, "", 255);
    program += '/' + name_of_bytes(odd, "", 3780 - static_cast<int>(program.toUtf8().size()) - 1);
    ASSERT_EQ(program.toUtf8().size(), 3780);
    ASSERT_TRUE(QDir().mkpath(program));
    init_settings(program);

    const QString photo = program + '/' + name_of_bytes("-снимка $1 'а' \"б\" ", ".jpg", 255);
    const QString out = program + '/' + name_of_bytes("-реклама $PATH 'в' \"г\" ", ".mp4", 255);
    ASSERT_GT(out.toUtf8().size(), 4030);
    make_photo(base.filePath("снимка.jpg"));
    ASSERT_TRUE(QFile::copy(base.filePath("снимка.jpg"), photo));

    CoutCapture log;
    ASSERT_TRUE(render(photo, out, true)) << log.text().toStdString();
    expect_advert(out);
    const QString copy = QDir(PUBLISH_READY_DIR()).filePath(QFileInfo(out).fileName());
    EXPECT_EQ(read_file(copy), read_file(out));
    // Nothing was written beside the job folder's parents under a shortened name.
    EXPECT_EQ(QDir(program).entryList(QDir::Files),
              (QStringList{QFileInfo(out).fileName(), QFileInfo(photo).fileName()}));
}

TEST_F(hostile_paths, something_in_the_way_stops_the_job_and_keeps_what_was_made) {
    struct Case {
        const char* what;
        QString in_the_way;  // under the base folder; a folder when it ends in "/"
        QString out;         // under the base folder
        QString error;       // the start of the exception's text, or empty for a false result
        QStringList kept;    // in the job folder afterwards
    };
    const QString job = "output/_work_" + KEY + '/';
    const QStringList voice{"concat_list.txt", "gap_0.wav", "gap_1.wav",     "seg_0.wav",
                            "seg_0_raw.mp3",   "seg_1.wav", "seg_1_raw.mp3", "seg_2.wav",
                            "seg_2_raw.mp3",   "voice.wav"};
    const QStringList picture{"base.mp4", "comp_0.png", "concat_video.txt", "slide_0.mp4"};
    const QStringList all = QStringList(voice) << picture << "captions.ass"
                                               << "final.mp4";
    const std::vector<Case> cases{
        {"a file named output", "output", "реклама.mp4", "не може да се създаде папка", {}},
        {"a file in the job folder's place",
         job.chopped(1),
         "реклама.mp4",
         "не може да се създаде папка",
         {}},
        {"a folder in the first speech file's place",
         job + "seg_0_raw.mp3/",
         "реклама.mp4",
         "",
         {"seg_0_raw.mp3"}},
        {"a folder in the join list's place", job + "concat_list.txt/", "реклама.mp4",
         "не може да се запише", QStringList(voice).mid(1, 8) << "concat_list.txt"},
        {"a folder in the caption script's place", job + "captions.ass/", "реклама.mp4",
         "не може да се запише", QStringList(voice) << picture << "captions.ass"},
        {"a file where the output folder should be", "готови", "готови/реклама.mp4",
         "не може да се създаде папка", all},
        {"a folder at the output path", "реклама.mp4/", "реклама.mp4", "не може да се премести",
         all},
    };
    make_photo(base.filePath("снимка.jpg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(base.filePath("output")).removeRecursively();
        QFile::remove(base.filePath("output"));
        const QString blocker = base.filePath(c.in_the_way);
        if (blocker.endsWith('/'))
            ASSERT_TRUE(QDir().mkpath(blocker));
        else
            test_support::write_bytes(blocker, "in the way");
        CoutCapture log;
        try {
            // One step after another, so that what was made before the obstacle is exact.
            EXPECT_FALSE(render(base.filePath("снимка.jpg"), base.filePath(c.out), false, 1));
            EXPECT_EQ(c.error, "");
        } catch (const std::runtime_error& error) {
            EXPECT_FALSE(c.error.isEmpty()) << error.what();
            EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(c.error)) << error.what();
        }
        QStringList kept = c.kept;
        kept.sort();
        EXPECT_EQ(job_files(), kept) << log.text().toStdString();
        if (blocker.endsWith('/'))
            ASSERT_TRUE(QDir(blocker).removeRecursively());
        else
            ASSERT_TRUE(QFile::remove(blocker));
    }
}

TEST_F(hostile_paths, a_read_only_output_file_held_open_is_replaced_whole) {
    const QString out = base.filePath("реклама.mp4");
    test_support::write_bytes(out, "an earlier video");
    ASSERT_TRUE(QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    QFile reader(out);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    make_photo(base.filePath("снимка.jpg"));

    CoutCapture log;
    ASSERT_TRUE(render(base.filePath("снимка.jpg"), out)) << log.text().toStdString();
    expect_advert(out);
    // The rename swapped the name over: the reader still holds the earlier file, unchanged.
    EXPECT_EQ(reader.readAll(), QByteArray("an earlier video"));
    EXPECT_TRUE(QFileInfo(out).permission(QFileDevice::WriteOwner));
}
