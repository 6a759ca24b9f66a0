/*
 * Checks the text of caption scripts at two levels. Time formatting, escaping and single Dialogue
 * lines are compared as strings straight from fmt_ts, esc_ass and dialogue_line, while whole
 * scripts go through build_ass into a temporary folder and are read back. Files read back are
 * compared with golden files, with header lines or with the Dialogue lines filtered out of them.
 * Line ends differ by platform, so the file comparisons go through LINE_END, and golden() brings
 * the stored text to the same form first.
 */
#include "steps/captions.h"

#include "support/test_support.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

using namespace ad_pipeline;
using test_support::read_file;

namespace {

#ifdef _WIN32
// Must be the exact bytes build_ass ends a line with here, since scripts are split, counted and
// compared by them.
const QByteArray LINE_END = "\r\n";
#else
const QByteArray LINE_END = "\n";
#endif

// The golden file is kept with plain line feeds; the engine writes the platform's line ends.
QByteArray golden(const QString& name) {
    // Pairs are reduced to plain feeds before the platform's ends go in. If a checkout had already
    // turned the golden file's feeds into "\r\n", the second replacement alone would make "\r\r\n"
    // of them on Windows.
    QByteArray text = read_file(QStringLiteral(TEST_DATADIR "/") + name);
    return text.replace("\r\n", "\n").replace("\n", LINE_END);
}

// The block that opens a caption of size 78 when no look is given: a fade of 120 ms in and out,
// and a growth from 70% to full scale over the first 150 ms. The \fscx70\fscy70 after \t set the
// scale the growth starts from.
const char* const TAG78 = R"({\fad(120,120)\t(0,150,\fscx100\fscy100)\fscx70\fscy70\fs78})";

// The Dialogue lines of the script written for `events`.
QStringList dialogue_lines(const QList<CaptionEvent>& events) {
    // The folder goes away when the function returns, so the script has to be read before that;
    // the returned strings are copies.
    QTemporaryDir dir;
    const QString path = dir.filePath("captions.ass");
    build_ass(standard_format(), events, path);
    // Splitting at the full platform line end leaves no "\r" on the lines, which would otherwise
    // spoil exact comparisons on Windows.
    const QStringList lines =
        QString::fromUtf8(read_file(path)).split(QString::fromLatin1(LINE_END));
    return lines.filter(QRegularExpression("^Dialogue: "));
}

}  // namespace

TEST(captions, times_are_hours_minutes_and_rounded_seconds) {
    struct Case {
        double t;
        const char* text;
    };
    const Case cases[] = {
        {.t = 0.0, .text = "0:00:00.00"},
        {.t = 3600 + 1800, .text = "1:30:00.00"},
        {.t = 61.5, .text = "0:01:01.50"},
        {.t = 36000 + 754.25, .text = "10:12:34.25"},
        // Seconds round on their own and never carry into the minutes.
        {.t = 59.996, .text = "0:00:60.00"},
        {.t = 3599.996, .text = "0:59:60.00"},
        {.t = 59.994, .text = "0:00:59.99"},
        // The exact binary value is rounded: 1.235 lies just above, 2.675 and 1.005 just below.
        {.t = 1.235, .text = "0:00:01.24"},
        {.t = 2.675, .text = "0:00:02.67"},
        {.t = 1.005, .text = "0:00:01.00"},
        {.t = 0.005, .text = "0:00:00.01"},
        {.t = 0.004, .text = "0:00:00.00"},
        // An exact tie goes to the even hundredth, as printf does.
        {.t = 2.125, .text = "0:00:02.12"},
        {.t = 2.375, .text = "0:00:02.38"},
        // The end of a first caption whose speech could not be measured; no negative timestamp.
        {.t = -0.125, .text = "0:00:00.00"},
        {.t = -0.0, .text = "0:00:00.00"},
        {.t = std::numeric_limits<double>::quiet_NaN(), .text = "0:00:00.00"},
    };
    for (const Case& c : cases) {
        // Adds the input to a failure message, as the cases share one assertion.
        SCOPED_TRACE(c.t);
        EXPECT_EQ(fmt_ts(c.t), QString::fromLatin1(c.text));
    }
}

