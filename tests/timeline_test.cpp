/*
 * Checks the timing an advert gets from its texts: what is spoken and shown in which order, when
 * each caption stands, and how the pictures share the voice's length. Segments from make_segments
 * go into plan_voice together with one voice length each, in the same order.
 */
#include "timeline.h"

#include "captions.h"
#include "settings.h"

#include <gtest/gtest.h>

using namespace ad_pipeline;

TEST(timeline, segments_carry_their_sizes_and_margins_in_spoken_order) {
    const QList<Segment> segments =
        make_segments("Кука", {"Първо", "Второ"}, "Купи сега", "Купи сега\n0888 123 456");
    ASSERT_EQ(segments.size(), 4);
    struct Row {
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
    // Without benefits only the first and the last segment remain.
    EXPECT_EQ(make_segments("Кука", {}, "Купи", "Купи").size(), 2);
}

TEST(timeline, captions_follow_the_voice_with_pauses_between_lines) {
    const QList<Segment> segments = make_segments("a", {"b"}, "c", "c\nd");
    const VoicePlan plan = plan_voice(segments, {{3.0, {}}, {2.0, {}}, {2.5, {}}});
    // 3.0 + 0.35 + 2.0 + 0.35 + 2.5 = 8.2: a pause between lines, none after the last.
    EXPECT_NEAR(plan.total, 8.2, 1e-12);
    ASSERT_EQ(plan.captions.size(), 3);
    // The second line runs from 3.35 to 5.35; its caption starts 0.08 s in, at 3.43, and ends
    // 0.125 s early, at 5.225.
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
    EXPECT_EQ(slide_lengths(8.2, 2), (QList<double>{4.1, 8.2 - 4.1}));
    EXPECT_EQ(slide_lengths(5.0, 1), (QList<double>{5.0}));
    const QList<double> thirds = slide_lengths(10.0, 3);
    ASSERT_EQ(thirds.size(), 3);
    // Compared exactly, as the last slide takes what the others leave and so absorbs their
    // rounding.
    EXPECT_EQ(thirds[0], 10.0 / 3);
    EXPECT_EQ(thirds[0] + thirds[1] + thirds[2], 10.0);
}
