// What jobs keep for the next: the keys of spoken lines, entries written whole and read only whole,
// the cache's size, and whole jobs against the stand-in voice that take what earlier jobs made.
#include "util/cache.h"

#include "core/format.h"
#include "render/render.h"
#include "speech/azure_speech.h"
#include "speech/edge_speech.h"
#include "speech/espeak_speech.h"
#include "speech/speech_cache.h"
#include "support/standin_job.h"
#include "support/test_support.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace ad_pipeline;
using standin_job::KEY;
using standin_job::VOICE;
using test_support::CoutCapture;
using test_support::read_file;

namespace {

const QString BORISLAV = QStringLiteral("bg-BG-BorislavNeural");
const QString OFFLINE = QString::fromLatin1(OFFLINE_VOICE);

// The entries' files on `shelf` of the cache in `folder`.
QStringList entries(const QString& folder, Shelf shelf) {
    // A shelf folder that does not exist lists as empty, so a shelf nothing was ever kept on
    // compares equal to QStringList(). Any plain file in the folder is listed, whether or not it
    // is an entry.
    QStringList paths;
    const QDir dir(shelf_folder(folder, shelf));
    for (const QString& name : dir.entryList(QDir::Files)) paths << dir.filePath(name);
    return paths;
}

// The file of the entry kept under `key`.
QString entry_of(const QString& folder, Shelf shelf, const QByteArray& key) {
    // The file's name is worked out here from the key alone, as the SHA-256 in hex, so this helper
    // has to change together with the cache's own naming.
    return QDir(shelf_folder(folder, shelf))
        .filePath(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex());
}

// Makes an entry look last used at `when`; the file's modification time is what the cache orders
// entries by. The entry must have been kept before, because opening with ReadWrite creates a file
// that is not there. An ASSERT here leaves this helper, not the test that called it.
void set_used(const QString& path, const QDateTime& when) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// The MD5 of the sound stream of `video`, as FFmpeg reads it without decoding.
QByteArray sound_md5(const QString& video) {
    // With "-c copy" the compressed packets themselves are hashed, so two equal sums mean the same
    // encoded bytes, not merely sound that is alike.
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
                 {"-v", "error", "-i", video, "-map", "0:a", "-c", "copy", "-f", "md5", "-"});
    ffmpeg.waitForFinished(-1);
    const QByteArray md5 = ffmpeg.readAllStandardOutput().trimmed();
    // A failed run prints nothing, and two empty results would compare equal; asking for the
    // prefix makes that case fail here.
    EXPECT_TRUE(md5.startsWith("MD5=")) << ffmpeg.readAllStandardError().toStdString();
    return md5;
}

}  // namespace