// A brace gains a backslash, and a typed backslash gains a word joiner, so that typed \N, \n or \h
// is not taken for an ASS escape. The backslash added before a brace must not gain a joiner
// itself: "\{" becomes backslash, joiner, backslash, brace. Escaping the braces first and the
// backslashes in a second pass would break this.
TEST(captions, escaping_keeps_braces_and_backslashes_as_typed) {
    // "\u2060" is the word joiner after each backslash.
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {
        {.text = "Без промяна", .escaped = "Без промяна"},
        {.text = "{\\b1}удебелено{\\b0}", .escaped = "\\{\\\u2060b1\\}удебелено\\{\\\u2060b0\\}"},
        {.text = "a\\b", .escaped = "a\\\u2060b"},
        {.text = "\\\\", .escaped = "\\\u2060\\\u2060"},
        {.text = "}{", .escaped = "\\}\\{"},
        {.text = "цена {50%} \\N \\n \\h край",
         .escaped = "цена \\{50%\\} \\\u2060N \\\u2060n \\\u2060h край"},
        {.text = "\\{", .escaped = "\\\u2060\\{"},
        {.text = "", .escaped = ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(esc_ass(QString::fromUtf8(c.text)), QString::fromUtf8(c.escaped));
    }
}

TEST(captions, whole_script_matches_golden_file) {
    QTemporaryDir dir;
    // Cyrillic letters, spaces and quotes in the name show that the path is used as given.
    const QString path = dir.filePath("надписи на \"реклама\" 1.ass");
    // Between them the captions cover a whole line, braces with a lone backslash, and a two-line
    // call with its own size.
    const QList<CaptionEvent> events{
        {.start = 0.0,
         .end = 2.475,
         .text = "Спрете да губите време!",
         .font_size = FONT_SIZE,
         .margin_v = 700},
        {.start = 2.825,
         .end = 5.1,
         .text = "Доставка за 24 ч. {безплатно} \\ всеки ден",
         .font_size = FONT_SIZE,
         .margin_v = 200},
        {.start = 5.45,
         .end = 8.0,
         .text = "Поръчай сега!\nwww.пример.bg",
         .font_size = CTA_FONT_SIZE,
         .margin_v = 260},
    };
    build_ass(standard_format(), events, path);
    const QByteArray written = read_file(path);
    // A byte order mark would also fail the comparison below, but there it would be invisible in
    // the printed text.
    EXPECT_FALSE(written.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(written.toStdString(), golden("captions_golden.ass").toStdString());
}

// In the first two captions the words joined together give the text exactly, spaces and unescaped
// braces included. In the last one they cover only the first line; the address after the break has
// no timed words. Its syllables run from 5.45 to 5.5, 5.5 to 6.2 and 6.2 to 8.0, which makes 5, 70
// and 180 centiseconds.
TEST(captions, a_script_lit_word_by_word_matches_its_golden_file) {
    QTemporaryDir dir;
    const QString path = dir.filePath("captions.ass");
    // The words timed as the voice spoke them; the benefit's first word before its caption shows.
    const QList<CaptionEvent> events{
        {.start = 0.08,
         .end = 2.475,
         .text = "Спрете да губите време!",
         .font_size = FONT_SIZE,
         .margin_v = 700,
         .words = {{"Спрете ", 0.1}, {"да ", 0.55}, {"губите ", 0.8}, {"време!", 1.4}}},
        {.start = 2.825,
         .end = 5.1,
         .text = "Доставка {безплатно} \\ всеки ден",
         .font_size = FONT_SIZE,
         .margin_v = 200,
         .words = {{"Доставка ", 2.8}, {"{безплатно} \\ ", 3.3}, {"всеки ", 4.0}, {"ден", 4.6}}},
        {.start = 5.45,
         .end = 8.0,
         .text = "Поръчай сега!\nwww.пример.bg",
         .font_size = CTA_FONT_SIZE,
         .margin_v = 260,
         .words = {{"Поръчай ", 5.5}, {"сега!", 6.2}}},
    };
    build_ass(standard_format(), events, path);
    EXPECT_EQ(read_file(path).toStdString(), golden("captions_words_golden.ass").toStdString());
}

// Syllables are differences between times already rounded as they are written, so rounding errors
// cannot pile up. For 1.005 to 2.375 with words at 1.235 and 2.125, the written points are 100,
// 124, 212 and 238, giving 24, 88 and 26, which add up to 138. Word times are also held between
// the caption's start and end and never run backwards.
TEST(captions, karaoke_adds_up_to_the_written_length_of_each_caption) {
    // The written times, read back: h:mm:ss.cc in centiseconds.
    const auto written_cs = [](const QString& time) {
        // Dropping the point turns the seconds into whole centiseconds without floating point, and
        // a minute is 6000 of them: "1:01:05.50" gives 61 * 6000 + 550 = 366550. Seconds of
        // "60.00" simply count as 6000.
        const QStringList parts = time.split(':');
        return (parts[0].toLongLong() * 60 + parts[1].toLongLong()) * 6000 +
               QString(parts[2]).remove('.').toLongLong();
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double start;
        double end;
        QList<double> word_starts;
        QList<int> syllables;  // the \k values in order
    };
    // With words at 1.5, 1.2 and 1.8 in a caption from 1.0, the second is held back to 1.5. The
    // first therefore lasts 0, the second runs the 30 up to 1.8, and the 50 in front is the wait
    // before any word lights. A NaN time counts as zero, which is before the start, so that word
    // lights at once and needs no wait.
    const Case cases[] = {
        {"words on centiseconds", 1.0, 3.0, {1.2, 1.7, 2.5}, {20, 50, 80, 50}},
        {"the first word as the caption shows: no empty syllable", 1.0, 2.0, {0.9, 1.5}, {50, 50}},
        {"halves rounded as the times are", 1.005, 2.375, {1.235, 2.125}, {24, 88, 26}},
        {"seconds written as 60.00 count as a minute", 59.996, 61.0, {60.5, 60.9}, {50, 40, 10}},
        {"words out of order light together", 1.0, 2.0, {1.5, 1.2, 1.8}, {50, 0, 30, 20}},
        {"words after the caption's end light as it ends",
         1.0,
         2.0,
         {1.5, 2.5, 9.0},
         {50, 50, 0, 0}},
        {"a time that is no number lights at once", 1.0, 2.0, {nan, 1.5}, {50, 50}},
        {"a caption ending before it starts has no length", 0.08, -0.125, {0.1, 0.5}, {0, 0}},
        {"an hour in", 3600 + 65.5, 3600 + 70, {3600 + 66.0, 3600 + 68.25}, {50, 225, 175}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptionEvent event{
            .start = c.start, .end = c.end, .text = {}, .font_size = 78, .margin_v = 200};
        // The text is built from the same pieces as the words, so the two agree letter for letter.
        for (qsizetype i = 0; i < c.word_starts.size(); ++i) {
            event.text += QStringLiteral("дума%1 ").arg(i);
            event.words.append({QStringLiteral("дума%1 ").arg(i), c.word_starts[i]});
        }
        const QString line = dialogue_line(event);
        QList<int> syllables;
        // Matches only blocks that hold a lone \k tag, so the size and colour blocks are passed
        // over.
        QRegularExpressionMatchIterator tags =
            QRegularExpression(R"(\{\\k(\d+)\})").globalMatch(line);
        while (tags.hasNext()) syllables << tags.next().captured(1).toInt();
        EXPECT_EQ(syllables, c.syllables) << line.toStdString();
        long long sum = 0;
        for (const int syllable : syllables) sum += syllable;
        // Start and end are the second and third fields, ahead of the commas inside the \fad and
        // \t tags.
        const QStringList fields = line.split(',');
        // A caption that ends before it starts would give a negative length, so the expected sum
        // stops at zero.
        EXPECT_EQ(sum, std::max(written_cs(fields[2]) - written_cs(fields[1]), 0LL));
        // The karaoke colours, an empty syllable until the first word when it comes later, then
        // each word after its own syllable.
        QString karaoke = R"({\1c&H0000FFFF&\2c&H00FFFFFF&})";
        // One when a wait precedes the first word, zero when that word lights with the caption.
        const qsizetype lead = syllables.size() - c.word_starts.size();
        if (lead == 1) karaoke += QStringLiteral(R"({\k%1})").arg(syllables[0]);
        // value() gives 0 for an index out of range, so a wrong number of syllables fails the
        // checks without reading past the list.
        for (qsizetype i = 0; i < c.word_starts.size(); ++i)
            karaoke += QStringLiteral(R"({\k%1}дума%2 )").arg(syllables.value(lead + i)).arg(i);
        // Matching up to the end of the line also shows that nothing follows the last word.
        EXPECT_TRUE(line.endsWith("\\fs78}" + karaoke)) << line.toStdString();
    }
}

TEST(captions, empty_list_gives_the_thirteen_header_lines) {
    QTemporaryDir dir;
    const QString path = dir.filePath("captions.ass");
    build_ass(standard_format(), {}, path);
    const QByteArray written = read_file(path);
    // On Windows each piece keeps its "\r" after this split, so adding '\n' back restores the full
    // line end.
    const QList<QByteArray> golden_lines = golden("captions_golden.ass").split('\n');
    QByteArray header;
    for (int i = 0; i < 13; ++i) header += golden_lines.at(i) + '\n';
    EXPECT_EQ(written.toStdString(), header.toStdString());
    EXPECT_EQ(written.count(LINE_END), 13);
}

// "\r\n" must count as one break, or the caption would gain an empty line, while "\n\n" stays two.
// The backslash of an inserted \N carries no joiner, unlike a typed one, because with a joiner it
// would no longer break the line.
TEST(captions, line_breaks_of_any_kind_become_forced_breaks) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {.text = "Поръчай\nwww.x.bg", .shown = "Поръчай\\Nwww.x.bg"},
        {.text = "Поръчай\r\nwww.x.bg", .shown = "Поръчай\\Nwww.x.bg"},
        {.text = "Поръчай\rwww.x.bg", .shown = "Поръчай\\Nwww.x.bg"},
        {.text = "a\n\nb", .shown = "a\\N\\Nb"},
        {.text = "a\\\nb", .shown = "a\\\u2060\\Nb"},  // a backslash as typed, then the break
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QStringList lines = dialogue_lines({{.start = 1,
                                                   .end = 2,
                                                   .text = QString::fromUtf8(c.text),
                                                   .font_size = 78,
                                                   .margin_v = 200}});
        // Stops the test here, because first() must not be called on an empty list.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines.first(),
                  QStringLiteral("Dialogue: 0,0:00:01.00,0:00:02.00,Cap,,0,0,200,,") + TAG78 +
                      QString::fromUtf8(c.shown));
    }
}

