/*
 * Checks how a caption is split into words and when each word lights up. caption_words cuts the
 * text so that no character is lost, and time_caption_words gives each piece a start in seconds
 * within the voice clip. It prefers the times reported by the speech engine, matched to the words
 * of the caption; when these are missing or unusable, it shares the clip's length among the words
 * by their letters and digits.
 */
#include "plan/word_timing.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ad_pipeline;

namespace {

QStringList texts(const QList<CaptionWord>& words) {
    QStringList result;
    for (const CaptionWord& word : words) result << word.text;
    return result;
}

// A failed ASSERT returns from this helper only, so the calling test goes on with its next case.
// The size is checked first because both lists are read with the same index.
void expect_starts(const QList<CaptionWord>& words, const QList<double>& expected) {
    ASSERT_EQ(words.size(), expected.size()) << texts(words).join('|').toStdString();
    for (qsizetype i = 0; i < words.size(); ++i)
        EXPECT_NEAR(words[i].start, expected[i], 1e-9) << words[i].text.toStdString();
}

// Ordered comparisons with NaN are false, so a test for times going backwards does not by itself
// catch it; hence a case of its own.
const double NaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(word_timing, a_caption_is_parted_at_each_word_and_signs_go_with_a_word) {
    struct Case {
        const char* name;
        QString text;
        QStringList words;
    };
    // A piece runs from the start of one word up to the start of the next, so spaces and signs
    // fall to the word before them, and only those ahead of the first word go to that word. A
    // letter or a digit makes a word.
    const Case cases[] = {
        {"plain", "Купи сега!", {"Купи ", "сега!"}},
        {"one word", "Купи", {"Купи"}},
        {"a dash and a sign standing alone go with the word before",
         "Купи — сега !",
         {"Купи — ", "сега !"}},
        {"leading signs and spaces go with the first word", "  „— Купи", {"  „— Купи"}},
        {"numbers are words, an emoji is not", "20% 😀 отстъпка", {"20% 😀 ", "отстъпка"}},
        {"line breaks stay with the word before",
         "Купи\r\nсега\nднес",
         {"Купи\r\n", "сега\n", "днес"}},
        {"half a surrogate pair is a sign",
         QString("Купи ") + QChar(0xD83D) + " сега",
         {QString("Купи ") + QChar(0xD83D) + " ", "сега"}},
        {"signs only", "!!! — ?", {}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<CaptionWord> words = caption_words(c.text);
        EXPECT_EQ(texts(words), c.words);
        // A text of signs alone gives no words at all, so there is nothing to join back; in the
        // other cases the pieces must add up to the exact text.
        if (!words.isEmpty()) {
            EXPECT_EQ(texts(words).join(QString()), c.text);
        }
    }
}

TEST(word_timing, without_usable_timings_the_clip_is_shared_by_letters_and_digits) {
    struct Case {
        const char* name;
        QString text;
        QList<WordTiming> reported;
        double clip;
        QList<double> starts;
    };
    // Each word gets a share of the clip equal to its letters and digits over their sum: 1 and 12
    // letters over 1.3 s put the second word at 0.1. A single bad time discards the whole report,
    // good words included. So does too poor a match: with one word of four found, its reported 0.9
    // is ignored and 4, 3, 3 and 6 letters over 1.6 s give 0, 0.4, 0.7 and 1.0. A clip of zero or
    // negative length puts all words at 0.
    const Case cases[] = {
        {"one word", "Здравейте!", {}, 2.0, {0.0}},
        {"words of very different lengths", "а благодарение", {}, 1.3, {0.0, 0.1}},
        {"signs weigh nothing", "Купи — сега !!!", {}, 2.0, {0.0, 1.0}},
        {"digits weigh as letters", "20 лв 1234 броя", {}, 1.2, {0.0, 0.2, 0.4, 0.8}},
        {"a clip of no length", "Купи сега", {}, 0.0, {0.0, 0.0}},
        {"a clip that could not be measured", "Купи сега", {}, -0.125, {0.0, 0.0}},
        {"reported words that match nothing",
         "Купи сега",
         {{0.1, 0.3, "Other"}, {0.5, 0.3, "words"}},
         2.0,
         {0.0, 1.0}},
        {"fewer than half matched",
         "едно две три четири",
         {{0.1, 0.3, "пет"}, {0.5, 0.3, "шест"}, {0.9, 0.3, "три"}},
         1.6,
         {0.0, 0.4, 0.7, 1.0}},
        {"times going back",
         "Купи сега",
         {{0.5, 0.3, "Купи"}, {0.1, 0.3, "сега"}},
         2.0,
         {0.0, 1.0}},
        {"a time that is no number",
         "Купи сега",
         {{0.1, 0.3, "Купи"}, {NaN, 0.3, "сега"}},
         2.0,
         {0.0, 1.0}},
        {"a negative duration",
         "Купи сега",
         {{0.1, -0.3, "Купи"}, {0.5, 0.3, "сега"}},
         2.0,
         {0.0, 1.0}},
        {"times beyond the clip",
         "Купи сега",
         {{0.1, 0.3, "Купи"}, {5.0, 0.3, "сега"}},
         2.0,
         {0.0, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_starts(time_caption_words(caption_words(c.text), c.reported, c.clip), c.starts);
    }
}

TEST(word_timing, reported_words_time_the_words_they_match_and_those_between) {
    struct Case {
        const char* name;
        QString text;
        QList<WordTiming> reported;
        QList<double> starts;
    };
    // Words without a match share the stretch around them by letters and digits. The telephone
    // lasts 1.0 s from 0.6, and its groups of 4, 3 and 3 digits start at 0.6, 1.0 and 1.3. A word
    // left out splits the time from the word before it to the next match: 0.1 to 1.0 over 4 and 4
    // letters gives 0.55. At the end the stretch stops where the reading does: 1.0 to 1.9 over 2
    // and 2 characters gives 1.45.
    const Case cases[] = {
        {"the same words, without signs and in another case",
         "Купи сега!",
         {{0.1, 0.4, "купи"}, {0.6, 0.4, "СЕГА"}},
         {0.1, 0.6}},
        {"reported signs are no words",
         "Купи, сега",
         {{0.1, 0.4, "Купи"}, {0.5, 0.0, ","}, {0.6, 0.4, "сега"}},
         {0.1, 0.6}},
        {"a number written out in words",
         "Само 25 лева днес",
         {{0.1, 0.3, "Само"},
          {0.4, 0.3, "двадесет"},
          {0.8, 0.1, "и"},
          {0.9, 0.2, "пет"},
          {1.2, 0.3, "лева"},
          {1.6, 0.3, "днес"}},
         {0.1, 0.4, 1.2, 1.6}},
        {"a web address read in parts",
         "Поръчай на www.primer.bg днес",
         {{0.1, 0.3, "Поръчай"},
          {0.5, 0.1, "на"},
          {0.7, 0.2, "www"},
          {1.0, 0.3, "primer"},
          {1.4, 0.3, "bg"},
          {1.8, 0.3, "днес"}},
         {0.1, 0.5, 0.7, 1.8}},
        {"a telephone read as one word, its groups by their digits",
         "Обади се 0888 123 456",
         {{0.1, 0.3, "Обади"}, {0.4, 0.2, "се"}, {0.6, 1.0, "0888 123 456"}},
         {0.1, 0.4, 0.6, 1.0, 1.3}},
        {"a word the engine left out shares the time of the word before",
         "Купи сега веднага",
         {{0.1, 0.3, "Купи"}, {1.0, 0.5, "веднага"}},
         {0.1, 0.55, 1.0}},
        {"a first word the engine left out lights at the start",
         "Ами купи",
         {{0.8, 0.3, "купи"}},
         {0.0, 0.8}},
        {"a word the engine added is passed over",
         "Купи сега",
         {{0.1, 0.3, "Купи"}, {0.4, 0.1, "ъъ"}, {0.6, 0.4, "сега"}},
         {0.1, 0.6}},
        {"the last words read otherwise share the rest of what was read",
         "Само за днес 20 лв",
         {{0.1, 0.3, "Само"},
          {0.4, 0.2, "за"},
          {0.6, 0.3, "днес"},
          {1.0, 0.5, "двадесет"},
          {1.5, 0.4, "лева"}},
         {0.1, 0.4, 0.6, 1.0, 1.45}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same 2.0 s clip serves all rows. The web address row has a last word ending at 2.1
        // s, slightly past it, and its times are still used.
        expect_starts(time_caption_words(caption_words(c.text), c.reported, 2.0), c.starts);
    }
}
