/*
 * Checks the path from ad text to timed captions. make_segments turns the text and a format into
 * segments, plan_voice lays one clip per segment along the voice track and gives each segment a
 * caption, and slide_lengths divides a duration among slides. Segments and clips are matched by
 * index, so both lists must keep the spoken order. Each test builds its own inputs, so none
 * depends on another having run.
 */
#include "plan/timeline.h"

#include "steps/captions.h"
#include "util/settings.h"

#include <gtest/gtest.h>

using namespace ad_pipeline;

TEST(timeline, segments_carry_their_sizes_and_margins_in_spoken_order) {
    // The link gets no segment of its own but joins the call to action, so two bullets give 1 + 2
    // + 1 = 4.
    const QList<Segment> segments = make_segments(
        {.hook = "Кука", .bullets = {"Първо", "Второ"}, .cta = "Купи сега", .link = "0888 123 456"},
        standard_format());
    // A wrong count must end the test here, because the loop below indexes four segments.
    ASSERT_EQ(segments.size(), 4);
    struct Row {
        // Differs from spoken only in the last row: the link is a second line on screen that the
        // voice does not read.
        const char* shown;
        const char* spoken;
        int font_size;
        int margin_v;
    };
    const Row rows[] = {
        {.shown = "Кука", .spoken = "Кука", .font_size = 78, .margin_v = 700},
        {.shown = "Първо", .spoken = "Първо", .font_size = 78, .margin_v = 200},
        {.shown = "Второ", .spoken = "Второ", .font_size = 78, .margin_v = 200},
        {.shown = "Купи сега\n0888 123 456",
         .spoken = "Купи сега",
         .font_size = 60,
         .margin_v = 260},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments[i].shown, QString::fromUtf8(rows[i].shown));
        EXPECT_EQ(segments[i].spoken, QString::fromUtf8(rows[i].spoken));
        EXPECT_EQ(segments[i].font_size, rows[i].font_size);
        EXPECT_EQ(segments[i].margin_v, rows[i].margin_v);
    }
    // Absent bullets and an absent link leave no empty segments behind.
    EXPECT_EQ(make_segments({.hook = "Кука", .cta = "Купи"}, standard_format()).size(), 2);
}

TEST(timeline, captions_follow_the_voice_with_pauses_between_lines) {
    const QList<Segment> segments =
        make_segments({.hook = "a", .bullets = {"b"}, .cta = "c", .link = "d"}, standard_format());
    const VoicePlan plan = plan_voice(segments, {{3.0, {}}, {2.0, {}}, {2.5, {}}});
    EXPECT_NEAR(plan.total, 8.2, 1e-12);
    ASSERT_EQ(plan.captions.size(), 3);
    // Clips are 0.35 s apart, so they begin at 0, 3.35 and 5.7, and the total is 7.5 + 2 * 0.35 =
    // 8.2 with no pause after the last. A caption appears 0.08 s into its clip and leaves 0.125 s
    // before the clip ends: the second runs from 3.35 + 0.08 = 3.43 to 3.35 + 2.0 - 0.125 = 5.225.
    const double starts[] = {0.08, 3.43, 5.78};
    const double ends[] = {2.875, 5.225, 8.075};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(plan.captions[i].start, starts[i], 1e-12);
        EXPECT_NEAR(plan.captions[i].end, ends[i], 1e-12);
        EXPECT_EQ(plan.captions[i].text, segments[i].shown);
    }
    EXPECT_EQ(fmt_ts(plan.captions[1].start), "0:00:03.43");
}