// Neighbouring emoji share one font block, and an empty \fn returns to the style's own font. Skin
// tones are dropped without ending the run, so two hands with a tone between them stay in one
// block, and a tone on its own leaves no empty block behind. Spaces and line breaks do end a run.
TEST(captions, emoji_are_drawn_in_the_emoji_font_without_skin_tones) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {.text = "🔥 Само днес!", .shown = "{\\fnSymbola}🔥{\\fn} Само днес!"},
        {.text = "Край ✅", .shown = "Край {\\fnSymbola}✅{\\fn}"},
        // The colour selector and the joiners stay with their emoji, in one run.
        {.text = "❤️ 👨‍👩‍👧",
         .shown = "{\\fnSymbola}❤️{\\fn} {\\fnSymbola}👨‍👩‍👧{\\fn}"},
        // Symbola has no skin tones: they would show as squares beside the hand.
        {.text = "👍🏽👍", .shown = "{\\fnSymbola}👍👍{\\fn}"},
        {.text = "🏽", .shown = ""},
        {.text = "a\n⭐\nb", .shown = "a\\N{\\fnSymbola}⭐{\\fn}\\Nb"},
        // Arrows, quotes and the euro sign stay in the look's face, as before.
        {.text = "„Цена“ → 5 € – 50%", .shown = "„Цена“ → 5 € – 50%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dialogue_line({.start = 1,
                                 .end = 2,
                                 .text = QString::fromUtf8(c.text),
                                 .font_size = 78,
                                 .margin_v = 200}),
                  QStringLiteral("Dialogue: 0,0:00:01.00,0:00:02.00,Cap,,0,0,200,,") + TAG78 +
                      QString::fromUtf8(c.shown));
    }
}

