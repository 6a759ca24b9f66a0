#include "common/progress_text.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace lumerio;
using ad_pipeline::Progress;
using ad_pipeline::Step;
using namespace std::chrono_literals;

TEST(progress_text, each_step_in_words) {
    struct Case {
        Progress progress;
        const char* text;
    };
    const Case cases[] = {
        {{.step = Step::Voice, .index = 2, .count = 5}, "Озвучаване 2 от 5"},
        {{.step = Step::Photo, .index = 1, .count = 3}, "Снимка 1 от 3"},
        {{.step = Step::Slide, .index = 2, .count = 3, .fraction = 0.7}, "Слайд 2 от 3"},
        {{.step = Step::Music}, "Музика"},
        {{.step = Step::Final, .fraction = 0.4}, "Финален запис 40 %"},
        {{.step = Step::Final, .fraction = 0.999}, "Финален запис 99 %"},  // whole percent, down
        {{.step = Step::Final, .fraction = 1.0}, "Финален запис 100 %"},
        {{.step = Step::Final}, "Финален запис 0 %"},
    };
    for (const Case& c : cases) EXPECT_EQ(step_text(c.progress), c.text);
}

TEST(progress_text, time_taken_in_minutes_and_seconds_then_hours) {
    struct Case {
        std::chrono::milliseconds elapsed;
        const char* text;
    };
    const Case cases[] = {
        {.elapsed = 0ms, .text = "0:00"},      {.elapsed = 999ms, .text = "0:00"},
        {.elapsed = 7s, .text = "0:07"},       {.elapsed = 61s, .text = "1:01"},
        {.elapsed = 754s, .text = "12:34"},    {.elapsed = 3599s, .text = "59:59"},
        {.elapsed = 3600s, .text = "1:00:00"}, {.elapsed = 3723s, .text = "1:02:03"},
        {.elapsed = -5s, .text = "0:00"},  // a clock that went back
    };
    for (const Case& c : cases) EXPECT_EQ(elapsed_text(c.elapsed), c.text) << c.elapsed.count();
    EXPECT_EQ(bar_text("Слайд 2 от 3", 17s), "Слайд 2 от 3 · 0:17");
    EXPECT_EQ(bar_text({}, 3s), "0:03");
}

TEST(progress_text, a_running_job_never_fills_the_bar) {
    EXPECT_EQ(running_permille(0.0), 0);
    EXPECT_EQ(running_permille(0.4567), 456);
    EXPECT_EQ(running_permille(0.9995), FULL_PERMILLE - 1);
    EXPECT_EQ(running_permille(1.0), FULL_PERMILLE - 1);
    EXPECT_EQ(running_permille(-0.2), 0);
    EXPECT_EQ(running_permille(std::nan("")), 0);
}