TEST(cache, a_line_key_changes_with_what_decides_the_sound_and_with_nothing_else) {
    EdgeSpeech edge({});
    EdgeSpeechOptions elsewhere;
    elsewhere.base_url = "ws://127.0.0.1:1/speech";
    EdgeSpeech edge_elsewhere(elsewhere);
    AzureSpeechOptions azure_options;
    azure_options.key = "5f3c9a1e7b2d4c6e8f0a1b2c3d4e5f60";
    azure_options.region = "westeurope";
    AzureSpeech azure(azure_options);
    azure_options.key = "0123456789abcdef0123456789abcdef";
    azure_options.region = "northeurope";
    AzureSpeech azure_other_key(azure_options);
    EspeakSpeech espeak;
    const QString text = "Кафе за 2 лв.";
    const QByteArray base = line_key(edge, text, VOICE);

    struct Case {
        const char* what;
        QByteArray key;
        bool same;
    };
    // `same` tells whether the key has to equal `base`. A false hit would play the wrong sound and
    // a false miss would cost a needless request, so both directions are listed.
    const Case cases[] = {
        {"the same line asked again", line_key(edge, text, VOICE), true},
        {"the same request: spaces around the text are never sent",
         line_key(edge, " " + text + "\n", VOICE), true},
        {"the service reached at another address", line_key(edge_elsewhere, text, VOICE), true},
        {"another voice", line_key(edge, text, BORISLAV), false},
        {"another text", line_key(edge, text + "!", VOICE), false},
        {"the key-based service", line_key(azure, text, VOICE), false},
        {"the offline voice", line_key(espeak, text, OFFLINE), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.key == base, c.same);
    }
    // Neither the time of the request nor the key-based service's key and region enter a key.
    QThread::sleep(1);
    // A full second has gone by, so a request stamped with the time, even in whole seconds, would
    // give another key here if the stamp were part of it.
    EXPECT_EQ(line_key(edge, text, VOICE), base);
    EXPECT_EQ(line_key(azure_other_key, text, VOICE), line_key(azure, text, VOICE));
    // What the request carries is the key: the pace of the speech travels in the prosody element,
    // and the offline voice's key names eSpeak NG's version.
    EXPECT_TRUE(base.contains("<prosody pitch='+0Hz' rate='+0%' volume='+0%'>"));
    // The audio format asked for is part of the key, so asking for another one would not bring
    // back sound kept in this one.
    EXPECT_TRUE(base.contains("audio-24khz-48kbitrate-mono-mp3"));
    EXPECT_TRUE(QString::fromUtf8(line_key(espeak, text, OFFLINE))
                    .contains(QRegularExpression(
                        "^spoken line, key version 2\nespeak-ng\n\\d+:\\d+\\.\\d+")));
    // eSpeak NG is given the text as written out for it.
    EXPECT_EQ(line_key(espeak, "Само 49,90 лв.", OFFLINE),
              line_key(espeak, "Само 49 лева и 90 стотинки.", OFFLINE));
}

TEST(cache, a_paced_offline_line_never_shares_the_key_of_another_text) {
    // Run together, the text and the rate of the first spell the text of the second.
    EspeakSpeech faster(30);  // 227 words a minute
    EspeakSpeech at_normal_pace;
    EXPECT_NE(line_key(faster, "Само 150", OFFLINE),
              line_key(at_normal_pace, "Само 150227", OFFLINE));
    // The same words at two paces are two sounds. With one shared key, a job at the faster pace
    // could be given the recording made at the normal one.
    EXPECT_NE(line_key(faster, "Само 150", OFFLINE), line_key(at_normal_pace, "Само 150", OFFLINE));
}

TEST(cache, a_kept_line_reads_back_as_the_same_bytes_and_words) {
    QTemporaryDir dir;
    EspeakSpeech espeak;
    QList<WordTiming> words;
    const QString audio = dir.filePath("ред.wav");
    ASSERT_EQ(espeak.synthesize("Нова кафе машина на 0888 123 456", OFFLINE, audio, words),
              std::nullopt);
    const KeptLine line{"wav", read_file(audio), words};
    // The key is made from a shorter text than the one spoken above. That does not matter here:
    // the cache files the payload under whatever key it is given, and the test asks with the same
    // one.
    const QByteArray key = line_key(espeak, "Нова кафе машина", OFFLINE);
    {
        // This cache is gone before the next one opens the same folder, so what is taken below
        // must have come from the disk and not from the first object's memory.
        JobCache cache({dir.filePath("кеш"), CACHE_MAX_BYTES}, [](const QString&) {});
        cache.keep(Shelf::Speech, key, line_payload(line));
    }
    JobCache cache({dir.filePath("кеш"), CACHE_MAX_BYTES}, [](const QString&) {});
    const std::optional<QByteArray> payload = cache.take(Shelf::Speech, key);
    ASSERT_TRUE(payload.has_value());
    // Two layers are undone in turn: take() gives back the payload from its entry, and
    // read_line_payload() splits that into suffix, sound and word timings. Either one answers with
    // an empty optional when it has nothing to give.
    const std::optional<KeptLine> back = read_line_payload(*payload);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->suffix, "wav");
    EXPECT_EQ(back->audio, line.audio);
    EXPECT_EQ(test_support::described(back->words), test_support::described(line.words));
    EXPECT_FALSE(cache.take(Shelf::Pictures, key).has_value()) << "each kind on its own shelf";
}