// Text pasted from a broken source may hold half of a surrogate pair; the breaks still count.
TEST(captions, line_breaks_around_a_lone_surrogate_become_forced_breaks) {
    // The first half of a pair, followed directly by a line break. Code that took the next unit as
    // the second half would swallow the break. The line is checked as a string because UTF-8
    // cannot encode a lone half.
    const QString half = QString(QChar(0xD83D));
    const QString line = dialogue_line({.start = 1,
                                        .end = 2,
                                        .text = "Купи" + half + "\nсега\r\n{x}",
                                        .font_size = 78,
                                        .margin_v = 200});
    EXPECT_EQ(line, QStringLiteral("Dialogue: 0,0:00:01.00,0:00:02.00,Cap,,0,0,200,,") + TAG78 +
                        "Купи" + half + "\\Nсега\\N\\{x\\}");
}

TEST(captions, cta_size_and_margin_land_in_the_tag_and_marginv) {
    // 3600 + 65.5 seconds is 1:01:05.50. The size goes into the \fs tag and the margin into the
    // line's MarginV field, so each caption can differ from the shared style.
    const QStringList lines = dialogue_lines(
        {{.start = 3600 + 65.5, .end = 3600 + 70, .text = "Купи", .font_size = 60, .margin_v = 260},
         {.start = 0, .end = -0.125, .text = "Първа", .font_size = 78, .margin_v = 700}});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(
        lines.at(0),
        R"(Dialogue: 0,1:01:05.50,1:01:10.00,Cap,,0,0,260,,{\fad(120,120)\t(0,150,\fscx100\fscy100)\fscx70\fscy70\fs60}Купи)");
    // The degenerate negative end is written as the very start.
    EXPECT_EQ(lines.at(1),
              QStringLiteral("Dialogue: 0,0:00:00.00,0:00:00.00,Cap,,0,0,700,,") + TAG78 + "Първа");
}