TEST(timeline, slides_share_the_voice_and_the_last_takes_the_rest) {
    // The last length is written as a subtraction because the comparison is exact and the
    // remainder may differ from 4.1 in its final bits.
    EXPECT_EQ(slide_lengths(8.2, 2), (QList<double>{4.1, 8.2 - 4.1}));
    EXPECT_EQ(slide_lengths(5.0, 1), (QList<double>{5.0}));
    const QList<double> thirds = slide_lengths(10.0, 3);
    ASSERT_EQ(thirds.size(), 3);
    EXPECT_EQ(thirds[0], 10.0 / 3);
    // Exact equality on purpose: rounding in the thirds must not make the slides longer or shorter
    // than the voice.
    EXPECT_EQ(thirds[0] + thirds[1] + thirds[2], 10.0);
}

TEST(timeline, word_by_word_each_spoken_word_lights_as_its_clip_says_and_the_link_shows_whole) {
    const QList<Segment> segments = make_segments({.hook = "Купи сега!",
                                                   .bullets = {"Бързо и евтино"},
                                                   .cta = "Обади се",
                                                   .link = "0888 123 456"},
                                                  standard_format());
    const QList<VoiceClip> clips{
        {2.0, {{0.1, 0.4, "Купи"}, {0.6, 0.5, "сега"}}},
        {3.0, {}},  // an engine that tells nothing
        {1.5, {{0.05, 0.3, "Обади"}, {0.4, 0.2, "се"}}},
    };
    const VoicePlan lines = plan_voice(segments, clips);
    const VoicePlan words = plan_voice(segments, clips, CaptionStyle::Words);
    // The caption style adds word times but must leave the voice track's length alone.
    EXPECT_EQ(words.total, lines.total);
    ASSERT_EQ(words.captions.size(), 3);
    struct Row {
        // Every word but the last keeps its trailing space, and the link is not among the words;
        // it appears only in the caption's text.
        QStringList texts;
        // The untimed words have 5, 1 and 6 letters, 12 in all, so the second starts after 5/12 of
        // the speech and the third after 6/12, at 2.35 + 1.375 = 3.725.
        QList<double> starts;  // seconds from the start of the video
    };
    // The clips start at 0, 2.35 and 5.7 s; the benefit's clip, without timings, is shared by
    // its words' letters over its 2.75 s of speech (the padding is no speech).
    const Row rows[] = {
        {{"Купи ", "сега!"}, {0.1, 0.6}},
        {{"Бързо ", "и ", "евтино"}, {2.35, 2.35 + 2.75 * 5 / 12, 2.35 + 2.75 * 6 / 12}},
        {{"Обади ", "се"}, {5.75, 6.1}},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const CaptionEvent& caption = words.captions[i];
        EXPECT_TRUE(lines.captions[i].words.isEmpty());
        EXPECT_EQ(caption.start, lines.captions[i].start);
        EXPECT_EQ(caption.end, lines.captions[i].end);
        EXPECT_EQ(caption.text, lines.captions[i].text);
        QStringList texts;
        for (const CaptionWord& word : caption.words) texts << word.text;
        EXPECT_EQ(texts, rows[i].texts);
        ASSERT_EQ(caption.words.size(), rows[i].starts.size());
        for (qsizetype w = 0; w < caption.words.size(); ++w)
            EXPECT_NEAR(caption.words[w].start, rows[i].starts[w], 1e-9) << w;
    }
}

TEST(timeline, each_kind_of_caption_takes_its_size_and_place_from_the_format) {
    for (const Format& format : FORMATS()) {
        SCOPED_TRACE(format.name.toStdString());
        const QList<Segment> segments = make_segments(
            {.hook = "Кука", .bullets = {"Едно", "Две"}, .cta = "Купи", .link = "shop.bg"}, format);
        ASSERT_EQ(segments.size(), 4);
        // Both bullets take the benefit place, so it stands twice to line up with the segments.
        const CaptionPlace places[] = {format.hook, format.benefit, format.benefit, format.cta};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(segments[i].font_size, places[i].font_size);
            EXPECT_EQ(segments[i].margin_v, places[i].margin_v);
        }
        EXPECT_EQ(segments[3].shown, "Купи\nshop.bg");
        EXPECT_EQ(segments[3].spoken, "Купи");
    }
}