TEST(cache, only_a_whole_entry_is_taken_and_a_damaged_one_is_removed) {
    const QByteArray payload = QByteArray(3000, 'x') + "конец";
    const QByteArray whole = entry_file(payload);
    // The untouched entry must read back first. Without this, a reader that refused everything
    // would pass each of the damaged cases below.
    ASSERT_EQ(read_entry_file(whole), payload);
    QByteArray flipped = whole;
    // Turning over the lowest bit of the middle byte leaves the length as it was, so a check of
    // the size cannot notice it; the content itself has to be checked.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 1);
    QByteArray other_version = whole;
    // The replacement is as long as the original, so the version alone differs. If the header were
    // worded otherwise, nothing would be replaced and this case would fail on an entry that is
    // still whole.
    other_version.replace("entry 1\n", "entry 2\n");
    struct Case {
        const char* what;
        QByteArray file;
    };
    const Case cases[] = {
        {"cut by one byte", whole.chopped(1)},
        {"cut to its header", whole.first(30)},
        {"empty", {}},
        {"garbage of the same size", QByteArray(whole.size(), '\x5a')},
        {"one bit flipped", flipped},
        {"another version's", other_version},
    };
    QTemporaryDir dir;
    JobCache cache({dir.path(), CACHE_MAX_BYTES}, [](const QString&) {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(read_entry_file(c.file).has_value());
        // The round before ended with its damaged file removed, so the same key is kept afresh
        // each time and the shelf holds exactly one file again.
        cache.keep(Shelf::Pictures, "ключ", payload);
        const QStringList kept = entries(dir.path(), Shelf::Pictures);
        ASSERT_EQ(kept.size(), 1);
        // The file is overwritten behind the back of the open cache, so the take() that follows
        // must look at what is on the disk now.
        test_support::write_bytes(kept.first(), c.file);
        EXPECT_FALSE(cache.take(Shelf::Pictures, "ключ").has_value());
        EXPECT_FALSE(QFile::exists(kept.first())) << "a damaged entry is made again";
    }
}

TEST(cache, the_cache_keeps_to_its_size_and_the_entry_used_longest_ago_goes_first) {
    QTemporaryDir dir;
    const QByteArray payload(1000, 'x');
    // The limits below are counted in whole entry files, header included. Counting the 1000 bytes
    // of payload instead would leave room for fewer entries than the test expects. All the entries
    // carry the same payload and so have the same size.
    const qint64 entry_bytes = entry_file(payload).size();
    {
        // Room for ten, so that the four entries kept here are all still there when their times
        // are set.
        JobCache cache({dir.path(), 10 * entry_bytes}, [](const QString&) {});
        for (const QByteArray key : {"а", "б", "в"}) cache.keep(Shelf::Speech, key, payload);
        cache.keep(Shelf::Pictures, "г", payload);
    }
    // Used one after another long ago, "а" first.
    const QDateTime now = QDateTime::currentDateTime();
    // The times lie whole hours apart, so that a file system with coarse timestamps cannot make
    // two of them equal and leave the order open.
    set_used(entry_of(dir.path(), Shelf::Speech, "а"), now.addSecs(-4 * 3600));
    set_used(entry_of(dir.path(), Shelf::Speech, "б"), now.addSecs(-3 * 3600));
    set_used(entry_of(dir.path(), Shelf::Speech, "в"), now.addSecs(-2 * 3600));
    set_used(entry_of(dir.path(), Shelf::Pictures, "г"), now.addSecs(-1 * 3600));
    {
        // A job that uses "а" again and keeps "д" leaves five entries where three fit.
        JobCache cache({dir.path(), 3 * entry_bytes}, [](const QString&) {});
        // Four entries already exceed the limit of three, yet the oldest can still be taken:
        // opening a cache does not trim it. Taking "а" also renews its time, which moves it from
        // first in line to go to among the last.
        ASSERT_TRUE(cache.take(Shelf::Speech, "а").has_value());
        // From the longest unused, the order is now "б", "в", "г", then "а" and "д". Five entries
        // less the three that fit means two must go, "б" and "в". They lie on the speech shelf
        // although this one is kept among the pictures, as the limit covers both shelves together.
        cache.keep(Shelf::Pictures, "д", payload);
    }
    EXPECT_TRUE(QFile::exists(entry_of(dir.path(), Shelf::Speech, "а")));
    EXPECT_FALSE(QFile::exists(entry_of(dir.path(), Shelf::Speech, "б")));
    EXPECT_FALSE(QFile::exists(entry_of(dir.path(), Shelf::Speech, "в")));
    EXPECT_TRUE(QFile::exists(entry_of(dir.path(), Shelf::Pictures, "г")));
    EXPECT_TRUE(QFile::exists(entry_of(dir.path(), Shelf::Pictures, "д")));
    // A job that keeps nothing trims nothing; files that are not entries are never trimmed.
    test_support::write_bytes(dir.filePath("speech/бележка.txt"), QByteArray(5000, 'n'));
    {
        // With a limit of 0 any trimming would empty both shelves, so the files counted next show
        // that opening and closing the cache did none.
        JobCache cache({dir.path(), 0}, [](const QString&) {});
    }
    // The two are the entry of "а" and the note, since entries() counts any plain file in the
    // folder.
    EXPECT_EQ(entries(dir.path(), Shelf::Speech).size(), 2);
    // Called directly, the trim does not wait for something to be kept. The note's 5000 bytes are
    // far over the limit of 0 and still it stays, while the entries of both shelves go.
    trim_cache(dir.path(), 0);
    EXPECT_EQ(QDir(dir.filePath("speech")).entryList(QDir::Files), QStringList({"бележка.txt"}));
    EXPECT_EQ(entries(dir.path(), Shelf::Pictures), QStringList());
}

TEST(cache, a_cache_that_cannot_be_written_is_said_once_and_keeps_nothing) {
    QTemporaryDir dir;
    // A file where the cache's folder should be stops anybody, the system's administrator too.
    test_support::write_bytes(dir.filePath("кеш"), "in the way");
    // Declared before the cache, which holds a reference to it through the callback, so that it
    // outlives the cache and can take a message even while that is being destroyed.
    QStringList said;
    JobCache cache({dir.filePath("кеш/lumerio"), CACHE_MAX_BYTES},
                   [&said](const QString& line) { said << line; });
    for (const char* key : {"а", "б"}) cache.keep(Shelf::Speech, key, "payload");
    // Taking from a folder that cannot exist is an ordinary miss: it neither fails nor adds a
    // second message.
    EXPECT_FALSE(cache.take(Shelf::Speech, "а").has_value());
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said.first().startsWith("Внимание: в кеша «" + dir.filePath("кеш/lumerio") +
                                        "» не може да се записва ("))
        << said.first().toStdString();
    EXPECT_TRUE(said.first().endsWith("): нищо от тази реклама не се запазва за следващата."));
}