TEST(captions, an_earlier_file_is_replaced_whole) {
    QTemporaryDir dir;
    const QString path = dir.filePath("captions.ass");
    {
        // The inner block closes the file, which flushes its bytes before build_ass writes to the
        // same path.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
    }
    build_ass(standard_format(), {}, path);
    EXPECT_EQ(read_file(path).count(LINE_END), 13);
    EXPECT_TRUE(read_file(path).startsWith("[Script Info]"));
}

TEST(captions, an_unwritable_path_throws) {
    QTemporaryDir dir;
    // The parent folder does not exist: build_ass does not create it, and reports the failure by
    // throwing.
    EXPECT_THROW(build_ass(standard_format(), {}, dir.filePath("няма такава папка/captions.ass")),
                 std::runtime_error);
}

// The numbers before the final 1 of a style are the left, right and vertical margins.
// "vertical-safe" shares the frame and the size 78 of "standard" and differs only in these, with
// 75, 180 and 480 against 60, 60 and 180. The font size changes with some formats, while the
// outline stays 9. An empty caption list is enough, as the frame and the style are in the header.
TEST(captions, each_format_draws_its_script_on_its_own_frame_between_its_own_margins) {
    struct Row {
        const char* format;
        const char* play_res;
        const char* style;
    };
    const Row rows[] = {
        {"standard", "PlayResX: 1080\nPlayResY: 1920",
         "Style: Cap,Arial Black,78,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,-1,0,0,0,100,100,"
         "0,0,1,9,0,2,60,60,180,1"},
        {"vertical-safe", "PlayResX: 1080\nPlayResY: 1920",
         "Style: Cap,Arial Black,78,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,-1,0,0,0,100,100,"
         "0,0,1,9,0,2,75,180,480,1"},
        {"feed", "PlayResX: 1080\nPlayResY: 1350",
         "Style: Cap,Arial Black,65,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,-1,0,0,0,100,100,"
         "0,0,1,9,0,2,64,64,68,1"},
        {"square", "PlayResX: 1080\nPlayResY: 1080",
         "Style: Cap,Arial Black,58,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,-1,0,0,0,100,100,"
         "0,0,1,9,0,2,64,64,54,1"},
        {"landscape", "PlayResX: 1920\nPlayResY: 1080",
         "Style: Cap,Arial Black,78,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,-1,0,0,0,100,100,"
         "0,0,1,9,0,2,106,106,54,1"},
    };
    QTemporaryDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        const QString path = dir.filePath(QString(row.format) + ".ass");
        build_ass(*find_format(row.format), {}, path);
        // Plain feeds let the two-line play_res text match on either platform.
        const QString script = QString::fromUtf8(read_file(path)).replace(LINE_END, "\n");
        // The feeds on both sides make the match cover whole lines, so a height of 1080 could not
        // pass as the start of a longer number.
        EXPECT_TRUE(script.contains(QString("\n") + row.play_res + "\n")) << script.toStdString();
        EXPECT_TRUE(script.contains(QString("\n") + row.style + "\n")) << script.toStdString();
    }
}
