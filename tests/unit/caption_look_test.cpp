#include "core/caption_look.h"

#include "steps/captions.h"
#include "support/test_support.h"
#include "util/settings.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ad_pipeline;
using test_support::read_file;
using test_support::ScopedBaseDir;

namespace {

// A caption shown whole and one lit word by word, as the driver plans them.
const CaptionEvent HOOK{.start = 0.0,
                        .end = 2.475,
                        .text = "Спрете да губите време!",
                        .font_size = FONT_SIZE,
                        .margin_v = 700};
const CaptionEvent CTA_BY_WORDS{.start = 5.45,
                                .end = 8.0,
                                .text = "Поръчай сега!\nwww.пример.bg",
                                .font_size = CTA_FONT_SIZE,
                                .margin_v = 260,
                                .words = {{"Поръчай ", 5.5}, {"сега!", 6.2}}};

// Every letter of the Bulgarian alphabet in both cases, "ѝ", the digits and the signs adverts use.
const QString BULGARIAN_TEST_LINE =
    "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЬЮЯ абвгдежзийклмнопрстуфхцчшщъьюя Ѝѝ 0123456789 „€“ –";

// The script's lines for `events` in `look`, on the standard frame.
QStringList script_lines(const CaptionLook& look, const QList<CaptionEvent>& events,
                         const QString& path) {
    build_ass(standard_format(), events, path, look);
    return QString::fromUtf8(read_file(path)).split(QRegularExpression("\r?\n"));
}

// What FFmpeg's libass says while it draws the script `ass` (in `dir`) on one frame.
QString libass_report(const QString& dir, const QString& ass) {
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(dir);
    ffmpeg.start(FFMPEG_BIN(), {"-hide_banner", "-loglevel", "verbose", "-f", "lavfi", "-i",
                                "color=c=0x406080:s=1080x1920:d=1", "-vf", caption_filter(ass),
                                "-frames:v", "1", "-f", "null", "-"});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0);
    return QString::fromUtf8(ffmpeg.readAllStandardError());
}

// The font files libass chose for the script's text.
QStringList chosen_faces(const QString& report) {
    QStringList files;
    const QRegularExpression chosen(R"(fontselect: \(.*\) -> (\S+), \d+,)");
    for (auto it = chosen.globalMatch(report); it.hasNext();) files << it.next().captured(1);
    return files;
}

// The code points fontconfig says the face `file` covers.
QList<QPair<uint, uint>> coverage(const QString& file) {
    QProcess query;
    query.start("fc-query", {"--format=%{charset}", file});
    EXPECT_TRUE(query.waitForFinished(30000));
    QList<QPair<uint, uint>> ranges;
    for (const QString& range : QString::fromUtf8(query.readAllStandardOutput()).split(' ')) {
        const QStringList ends = range.split('-');
        if (ends.first().isEmpty()) continue;
        ranges.append({ends.first().toUInt(nullptr, 16), ends.last().toUInt(nullptr, 16)});
    }
    return ranges;
}

}  // namespace

TEST(caption_looks, are_the_four_named_looks_with_classic_first) {
    QStringList labels;
    for (const CaptionLook& look : CAPTION_LOOKS()) labels << look.label;
    EXPECT_EQ(look_names(), QStringList({"classic", "bold", "box", "clean"}));
    EXPECT_EQ(labels, QStringList({"Класически", "Едър", "С фон", "Семпъл"}));
    EXPECT_EQ(default_look().name, "classic");
    EXPECT_EQ(find_look("box")->label, "С фон");
    EXPECT_EQ(find_look("Box"), nullptr);
    EXPECT_EQ(find_look(""), nullptr);
}

// Each look's style, and its captions shown whole and lit word by word.
TEST(caption_looks, write_their_style_and_captions_in_both_modes) {
    struct Case {
        const char* look;
        QString style;
        QString whole;
        QString by_words;
    };
    const QString pop = R"({\fad(120,120)\t(0,150,\fscx100\fscy100)\fscx70\fscy70\fs)";
    const QString hook = R"(Dialogue: 0,0:00:00.00,0:00:02.48,Cap,,0,0,700,,)";
    const QString cta = R"(Dialogue: 0,0:00:05.45,0:00:08.00,Cap,,0,0,260,,)";
    const QString words =
        R"({\1c&H0000FFFF&\2c&H00FFFFFF&}{\k5}{\k70}Поръчай {\k180}сега!{\1c&H00FFFFFF&}\Nwww.пример.bg)";
    const QList<Case> cases{
        {"classic",
         "Style: Cap,Arial Black,78,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,-1,0,0,0,100,100,"
         "0,0,1,9,0,2,60,60,180,1",
         hook + pop + "78}Спрете да губите време!", cta + pop + "60}" + words},
        {"bold",
         "Style: Cap,Open Sans Extrabold,90,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,"
         "100,100,0,0,1,12,0,2,60,60,180,1",
         hook + pop + "90}Спрете да губите време!", cta + pop + "69}" + words},
        {"box",
         "Style: Cap,Open Sans,70,&H00FFFFFF,&H000000FF,&H66000000,&H66000000,-1,0,0,0,100,100,0,"
         "0,3,18,0,2,60,60,180,1",
         hook + pop + "70}Спрете да губите време!", cta + pop + "54}" + words},
        {"clean",
         "Style: Cap,Open Sans,66,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,"
         "0,1,0,3,2,60,60,180,1",
         hook + R"({\fad(120,120)\fs66}Спрете да губите време!)",
         cta + R"({\fad(120,120)\fs51})" + words},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.look);
        const QStringList lines =
            script_lines(*find_look(c.look), {HOOK, CTA_BY_WORDS}, dir.filePath("captions.ass"));
        EXPECT_EQ(lines.filter(QRegularExpression("^Style: ")), QStringList{c.style});
        EXPECT_EQ(lines.filter(QRegularExpression("^Dialogue: ")),
                  QStringList({c.whole, c.by_words}));
    }
}