// Whole jobs whose cache is CACHE_DIR(), in the test's base folder.
class kept_jobs : public standin_job::StandInJob {
protected:
    void SetUp() override {
        StandInJob::SetUp();
        standin_job::make_photo(base.filePath("пейзаж.jpg"), {800, 600});
        standin_job::make_photo(base.filePath("портрет.png"), {600, 800}, "testsrc2");
        // The observer notes each tool's full command line, which is how the tests tell whether a
        // picture was made or taken. The lock allows it to be called from a thread other than the
        // test's.
        set_tool_observer([this](const ToolRun& run) {
            const std::lock_guard lock(m_mutex);
            m_tools << run.cmd.join(' ');
        });
    }
    void TearDown() override {
        // The observer holds `this`, so it is taken away before the fixture is destroyed; a later
        // tool run would otherwise write into a list that is gone.
        set_tool_observer({});
        StandInJob::TearDown();
    }

    // A cache folder is all that sets these options apart from job_options(), with which a job
    // neither takes nor keeps anything.
    static RenderOptions kept_options() {
        RenderOptions options = job_options();
        options.cache.folder = CACHE_DIR();
        return options;
    }

    // Renders the advert as job `key` into `out`; the job's output in `log`.
    bool render(const QString& key, const QStringList& bullets, const QString& out, QString& log,
                RenderOptions options = kept_options(), const QStringList& photos = {}) {
        {
            const std::lock_guard lock(m_mutex);
            // The commands and the server's counters are both cleared before each job, so
            // runs_with() and heard() speak of the last job alone. A test must check them before
            // it renders again.
            m_tools.clear();
        }
        server->reset_counters();
        // Each key gives the job a work folder of its own, which job_of() finds afterwards, so the
        // files of two jobs can be compared side by side.
        options.work_key = key;
        CoutCapture capture;
        const bool ok = render_ad(
            {.hook = "Кука",
             .bullets = bullets,
             .cta = "Купи сега",
             .images = photos.isEmpty() ? QStringList{base.filePath("пейзаж.jpg")} : photos,
             .voice = VOICE},
            out, options);
        // The log is handed over for a failed job too, as the tests of failures read the report
        // from it.
        log = capture.text();
        return ok;
    }

