/*
 * Checks the way from the raw texts of a form to a job ready to render. read_input cleans the
 * texts, check_input returns the first problem or nothing, and prepare_job joins the cleaned text
 * with photos, voice, music and options under a reserved key. Smaller tests cover the pieces these
 * rest on: splitting benefits, dropping control characters, naming keys and output files, and
 * matching voice labels to ids. Tables of cases trace each row's name, so a failure tells which
 * input caused it. Tests that reach the output folder set a temporary base directory first.
 */
#include "common/job_input.h"

#include "support/input_cases.h"
#include "support/test_support.h"
#include "util/settings.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace lumerio;

// A form's texts and what the check says of them.
struct TextCase {
    const char* name;
    QString hook;
    QString bullets;
    QString cta;
    QString link;
    QString error;  // empty: accepted
};

TEST(job_input, benefits_are_trimmed_lines_without_blank_ones) {
    struct Case {
        const char* name;
        QString text;
        QStringList bullets;
    };
    // A lone carriage return, U+2028 and U+2029 each end a line just as a newline does, and
    // trimming touches only the ends, so "  a  b  " keeps its two inner spaces. The last text is
    // four UTF-16 units: "a", half of a surrogate pair, a newline and "b". The split must still
    // give two lines, with the unpaired half kept in the first.
    const Case cases[] = {
        {"blank and indented lines",
         "\n  Бързо  \n\n\t Лесно\n   \nЕвтино\n\n",
         {"Бързо", "Лесно", "Евтино"}},
        {"windows line ends", "Едно\r\n\r\n  Две \r\n", {"Едно", "Две"}},
        {"old mac and unicode breaks",
         "Едно\rДве\u2028Три\u2029Четири",
         {"Едно", "Две", "Три", "Четири"}},
        {"spaces only", "   \n\t\n", {}},
        {"empty", "", {}},
        {"inner spaces kept", "  a  b  ", {"a  b"}},
        {"a broken character does not stop the split",
         QString::fromUtf16(u"a\xd800\nb", 4),
         {QString::fromUtf16(u"a\xd800", 2), "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_bullets(c.text), c.bullets);
    }
}

TEST(job_input, control_characters_are_dropped_from_every_text_before_voice_and_captions) {
    // A NUL would end the text early for the offline voice and the caption renderer alike.
    const QString nul(QChar(0));
    // The NUL is joined in as a QString because one inside a plain literal would end the text
    // there. The second line of the benefits holds only a DEL, so it is blank once cleaned and
    // must not count as a benefit.
    const JobText text = read_input("Пър" + nul + "ва\x01", "a" + nul + "b\n\x7F\n\x1B[1mc",
                                    "Купи\tсега\u0085", "shop" + nul + ".bg");
    EXPECT_EQ(text.hook, "Първа");
    // Only the escape character itself goes; the printable "[1m" that followed it stays as
    // ordinary text.
    EXPECT_EQ(text.bullets, QStringList({"ab", "[1mc"}));
    // A tab becomes a space instead of vanishing, or the two words would run together. U+0085 is
    // dropped like the other controls.
    EXPECT_EQ(text.cta, "Купи сега");
    EXPECT_EQ(text.link, "shop.bg");
    // Line breaks stay: the call to action and a batch line's texts may hold them.
    EXPECT_EQ(without_controls("a\nb\r\nc"), "a\nb\r\nc");
}

TEST(job_input, texts_are_trimmed_at_both_ends) {
    const JobText text = read_input("  Кука \t", " a \n\n b", "\n Купи сега ", "  ");
    EXPECT_EQ(text.hook, "Кука");
    EXPECT_EQ(text.bullets, QStringList({"a", "b"}));
    EXPECT_EQ(text.cta, "Купи сега");
    // A link of spaces alone ends up empty, which display_cta takes as no link at all.
    EXPECT_EQ(text.link, "");
}

TEST(job_input, the_first_problem_in_order_is_reported) {
    for (const input_cases::InputCase& c : input_cases::BAD_INPUT) {
        SCOPED_TRACE(c.name);
        const std::optional<InputError> error =
            check_input(read_input(c.hook, c.bullets, c.cta, c.link), c.photos);
        // Stops the test here when nothing was reported, since reading an empty optional below
        // would be undefined.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->title, c.title);
        EXPECT_EQ(error->text, c.text);
    }
    // The least that passes: a hook, one benefit, a call to action and one photo. The link may be
    // empty.
    EXPECT_FALSE(check_input(read_input("Кука", "Бързо", "Купи", ""), 1).has_value());
}

TEST(job_input, texts_are_held_to_their_lengths_counted_in_characters) {
    // This letter takes one UTF-16 unit, so the number asked for is both the count of characters
    // and the length of the string.
    const auto text_of = [](int characters) { return QString(characters, QChar(u'ж')); };
    // 150 characters that take 151 UTF-16 units: a character beyond the Basic Multilingual Plane.
    const QString with_emoji = text_of(149) + QString::fromUtf8("😀");
    // 2500 characters spoken in all: a hook and a call to action of 100, fifteen benefits of 150
    // and one of 50, give or take one.
    const auto benefits = [&text_of](int last) {
        // Each benefit stays within its own limit of 150, so only the limit on the whole text can
        // refuse these rows.
        QStringList lines(15, text_of(150));
        lines << text_of(last);
        // The 15 line breaks added here are not counted: 100 + 15 × 150 + 50 + 100 is exactly
        // 2500, which must pass. With the breaks it would be 2515.
        return lines.join('\n');
    };
    // Each limit is tried at its last accepted value and one above it, and the message must give
    // the real length, even for two million characters. A benefit is named by its place in the
    // list, while the point in brackets is the field of the form, so the second benefit is
    // "Предимство 2" under point 2.
    const TextCase cases[] = {
        {"a hook at the limit", with_emoji, "Бързо", "Купи", "", ""},
        {"a hook just over", text_of(151), "Бързо", "Купи", "",
         "Куката е дълга 151 знака, а може да е най-много 150 (точка 1)."},
        {"a benefit at the limit", "Кука", "Бързо\n" + text_of(150), "Купи", "", ""},
        {"the second benefit just over", "Кука", "Бързо\n" + text_of(151), "Купи", "",
         "Предимство 2 е дълго 151 знака, а може да е най-много 150 (точка 2)."},
        {"a call to action at the limit", "Кука", "Бързо", text_of(150), "", ""},
        {"a call to action just over", "Кука", "Бързо", text_of(151), "",
         "Призивът за действие е дълъг 151 знака, а може да е най-много 150 (точка 3)."},
        {"a link at the limit", "Кука", "Бързо", "Купи", text_of(150), ""},
        {"a link just over", "Кука", "Бързо", "Купи", text_of(151),
         "Линкът или телефонът е дълъг 151 знака, а може да е най-много 150 (точка 4)."},
        {"the whole text just under", text_of(100), benefits(49), text_of(100), "", ""},
        {"the whole text at the limit", text_of(100), benefits(50), text_of(100), "", ""},
        {"the whole text just over", text_of(100), benefits(51), text_of(100), "",
         "Куката, предимствата и призивът за действие са общо 2501 знака, а може да са "
         "най-много 2500: толкова се изговарят за около 3 минути, най-дългата реклама, която "
         "платформите приемат."},
        {"a hook of two million characters", text_of(2'000'000), "Бързо", "Купи", "",
         "Куката е дълга 2000000 знака, а може да е най-много 150 (точка 1)."},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<InputError> error =
            check_input(read_input(c.hook, c.bullets, c.cta, c.link), 1);
        // An accepted input gives an empty string here, which matches a row whose `error` is
        // empty; a row expected to pass therefore fails on whatever problem is reported.
        EXPECT_EQ(error ? error->text : QString(), c.error);
        EXPECT_EQ(error ? error->title : QString(), c.error.isEmpty() ? "" : "Твърде дълъг текст");
    }
    // A text too long is reported before photos are missing; a missing one before it is long.
    EXPECT_EQ(check_input(read_input(text_of(151), "Бързо", "Купи", ""), 0)->title,
              "Твърде дълъг текст");
    // Problems follow the order of the fields, not their kind. An overlong hook comes before
    // missing benefits, and in the next check missing benefits come before an overlong call to
    // action.
    EXPECT_EQ(check_input(read_input(text_of(151), "", "Купи", ""), 1)->title,
              "Твърде дълъг текст");
    EXPECT_EQ(check_input(read_input("Кука", "", text_of(151), ""), 1)->text,
              "Впиши поне едно предимство (точка 2).");
}

TEST(job_input, a_character_no_caption_font_draws_is_refused_by_name) {
    // Emoji come from Symbola, which draws no skin tone and no emoji newer than its own; a
    // character of the private use area is in no font.
    const auto refused = [](const char* character, const char* code, int item) {
        // The last number is the field of the form: 1 for the hook, 2 for the benefits, 3 for the
        // call to action and 4 for the link.
        return QString(
                   "Знакът „%1“ (U+%2) не може да се покаже в надписите. Махни го от текста "
                   "(точка %3).")
            .arg(QString::fromUtf8(character), code)
            .arg(item);
    };
    // Colour selectors, joiners and skin tones are let through although they have no picture of
    // their own; the pair 0xDB40 0xDD01 is one such selector, U+E0101. A refused character is
    // named by its whole code point, so an emoji held in two UTF-16 units appears once, as 1F973.
    // For the private character in the second benefit the point is 2 because that is the field,
    // whichever benefit holds it. When two fields have one, the earlier field is reported.
    const TextCase cases[] = {
        {"emoji Symbola draws", "🔥 Само днес!", "✅ Безплатна доставка\n⭐ 5 звезди", "Поръчай 📦",
         "📞 0888 123 456", ""},
        {"a heart with its colour selector", "❤️", "Бързо", "Купи", "", ""},
        {"a thumb with a skin tone", "👍🏽 Харесай", "Бързо", "Купи", "", ""},
        {"a family joined by zero-width joiners",
         "👨‍👩‍👧 За цялото семейство", "Бързо", "Купи", "", ""},
        {"a selector no font has", QString("Кука") + QChar(0xDB40) + QChar(0xDD01), "Бързо", "Купи",
         "", ""},
        {"a newer emoji in the hook", "Парти 🥳", "Бързо", "Купи", "",
         refused("🥳", "1F973", 1)},
        {"a private character in the second benefit", "Кука",
         QString("Бързо\nЛесно ") + QChar(0xE000), "Купи", "", refused("\uE000", "E000", 2)},
        {"in the call to action", "Кука", "Бързо", "Купи 🫠", "",
         refused("🫠", "1FAE0", 3)},
        {"in the link", "Кука", "Бързо", "Купи", QString("shop.bg") + QChar(0xF8FF),
         refused("\uF8FF", "F8FF", 4)},
        {"the first of two", "Кука 🥳", "Бързо", "Купи 🫠", "",
         refused("🥳", "1F973", 1)},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<InputError> error =
            check_input(read_input(c.hook, c.bullets, c.cta, c.link), 1);
        EXPECT_EQ(error ? error->text : QString(), c.error);
    }
    // A text too long is reported before a character that cannot be drawn.
    EXPECT_EQ(
        check_input(read_input("Кука 🥳", "Бързо", QString(151, QChar(u'ж')), ""), 1)->title,
        "Твърде дълъг текст");
}

TEST(job_input, link_becomes_second_line_of_displayed_cta) {
    // Without a link no line break may be added, or the caption would end in an empty line.
    EXPECT_EQ(ad_pipeline::display_cta("Поръчай днес", ""), "Поръчай днес");
    EXPECT_EQ(ad_pipeline::display_cta("Поръчай днес", "0888 123 456"),
              "Поръчай днес\n0888 123 456");
}

TEST(job_input, job_key_is_local_time_and_names_the_output) {
    // A QDateTime made from a date and a time alone is in the machine's own zone, so the expected
    // key holds wherever the test runs.
    const QDateTime local(QDate(2025, 1, 31), QTime(14, 25, 1));
    EXPECT_EQ(make_work_key(local), "video_20250131_142501");
    // A moment given in another zone is written in local time.
    EXPECT_EQ(make_work_key(local.toTimeZone(QTimeZone("Asia/Tokyo"))), "video_20250131_142501");

    QTemporaryDir base;
    test_support::ScopedBaseDir scoped(base.path());
    EXPECT_EQ(output_path("video_20250131_142501"),
              QDir(base.path()).filePath("output/video_20250131_142501.mp4"));
}

TEST(job_input, unknown_voice_label_falls_back_to_default) {
    // Stops the test if the list has another size, because the lines below index it directly.
    ASSERT_EQ(VOICES().size(), 3);
    EXPECT_EQ(VOICES()[0].label, "Мъжки глас (Борислав)");
    EXPECT_EQ(VOICES()[0].id, "bg-BG-BorislavNeural");
    EXPECT_EQ(VOICES()[1].label, "Женски глас (Калина)");
    EXPECT_EQ(VOICES()[1].id, "bg-BG-KalinaNeural");
    EXPECT_EQ(VOICES()[2].label, "Офлайн глас (eSpeak NG, без интернет)");
    EXPECT_EQ(VOICES()[2].id, "espeak-ng:bg");
    EXPECT_EQ(voice_id("Женски глас (Калина)"), "bg-BG-KalinaNeural");
    EXPECT_EQ(voice_id("Офлайн глас (eSpeak NG, без интернет)"), "espeak-ng:bg");
    // A label that matches no voice, the empty one included, gives the default voice and not an
    // error.
    EXPECT_EQ(voice_id("Детски глас"), QString::fromLatin1(ad_pipeline::DEFAULT_VOICE));
    EXPECT_EQ(voice_id(""), QString::fromLatin1(ad_pipeline::DEFAULT_VOICE));

    EXPECT_EQ(voice_label("espeak-ng:bg"), "Офлайн глас (eSpeak NG, без интернет)");
    EXPECT_EQ(voice_label("bg-BG-BorislavNeural"), "Мъжки глас (Борислав)");
    // The other direction has no default: an unknown id comes back unchanged as its own label.
    EXPECT_EQ(voice_label("bg-BG-NobodyNeural"), "bg-BG-NobodyNeural");
}

TEST(job_input, prepared_job_holds_everything_render_needs) {
    QTemporaryDir base;
    test_support::ScopedBaseDir scoped(base.path());
    const JobText text = read_input(" Кука ", "a\nb", " Купи ", " shop.bg ");
    ad_pipeline::RenderOptions options;
    options.single_pass = true;
    options.format = *ad_pipeline::find_format("square");
    // The same photo is given twice on purpose; both entries must reach the advert in order, with
    // no duplicates removed.
    const Job job = prepare_job(text, {"/x/1.jpg", "/x/1.jpg"}, "Женски глас (Калина)", true,
                                QDateTime(QDate(2026, 12, 16), QTime(1, 2, 3)), options);
    EXPECT_EQ(job.options.work_key, "video_20261216_010203");
    EXPECT_EQ(job.advert.hook, "Кука");
    EXPECT_EQ(job.advert.bullets, QStringList({"a", "b"}));
    EXPECT_EQ(job.advert.cta, "Купи");
    EXPECT_EQ(job.advert.link, "shop.bg");
    EXPECT_EQ(job.advert.images, QStringList({"/x/1.jpg", "/x/1.jpg"}));
    EXPECT_EQ(job.out_path, QDir(base.path()).filePath("output/video_20261216_010203.mp4"));
    EXPECT_EQ(job.advert.voice, "bg-BG-KalinaNeural");
    EXPECT_TRUE(job.advert.music);
    // The options as given, with the key.
    EXPECT_TRUE(job.options.offline_fallback);
    EXPECT_TRUE(job.options.single_pass);
    EXPECT_FALSE(job.options.publish_ready);
    EXPECT_EQ(job.options.format.frame, QSize(1080, 1080));
    // The folder is already there when prepare_job returns, so the key is taken before any
    // rendering starts.
    EXPECT_TRUE(QDir(base.path()).exists("output/_work_video_20261216_010203"));

    // A job of the same second, or a folder left by an earlier run, moves the next job to the
    // next free key, and its video with it.
    const Job same_second =
        prepare_job(text, {}, "", false, QDateTime(QDate(2026, 12, 16), QTime(1, 2, 3)));
    // The first job's folder holds the plain key, so this one gets _2. The output path is built
    // from the key actually reserved and not from the time, which keeps the second video from
    // landing on the first.
    EXPECT_EQ(same_second.options.work_key, "video_20261216_010203_2");
    EXPECT_EQ(same_second.out_path,
              QDir(base.path()).filePath("output/video_20261216_010203_2.mp4"));
    EXPECT_TRUE(QDir(base.path()).exists("output/_work_video_20261216_010203_2"));
}