TEST(caption_looks, classic_is_the_script_written_without_a_look) {
    QTemporaryDir dir;
    build_ass(standard_format(), {HOOK, CTA_BY_WORDS}, dir.filePath("plain.ass"));
    build_ass(standard_format(), {HOOK, CTA_BY_WORDS}, dir.filePath("classic.ass"),
              *find_look("classic"));
    EXPECT_EQ(read_file(dir.filePath("classic.ass")), read_file(dir.filePath("plain.ass")));
}

// Every look draws the whole Bulgarian test line, shown whole and lit word by word, in one face
// with no glyph taken from a fallback; each new look in its own face from the fonts it names, which
// fontconfig says covers every character of the line.
TEST(caption_looks, draw_every_bulgarian_letter_in_their_own_face) {
    QTemporaryDir dir;
    for (const CaptionLook& look : CAPTION_LOOKS()) {
        for (const bool by_words : {false, true}) {
            SCOPED_TRACE((look.name + (by_words ? " words" : " line")).toStdString());
            CaptionEvent event{.start = 0.0,
                               .end = 5.0,
                               .text = BULGARIAN_TEST_LINE,
                               .font_size = FONT_SIZE,
                               .margin_v = 700};
            if (by_words)
                for (const QString& word : BULGARIAN_TEST_LINE.split(' '))
                    event.words.append({word + ' ', 0.1 * event.words.size()});
            build_ass(standard_format(), {event}, dir.filePath("captions.ass"), look);
            const QString report = libass_report(dir.path(), "captions.ass");
            EXPECT_FALSE(report.contains(QRegularExpression("Glyph 0x[0-9A-F]+ not found")))
                << report.toStdString();
            const QStringList faces = chosen_faces(report);
            ASSERT_EQ(faces.size(), 1) << report.toStdString();
            if (look.name == "classic") continue;  // its face is replaced on Linux, as always
            EXPECT_TRUE(faces.first().contains("/open-sans/")) << faces.first().toStdString();
            const QList<QPair<uint, uint>> covered = coverage(faces.first());
            for (const char32_t c : BULGARIAN_TEST_LINE.toStdU32String()) {
                EXPECT_TRUE(std::any_of(
                    covered.begin(), covered.end(),
                    [c](const auto& range) { return c >= range.first && c <= range.second; }))
                    << std::hex << static_cast<uint>(c);
            }
        }
    }
}

// A fonts folder beside the program reaches libass, however its path is spelt; without one the
// filter is today's.
TEST(caption_looks, the_fonts_folder_beside_the_program_goes_to_libass) {
    QTemporaryDir base;
    const QString odd = base.filePath("шрифтове: [нов], 'а';б");
    ASSERT_TRUE(QDir().mkpath(odd));
    {
        const ScopedBaseDir scoped(odd);
        EXPECT_EQ(caption_filter("/job/captions.ass"), "ass=captions.ass");
        ASSERT_TRUE(QDir().mkpath(odd + "/fonts"));
        EXPECT_EQ(FONTS_DIR(), odd + "/fonts");
        EXPECT_EQ(caption_filter("/job/captions.ass"),
                  "ass=captions.ass:fontsdir=" + base.path() +
                      R"(/шрифтове\\: \[нов\]\, \\\'а\\\'\;б/fonts)");
        // libass reads the folder's faces.
        ASSERT_TRUE(QFile::copy("/usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf",
                                odd + "/fonts/CaptionFace.ttf"));
        build_ass(standard_format(), {HOOK}, base.filePath("captions.ass"), *find_look("box"));
        const QString report = libass_report(base.path(), "captions.ass");
        EXPECT_TRUE(report.contains("CaptionFace.ttf")) << report.toStdString();
    }
}