    // The texts come in the order the server recorded them, a refused one included. An empty list
    // means that no line was asked for.
    QStringList heard() const {
        QStringList texts;
        for (const speech_standin::Request& request : server->counters().requests)
            texts << request.text;
        return texts;
    }

    // How many runs of the last job hold `mark` in their arguments.
    int runs_with(const QString& mark) {
        // A command counts once however often `mark` occurs in it. The tests use "split=2" for the
        // making of a composite and "zoompan" for that of a slide clip.
        const std::lock_guard lock(m_mutex);
        return static_cast<int>(m_tools.filter(mark).size());
    }

    static QString job_of(const QString& key) { return QDir(WORK_ROOT()).filePath("_work_" + key); }

private:
    std::mutex m_mutex;
    QStringList m_tools;
};

TEST_F(kept_jobs, the_same_advert_again_asks_for_nothing_and_sounds_the_same) {
    QString log;
    const QString first = base.filePath("първа.mp4");
    ASSERT_TRUE(render(KEY, {"Първо", "Второ"}, first, log)) << log.toStdString();
    EXPECT_EQ(heard(), QStringList({"Кука", "Първо", "Второ", "Купи сега"}));
    EXPECT_EQ(runs_with("split=2"), 1);
    EXPECT_EQ(runs_with("zoompan"), 1);
    // A job that took nothing from the cache does not mention it; the line about kept lines
    // appears when there are some.
    EXPECT_FALSE(log.contains("кеша")) << log.toStdString();

    // Another job, in a folder of its own.
    const QString second = base.filePath("втора.mp4");
    ASSERT_TRUE(render(KEY + "_2", {"Първо", "Второ"}, second, log)) << log.toStdString();
    EXPECT_EQ(heard(), QStringList());
    // Not even a connection is opened when each line is kept, so such a job does not depend on the
    // service being reachable.
    EXPECT_EQ(server->counters().connections, 0);
    EXPECT_EQ(log.count("4 от 4 реплики са взети от кеша.\n"), 1) << log.toStdString();
    EXPECT_EQ(runs_with("split=2"), 0) << "composites kept";
    EXPECT_EQ(runs_with("zoompan"), 0) << "slides kept";
    standin_job::expect_advert(second);
    EXPECT_EQ(sound_md5(second), sound_md5(first));
    // The numbers count from 0: with a hook, two benefits and the call to action, seg_3 is the
    // last spoken line. The files are compared byte for byte, as a kept piece must stand in the
    // new job's folder exactly as it was made.
    for (const char* name : {"seg_0_raw.mp3", "seg_3_raw.mp3", "comp_0.png", "slide_0.mp4"})
        EXPECT_EQ(read_file(QDir(job_of(KEY + "_2")).filePath(name)),
                  read_file(QDir(job_of(KEY)).filePath(name)))
            << name;
}

