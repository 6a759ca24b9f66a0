/*
 * Checks how one line of a batch file, a JSON object, becomes an advert's input. read_batch_line
 * returns either the filled AdvertInput or a message for the user as a QString, so each test
 * asserts which of the two it holds before taking it out with std::get. Only the shape of the line
 * is judged here: that it is JSON, that its fields are known and present, and that they have the
 * right types.
 */
#include "cli/batch_input.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <variant>

using namespace lumerio;

TEST(batch_input, a_line_gives_every_field_and_leaves_the_optional_ones_empty) {
    const auto full = read_batch_line(
        R"({"hook": " Кука ", "benefits": ["а", "б"], "cta": "Купи", "link": "shop.bg", )"
        R"("photos": ["1.jpg", "/x/2.png"], "voice": "espeak-ng:bg", "music": true, "out": "a.mp4", )"
        R"("format": "square"})");
    ASSERT_TRUE(std::holds_alternative<AdvertInput>(full));
    const AdvertInput& advert = std::get<AdvertInput>(full);
    // Trimming and checks are the job input's, as for the options.
    EXPECT_EQ(advert.hook, " Кука ");
    EXPECT_EQ(advert.benefits, QStringList({"а", "б"}));
    EXPECT_EQ(advert.cta, "Купи");
    EXPECT_EQ(advert.link, "shop.bg");
    EXPECT_EQ(advert.photos, QStringList({"1.jpg", "/x/2.png"}));
    EXPECT_EQ(advert.voice, "espeak-ng:bg");
    EXPECT_TRUE(advert.music);
    EXPECT_EQ(advert.out, "a.mp4");
    EXPECT_EQ(advert.format, "square");

    // Optional fields may be left out or be null, and a line ending from Windows is accepted.
    // Empty lists pass as well, since the type is right.
    const auto least = read_batch_line(
        R"({"hook": "К", "benefits": [], "cta": "В", "photos": [], "link": null, "music": null})"
        "\r\n");
    ASSERT_TRUE(std::holds_alternative<AdvertInput>(least));
    EXPECT_EQ(std::get<AdvertInput>(least).link, "");
    EXPECT_FALSE(std::get<AdvertInput>(least).music);
    EXPECT_EQ(std::get<AdvertInput>(least).out, "");
    EXPECT_EQ(std::get<AdvertInput>(least).format, "");
}

TEST(batch_input, a_line_that_is_no_advert_says_why) {
    struct Case {
        const char* line;
        const char* why;
    };
    // The position in the first message counts characters, not bytes: the cut-off text is 35
    // characters long but 40 bytes, as its five Cyrillic letters take two each. A null is refused
    // for the required "hook", although it is allowed for "link" and "music", and a misspelt name
    // such as "musik" is an error rather than being passed over.
    const Case cases[] = {
        {R"({"hook": "Кука", "benefits": ["а"],)", "не е JSON (грешка около знак 35)"},
        {"не е json", "не е JSON (грешка около знак 1)"},
        {R"(["hook"])", "не е JSON обект"},
        {R"({"benefits": ["а"], "cta": "В", "photos": ["1.jpg"]})", "липсва поле „hook“"},
        {R"({"hook": null, "benefits": ["а"], "cta": "В", "photos": ["1.jpg"]})",
         "полето „hook“ трябва да е текст"},
        {R"({"hook": "К", "benefits": ["а"], "cta": "В"})", "липсва поле „photos“"},
        {R"({"hook": 5, "benefits": ["а"], "cta": "В", "photos": ["1.jpg"]})",
         "полето „hook“ трябва да е текст"},
        {R"({"hook": "К", "benefits": ["а", 2], "cta": "В", "photos": ["1.jpg"]})",
         "полето „benefits“ трябва да е списък от текстове"},
        {R"({"hook": "К", "benefits": ["а"], "cta": "В", "photos": "1.jpg"})",
         "полето „photos“ трябва да е списък от текстове"},
        {R"({"hook": "К", "benefits": ["а"], "cta": "В", "photos": ["1.jpg"], "music": "да"})",
         "полето „music“ трябва да е true или false"},
        {R"({"hook": "К", "benefits": ["а"], "cta": "В", "photos": ["1.jpg"], "musik": true})",
         "непознато поле „musik“"},
        {R"({"hook": "К", "benefits": ["а"], "cta": "В", "photos": ["1.jpg"], "format": 45})",
         "полето „format“ трябва да е текст"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto read = read_batch_line(c.line);
        ASSERT_TRUE(std::holds_alternative<QString>(read));
        // The messages are compared whole, so a change of wording must be made here too.
        EXPECT_EQ(std::get<QString>(read), QString::fromUtf8(c.why));
    }
}

TEST(batch_input, a_line_may_name_the_look_of_its_captions) {
    const auto boxed = read_batch_line(
        R"({"hook": "К", "benefits": ["а"], "cta": "В", "photos": ["1.jpg"], "look": "box"})");
    ASSERT_TRUE(std::holds_alternative<AdvertInput>(boxed));
    EXPECT_EQ(std::get<AdvertInput>(boxed).look, "box");
    // Without the field the look stays empty, which leaves the choice of a default to the code
    // that uses the input.
    const auto plain =
        read_batch_line(R"({"hook": "К", "benefits": ["а"], "cta": "В", "photos": ["1.jpg"]})");
    ASSERT_TRUE(std::holds_alternative<AdvertInput>(plain));
    EXPECT_EQ(std::get<AdvertInput>(plain).look, "");
    const auto numbered = read_batch_line(
        R"({"hook": "К", "benefits": ["а"], "cta": "В", "photos": ["1.jpg"], "look": 2})");
    ASSERT_TRUE(std::holds_alternative<QString>(numbered));
    EXPECT_EQ(std::get<QString>(numbered), "полето „look“ трябва да е текст");
}