TEST_F(kept_jobs, another_format_takes_the_spoken_lines_and_none_of_the_pictures) {
    const Format& feed = *find_format("feed");
    QString log;
    ASSERT_TRUE(render(KEY, {"Първо"}, base.filePath("стандартен.mp4"), log)) << log.toStdString();

    // The same advert and photo in 4:5: every line taken, the photo composed and zoomed anew.
    RenderOptions in_feed = kept_options();
    in_feed.format = feed;
    ASSERT_TRUE(render(KEY + "_2", {"Първо"}, base.filePath("лента.mp4"), log, in_feed))
        << log.toStdString();
    EXPECT_EQ(heard(), QStringList());
    EXPECT_TRUE(log.contains("3 от 3 реплики са взети от кеша.\n")) << log.toStdString();
    EXPECT_EQ(runs_with("split=2"), 1) << "a composite of its own";
    EXPECT_EQ(runs_with("zoompan"), 1) << "a slide clip of its own";
    const QString composite = QDir(job_of(KEY + "_2")).filePath("comp_0.png");
    EXPECT_EQ(test_support::probe_stream(composite, "v", "width"), "1080");
    EXPECT_EQ(test_support::probe_stream(composite, "v", "height"), "1350");
    standin_job::expect_advert(base.filePath("лента.mp4"), std::nullopt, feed.frame);
    // Two formats with one composite and one slide clip each make four. The second format's
    // pictures were added beside the first one's and did not replace them.
    EXPECT_EQ(entries(CACHE_DIR(), Shelf::Pictures).size(), 4) << "each format's two pictures";

    // Each format takes its own pictures again; one of the same frame, whose captions alone
    // differ, takes the standard one's.
    for (const char* name : {"feed", "standard", "vertical-safe"}) {
        SCOPED_TRACE(name);
        RenderOptions again = kept_options();
        again.format = *find_format(name);
        // "vertical-safe" has not been rendered before, so its hits must come from the standard
        // job's entries: what decides a picture's key is the frame, not the format's name.
        const QString key = KEY + "_" + name;
        ASSERT_TRUE(render(key, {"Първо"}, base.filePath(key + ".mp4"), log, again))
            << log.toStdString();
        EXPECT_EQ(heard(), QStringList());
        EXPECT_EQ(runs_with("split=2"), 0);
        EXPECT_EQ(runs_with("zoompan"), 0);
        // The feed's composite is compared with that of the second job, which made it; the other
        // two formats are compared with the first job's.
        EXPECT_EQ(read_file(QDir(job_of(key)).filePath("comp_0.png")),
                  read_file(QDir(job_of(again.format.name == "feed" ? KEY + "_2" : KEY))
                                .filePath("comp_0.png")));
        standin_job::expect_advert(base.filePath(key + ".mp4"), std::nullopt, again.format.frame);
    }
}

TEST_F(kept_jobs, a_changed_benefit_costs_one_request_and_a_changed_photo_one_composite) {
    speech_standin::Knobs knobs = server->knobs();
    // The two texts get different lengths on purpose. With equal ones the voice would last as long
    // as before, the slides would fit unchanged, and the two zoom runs expected below would not
    // happen.
    knobs.durations = {{"Второ", 0.6}, {"Друго второ", 0.9}};
    server->set_knobs(knobs);
    const QStringList photos{base.filePath("пейзаж.jpg"), base.filePath("портрет.png")};
    QString log;
    ASSERT_TRUE(
        render(KEY, {"Първо", "Второ"}, base.filePath("1.mp4"), log, kept_options(), photos))
        << log.toStdString();
    ASSERT_TRUE(render(KEY + "_2", {"Първо", "Друго второ"}, base.filePath("2.mp4"), log,
                       kept_options(), photos))
        << log.toStdString();
    EXPECT_EQ(heard(), QStringList({"Друго второ"}));
    EXPECT_TRUE(log.contains("3 от 4 реплики са взети от кеша.\n")) << log.toStdString();
    EXPECT_EQ(runs_with("split=2"), 0);
    // The voice's length changed, and with it every slide's.
    EXPECT_EQ(runs_with("zoompan"), 2);

    // A photo replaced under its own name is another photo.
    const QByteArray earlier = read_file(QDir(job_of(KEY)).filePath("comp_1.png"));
    // Path and dimensions stay the same and only the pattern differs, so a key made of the name
    // and size of the photo would wrongly bring back the old composite.
    standin_job::make_photo(base.filePath("портрет.png"), {600, 800}, "smptebars");
    ASSERT_TRUE(render(KEY + "_3", {"Първо", "Друго второ"}, base.filePath("3.mp4"), log,
                       kept_options(), photos))
        << log.toStdString();
    EXPECT_EQ(heard(), QStringList());
    EXPECT_EQ(runs_with("split=2"), 1);
    EXPECT_EQ(runs_with("zoompan"), 1) << "the other photo's slide is kept";
    EXPECT_NE(read_file(QDir(job_of(KEY + "_3")).filePath("comp_1.png")), earlier);
    EXPECT_EQ(read_file(QDir(job_of(KEY + "_3")).filePath("comp_0.png")),
              read_file(QDir(job_of(KEY)).filePath("comp_0.png")));
}

TEST_F(kept_jobs, a_job_again_after_the_service_failed_asks_only_from_the_failed_line_on) {
    speech_standin::Knobs knobs = server->knobs();
    // The refused text is the fourth of five lines, so the call to action after it is still
    // unspoken when the job stops.
    knobs.refused_texts = {"Трето"};
    server->set_knobs(knobs);
    QString log;
    const QStringList bullets{"Първо", "Второ", "Трето"};
    EXPECT_FALSE(render(KEY, bullets, base.filePath("1.mp4"), log));
    // Lines are numbered from 0 in the report: "Кука" is 0 and "Трето" is 3.
    EXPECT_TRUE(log.contains("] TTS провал на реплика 3.\n")) << log.toStdString();
    EXPECT_EQ(heard(), QStringList({"Кука", "Първо", "Второ", "Трето"}));
    // How far the pictures have come when the speech fails is not fixed, so the test looks at what
    // is there instead of expecting one outcome.
    QStringList composed;  // the composites the failed job made before it stopped
    if (QFile::exists(QDir(job_of(KEY)).filePath("comp_0.png"))) composed << "comp_0.png";

    knobs.refused_texts.clear();
    server->set_knobs(knobs);
    ASSERT_TRUE(render(KEY + "_2", bullets, base.filePath("2.mp4"), log)) << log.toStdString();
    // The three lines spoken before the failure were kept although their job failed, so a line
    // must be stored as it arrives and not at the job's end.
    EXPECT_EQ(heard(), QStringList({"Трето", "Купи сега"}));
    EXPECT_TRUE(log.contains("3 от 5 реплики са взети от кеша.\n")) << log.toStdString();
    // With the composite already made, 1 - 1 = 0 runs are expected; with none made, 1 - 0 = 1.
    EXPECT_EQ(runs_with("split=2"), 1 - composed.size()) << composed.join(' ').toStdString();
    standin_job::expect_advert(base.filePath("2.mp4"));
}

TEST_F(kept_jobs, damaged_entries_are_spoken_again_and_kept_whole) {
    QString log;
    ASSERT_TRUE(render(KEY, {"Първо"}, base.filePath("1.mp4"), log)) << log.toStdString();
    // One entry each for the hook, the benefit and the call to action. The files are named by
    // hash, so which line kept[0] or kept[1] belongs to is not known; the test therefore counts
    // the requests below and does not name their texts.
    QStringList kept = entries(CACHE_DIR(), Shelf::Speech);
    ASSERT_EQ(kept.size(), 3);
    // One cut short, one replaced by garbage.
    test_support::write_bytes(kept[0], read_file(kept[0]).chopped(100));
    test_support::write_bytes(kept[1], QByteArray(4000, '\x17'));
    ASSERT_TRUE(render(KEY + "_2", {"Първо"}, base.filePath("2.mp4"), log)) << log.toStdString();
    EXPECT_EQ(heard().size(), 2);
    EXPECT_TRUE(log.contains("1 от 3 реплики са взети от кеша.\n")) << log.toStdString();
    kept = entries(CACHE_DIR(), Shelf::Speech);
    EXPECT_EQ(kept.size(), 3);
    // The count alone would not show that the two damaged files were written anew, as a bad one
    // left in place would count too. Each file is therefore read as an entry.
    for (const QString& entry : kept + entries(CACHE_DIR(), Shelf::Pictures))
        EXPECT_TRUE(read_entry_file(read_file(entry)).has_value()) << entry.toStdString();
    EXPECT_EQ(sound_md5(base.filePath("2.mp4")), sound_md5(base.filePath("1.mp4")));
}

TEST_F(kept_jobs, a_cache_that_cannot_be_written_leaves_the_job_as_it_was_and_says_so_once) {
    test_support::write_bytes(base.filePath("кеш"), "a file in the cache's place");
    RenderOptions options = kept_options();
    options.cache.folder = base.filePath("кеш/lumerio");
    QString log;
    ASSERT_TRUE(render(KEY, {"Първо", "Второ"}, base.filePath("1.mp4"), log, options))
        << log.toStdString();
    // The job has four lines and its pictures to keep, and each attempt meets the same obstacle,
    // yet the message must come once for the whole job.
    EXPECT_EQ(log.count("не може да се записва"), 1) << log.toStdString();
    EXPECT_EQ(
        log.count("] Внимание: в кеша «" + options.cache.folder + "» не може да се записва ("), 1);
    standin_job::expect_advert(base.filePath("1.mp4"));
}

TEST_F(kept_jobs, a_single_pass_takes_the_kept_lines_and_keeps_no_pictures) {
    RenderOptions options = kept_options();
    options.single_pass = true;
    QString log;
    ASSERT_TRUE(render(KEY, {"Първо"}, base.filePath("1.mp4"), log, options)) << log.toStdString();
    ASSERT_TRUE(render(KEY + "_2", {"Първо"}, base.filePath("2.mp4"), log, options))
        << log.toStdString();
    EXPECT_EQ(heard(), QStringList());
    EXPECT_TRUE(log.contains("3 от 3 реплики са взети от кеша.\n")) << log.toStdString();
    // Two jobs have run by now, so neither the first nor the second left a picture behind.
    EXPECT_EQ(entries(CACHE_DIR(), Shelf::Pictures), QStringList());
    // The composites are made again; the voice track from the kept lines is the first one.
    EXPECT_EQ(runs_with("composites.rgb"), 2) << "made and read";
    EXPECT_EQ(read_file(QDir(job_of(KEY + "_2")).filePath("voice.wav")),
              read_file(QDir(job_of(KEY)).filePath("voice.wav")));
    standin_job::expect_advert(base.filePath("2.mp4"));
}

TEST_F(kept_jobs, without_a_cache_folder_nothing_is_taken_or_kept) {
    QString log;
    ASSERT_TRUE(render(KEY, {"Първо"}, base.filePath("1.mp4"), log)) << log.toStdString();
    // The cache is already filled with just these lines, so a job that looked into it without
    // being given the folder would be caught by the requests counted next.
    ASSERT_TRUE(render(KEY + "_2", {"Първо"}, base.filePath("2.mp4"), log, job_options()))
        << log.toStdString();
    EXPECT_EQ(heard(), QStringList({"Кука", "Първо", "Купи сега"}));
    EXPECT_EQ(runs_with("split=2"), 1);
    // No tool is run to ask for its version either, so a job without a cache does not pay for
    // that.
    EXPECT_EQ(runs_with("-version"), 0);
    EXPECT_EQ(entries(CACHE_DIR(), Shelf::Speech).size(), 3) << "the first job's only";
}
