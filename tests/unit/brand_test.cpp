/*
 * Checks how a logo and an end card are placed and how they reach the caption script and FFmpeg's
 * command line. The geometry tests compare boxes with worked-out pixels and with the limits that
 * hold for every format. The command tests then feed boxes of that kind into the argument builders
 * and compare whole argument lists, so a changed option, label or order shows up as a failure. The
 * constants and corner_logo between the tests hold the stretches of those lists that several
 * expectations share.
 */
#include "core/brand.h"

#include "core/format.h"
#include "steps/burn_mux.h"
#include "steps/captions.h"
#include "steps/picture.h"
#include "steps/single_pass.h"
#include "support/test_support.h"
#include "util/settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ad_pipeline;

namespace {

// The name must be one that find_format knows, because its result is dereferenced straight away.
const Format& format_named(const char* name) { return *find_format(QString::fromLatin1(name)); }

// Where a 400 x 200 logo stands in every corner of every format: 18 % of the frame's width (194
// pixels, even), its height following, the text-safe area's edges 2 % of its width away.
struct CornerCase {
    const char* format;
    LogoCorner corner;
    // The expected place in frame pixels, as x, y, width and height.
    QRect box;
};

// A width of 194 gives a height of 97, made even as 98. The landscape boxes reach 1789 pixels
// across (1595 + 194), where 18 % would be over 320, so there the limit on height sets the size.
// The vertical-safe boxes do not mirror each other: the left one starts at 82 and the right one
// ends at 893, because that safe area is off centre.
const CornerCase CORNER_CASES[] = {
    {"standard", LogoCorner::TopLeft, {79, 79, 194, 98}},
    {"standard", LogoCorner::TopRight, {807, 79, 194, 98}},
    {"standard", LogoCorner::BottomLeft, {79, 1623, 194, 98}},
    {"standard", LogoCorner::BottomRight, {807, 1623, 194, 98}},
    {"vertical-safe", LogoCorner::TopLeft, {82, 287, 194, 98}},
    {"vertical-safe", LogoCorner::BottomRight, {699, 1325, 194, 98}},
    {"feed", LogoCorner::TopLeft, {73, 87, 194, 98}},
    {"feed", LogoCorner::BottomLeft, {73, 1165, 194, 98}},
    {"square", LogoCorner::TopRight, {813, 73, 194, 98}},
    {"square", LogoCorner::BottomRight, {813, 909, 194, 98}},
    {"landscape", LogoCorner::TopRight, {1595, 89, 194, 98}},
    {"landscape", LogoCorner::BottomLeft, {131, 893, 194, 98}},
};

// The table fixes the exact pixels, and the second check holds the box against the format's own
// safe area, so a wrong row in the table cannot pass by agreeing with a wrong result.
TEST(logo_box, stands_in_the_corner_asked_for_inside_the_text_safe_area) {
    for (const CornerCase& row : CORNER_CASES) {
        // Names the row in a failure message; the EXPECT checks let the remaining rows run after
        // one fails.
        SCOPED_TRACE(std::string(row.format) + " " + logo_corner_name(row.corner).toStdString());
        const Format& format = format_named(row.format);
        const QRect box = logo_box(format, {400, 200}, row.corner);
        EXPECT_EQ(box, row.box);
        EXPECT_TRUE(format.text_safe.contains(box));
    }
}

// Every logo, however odd its shape, gets even sides of at least 2 pixels, no wider than 18 % of
// the frame nor higher than 9 % of it (give or take the rounding to even), inside the safe area.
TEST(logo_box, gives_a_sane_size_to_any_logo) {
    // Sides go to the nearest even number. In the 1080 x 1920 frame 9 % of the height is 172.8,
    // giving 172, while 1920 x 1080 scaled to 194 wide is 109.1 high, giving 110. The line would
    // be 1.94 high and the column 1.72 wide, and both become 2.
    const struct {
        QSize logo;
        QSize standard;  // its box in the standard format
    } cases[] = {
        {{1, 1}, {172, 172}},        // limited by height
        {{10000, 100}, {194, 2}},    // a line: as wide as allowed, 2 pixels high
        {{100, 10000}, {2, 172}},    // a column
        {{1920, 1080}, {194, 110}},  // a wide one
        {{0, 0}, {172, 172}},        // a size that could not be told is taken as square
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::to_string(row.logo.width()) + "x" + std::to_string(row.logo.height()));
        // Exact sizes are given for the standard format alone; the loops below hold each logo to
        // the general limits in every format and corner.
        EXPECT_EQ(logo_box(standard_format(), row.logo, LogoCorner::TopLeft).size(), row.standard);
        for (const Format& format : FORMATS()) {
            for (const LogoCornerName& corner : LOGO_CORNERS()) {
                const QRect box = logo_box(format, row.logo, corner.corner);
                EXPECT_TRUE(format.text_safe.contains(box)) << format.name.toStdString();
                // The logo is laid over as yuva420p, which keeps one colour sample for each block
                // of 2 x 2 pixels, so odd sides would not divide evenly.
                EXPECT_EQ(box.width() % 2, 0);
                EXPECT_EQ(box.height() % 2, 0);
                // A side rounded down to 0 would not vanish: FFmpeg's scale filter reads 0 as the
                // input's own size, and the logo would come out at full width or height.
                EXPECT_GE(box.width(), 2);
                EXPECT_GE(box.height(), 2);
                EXPECT_LE(box.width(), format.frame.width() * 18 / 100 + 1);
                // The division drops the fraction and the box may round up, hence the slack. In a
                // frame 1080 high the limit works out as 97, and a box 98 high is still right.
                EXPECT_LE(box.height(), format.frame.height() * 9 / 100 + 2);
            }
        }
    }
}

// The names are compared in order, so moving an entry of the corner list fails here as well as
// renaming one. The lookup is exact in case: "Top-Left" finds nothing.
TEST(logo_corners, are_named_on_the_command_line_and_top_left_comes_first) {
    EXPECT_EQ(logo_corner_names(),
              QStringList({"top-left", "top-right", "bottom-left", "bottom-right"}));
    EXPECT_EQ(find_logo_corner("bottom-right"), LogoCorner::BottomRight);
    EXPECT_EQ(find_logo_corner("Top-Left"), std::nullopt);
    EXPECT_EQ(LOGO_CORNERS().first().corner, LogoCorner::TopLeft);
}

// The loop checks relations that have to hold in every format, with and without a logo; the exact
// figures after it pin down the standard format.
TEST(end_card, puts_the_logo_large_in_the_middle_and_the_text_below_it) {
    for (const Format& format : FORMATS()) {
        SCOPED_TRACE(format.name.toStdString());
        const QRect logo = card_logo_box(format, {400, 200});
        EXPECT_TRUE(format.text_safe.contains(logo));
        // QRect::center works in whole pixels, so boxes with even sides can be one pixel apart and
        // still be centred.
        EXPECT_NEAR(logo.center().x(), format.text_safe.center().x(), 1);
        const CardCaption card = end_card_caption(format, "Купи", logo, 10.0, 3.0);
        EXPECT_GT(card.margin_top, logo.bottom());
        // Leaves room for three font sizes between the top of the text and the lower edge of the
        // safe area; at size 78 that is 234 pixels.
        EXPECT_LT(card.margin_top, format.text_safe.bottom() - 3 * card.font_size);
        // Without a logo the text stands a little above the middle of the safe area.
        const int alone = end_card_caption(format, "Купи", {}, 10.0, 3.0).margin_top;
        EXPECT_GT(alone, format.text_safe.top() + format.text_safe.height() / 4);
        EXPECT_LT(alone, format.text_safe.center().y());
    }
    // The box is centred across the 1080-pixel frame: 300 + 480 / 2 = 540.
    EXPECT_EQ(card_logo_box(standard_format(), {400, 200}), QRect(300, 312, 480, 240));
    const CardCaption card =
        end_card_caption(standard_format(), "Купи\nshop.bg", {300, 312, 480, 240}, 12.5, 3.0);
    EXPECT_DOUBLE_EQ(card.start, 12.5);
    EXPECT_DOUBLE_EQ(card.end, 15.5);
    EXPECT_EQ(card.font_size, FONT_SIZE);
    // The logo's box ends at 312 + 240 = 552, so the text starts 67 pixels below it.
    EXPECT_EQ(card.margin_top, 619);
}

TEST(end_card, is_the_scripts_last_caption_in_a_style_of_its_own) {
    QTemporaryDir dir;
    const QString path = dir.filePath("captions.ass");
    const CardCaption card =
        end_card_caption(standard_format(), "Поръчай {сега}\nshop.bg", {}, 12.5, 3.0);
    // No spoken captions are passed, so the card's line is the one event in the script.
    build_ass(standard_format(), {}, path, default_look(), card);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Skipping empty parts makes the line before [Events] the last style and the list's last entry
    // the last event, whatever blank lines separate or end them.
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // The look's face, colours and border, top centre between the safe area's sides.
    EXPECT_EQ(lines[lines.indexOf("[Events]") - 1],
              "Style: Card,Arial "
              "Black,78,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,9,0,8,"
              "70,70,0,1");
    // From 12.5 s for 3 s, 648 pixels down, fading in and out and growing from 70 % to its size
    // in its first 150 ms; braces stay as typed ("\{", "\}") and the line break becomes \N.
    EXPECT_EQ(lines.last(), QString(R"(Dialogue: 0,0:00:12.50,0:00:15.50,Card,,0,0,648,,)"
                                    R"({\fad(120,120)\t(0,150,\fscx100\fscy100)\fscx70\fscy70})"
                                    R"(Поръчай \{сега\}\Nshop.bg)"));
}

// A logo path as a user's folders give it: quotes, commas, a percent sign and Cyrillic. It goes to
// FFmpeg as an input of its own, never inside a filter graph.
const QString LOGO = QStringLiteral("/дом/O'Neil \"лого\", 100%/logo.png");
// How every final run encodes, after its graph and maps.
const QStringList ENCODE{
    "-c:v",  "libx264",    "-preset",   "veryfast",     "-colorspace", "bt709", "-color_primaries",
    "bt709", "-color_trc", "bt709",     "-color_range", "tv",          "-c:a",  "aac",
    "-b:a",  "160k",       "-shortest", "final.mp4"};

// The logo's filters: scaled into its box and laid over the picture labelled `in`.
QString corner_logo(int input, const QString& in, const QRect& box) {
    // For input 2 over "0:v" in the box 79, 79, 194 x 98 this starts with "[2:v]scale=194:98" and
    // ends with "[0:v][logo]overlay=79:79[branded]". Naming the bt709 matrix and limited range for
    // the step from RGB keeps the logo's colours in line with the picture it is laid on. No
    // semicolon follows, so the caller adds one before the next filter.
    return QStringLiteral(
               "[%1:v]scale=%2:%3,format=rgba,scale=out_color_matrix=bt709:out_range=tv,format="
               "yuva420p,setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709["
               "logo];[%4][logo]overlay=%5:%6[branded]")
        .arg(input)
        .arg(box.width())
        .arg(box.height())
        .arg(in)
        .arg(box.x())
        .arg(box.y());
}

// Runs each corner through both ways of making the final video. The captions filter takes
// [branded] as its input, so the text is drawn over the logo where they meet. The logo is the last
// input, and its number depends on the music: 2 after picture and voice, 3 when music comes
// between.
TEST(branded_final_run, lays_the_logo_over_the_picture_under_the_captions_in_every_corner) {
    for (const CornerCase& row : CORNER_CASES) {
        SCOPED_TRACE(std::string(row.format) + " " + logo_corner_name(row.corner).toStdString());
        // The card's fields keep their defaults, so the expected graphs neither split the logo nor
        // pad the voice.
        const Branding brand{.logo = LOGO, .logo_box = row.box};
        // Without music or a sound filter the voice needs no filter and is mapped straight from
        // its input as 1:a.
        EXPECT_EQ(burn_and_mux_args({.picture = "base.mp4",
                                     .voice = "voice.wav",
                                     .captions = "captions.ass",
                                     .brand = brand,
                                     .out = "final.mp4"}),
                  QStringList({FFMPEG_BIN(), "-y", "-i", "base.mp4", "-i", "voice.wav", "-f",
                               "image2", "-pattern_type", "none", "-i", LOGO, "-filter_complex",
                               corner_logo(2, "0:v", row.box) + ";[branded]ass=captions.ass[vout]",
                               "-map", "[vout]", "-map", "1:a"}) +
                      ENCODE);
        // Serves twice below: raw frames carry no header, so the input needs its size told, and
        // zoompan has to put out the same size.
        const QString size = QStringLiteral("%1x%2")
                                 .arg(format_named(row.format).frame.width())
                                 .arg(format_named(row.format).frame.height());
        // One slide of 2.0 s at 25 fps gives zoompan's d=50. In the mix, duration=first ends the
        // sound with the voice, and normalize=0 keeps amix from turning both inputs down.
        EXPECT_EQ(
            single_pass_args({.frame = format_named(row.format).frame,
                              .picture = "composites.rgb",
                              .lengths = {2.0},
                              .voice = "voice.wav",
                              .captions = "captions.ass",
                              .music = "music.wav",
                              .brand = brand,
                              .out = "final.mp4"}),
            QStringList({FFMPEG_BIN(),
                         "-y",
                         "-filter_complex_threads",
                         "1",
                         "-f",
                         "rawvideo",
                         "-pixel_format",
                         "rgb24",
                         "-video_size",
                         size,
                         "-i",
                         "composites.rgb",
                         "-i",
                         "voice.wav",
                         "-i",
                         "music.wav",
                         "-f",
                         "image2",
                         "-pattern_type",
                         "none",
                         "-i",
                         LOGO,
                         "-filter_complex",
                         "[0:v]setsar=1,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,"
                         "zoompan=z='min(zoom+0.0010,1.15)':d=50:s=" +
                             size +
                             ":fps=25,setparams=range=tv:color_primaries=bt709:color_trc=bt709:"
                             "colorspace=bt709[slides];" +
                             corner_logo(3, "slides", row.box) +
                             ";[branded]ass=captions.ass[vout];[1:a]volume=1.0[v];[2:a]volume=1.0["
                             "m];[v][m]amix=inputs=2:duration=first:normalize=0[aout]",
                         "-map",
                         "[vout]",
                         "-map",
                         "[aout]"}) +
                ENCODE);
    }
}

// The end card from 12.5 s for 3 s: the corner's logo until then, the card's after; the voice
// padded with silence to the card's end, the music mixed in to it.
const QString CARD_LOGOS = QStringLiteral(
    "split=2[logo_in][card_logo_in];[logo_in]scale=194:98,format=rgba,scale=out_color_matrix=bt709:"
    "out_range=tv,format=yuva420p,setparams=range=tv:color_primaries=bt709:color_trc=bt709:"
    "colorspace=bt709[logo];[card_logo_in]scale=480:240,format=rgba,scale=out_color_matrix=bt709:"
    "out_range=tv,format=yuva420p,setparams=range=tv:color_primaries=bt709:color_trc=bt709:"
    "colorspace=bt709[card_logo];");
// The two conditions exclude each other: at exactly 12.5 s the corner's logo is gone and the
// card's is there. The quotes keep the commas inside lt() and gte() from being read as the end of
// a filter. Both logos come from one input, split because a labelled stream can be used just once.
const QString CARD_OVERLAYS = QStringLiteral(
    "[logo]overlay=79:79:enable='lt(t,12.5)'[cornered];[cornered][card_logo]overlay=300:312:enable="
    "'gte(t,12.5)'[branded]");
// The boxes are those the earlier tests expect for a 400 x 200 logo in the standard format. Start
// and length add up to the 15.5 s that the voice is padded to.
const Branding CARD{.logo = LOGO,
                    .logo_box = {79, 79, 194, 98},
                    .card_logo_box = {300, 312, 480, 240},
                    .card_start = 12.5,
                    .card_seconds = 3.0};

// The padding has to stand before amix: the mix lasts as long as its first input, so an unpadded
// voice would cut the music off as the card appears. The sound filter comes after the mix and so
// acts on voice and music together.
TEST(branded_final_run, shows_the_end_cards_logo_and_pads_the_voice_to_its_end) {
    EXPECT_EQ(
        burn_and_mux_args({.picture = "base.mp4",
                           .voice = "voice.wav",
                           .captions = "captions.ass",
                           .music = "music.wav",
                           .sound_filter = "volume=2.5dB",
                           .brand = CARD,
                           .out = "final.mp4"}),
        QStringList(
            {FFMPEG_BIN(),
             "-y",
             "-i",
             "base.mp4",
             "-i",
             "voice.wav",
             "-i",
             "music.wav",
             "-f",
             "image2",
             "-pattern_type",
             "none",
             "-i",
             LOGO,
             "-filter_complex",
             "[3:v]" + CARD_LOGOS + "[0:v]" + CARD_OVERLAYS +
                 ";[branded]ass=captions.ass[vout];[1:a]apad=whole_dur=15.5,volume=1.0[v];[2:a]"
                 "volume=1.0[m];[v][m]amix=inputs=2:duration=first:normalize=0,volume=2.5dB[aout]",
             "-map",
             "[vout]",
             "-map",
             "[aout]"}) +
            ENCODE);
    // The two slides last 12.5 s, exactly until the card starts, and the third length is the card.
    // At 25 fps 6.25 s is 156.25 frames, given as 156, and 3 s is 75; because the lengths differ,
    // zoompan's d becomes an expression that picks by picture number. With no music, padding is
    // all the voice needs.
    EXPECT_EQ(single_pass_args({.frame = {1080, 1920},
                                .picture = "composites.rgb",
                                .lengths = {6.25, 6.25, 3.0},
                                .voice = "voice.wav",
                                .captions = "captions.ass",
                                .brand = CARD,
                                .out = "final.mp4"}),
              QStringList({FFMPEG_BIN(),
                           "-y",
                           "-filter_complex_threads",
                           "1",
                           "-f",
                           "rawvideo",
                           "-pixel_format",
                           "rgb24",
                           "-video_size",
                           "1080x1920",
                           "-i",
                           "composites.rgb",
                           "-i",
                           "voice.wav",
                           "-f",
                           "image2",
                           "-pattern_type",
                           "none",
                           "-i",
                           LOGO,
                           "-filter_complex",
                           "[0:v]setsar=1,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,"
                           "zoompan=z='min(zoom+0.0010,1.15)':d='if(eq(in,0),156,if(eq(in,1),156,"
                           "75))':s=1080x1920:fps=25,setparams=range=tv:color_primaries=bt709:"
                           "color_trc=bt709:colorspace=bt709[slides];[2:v]" +
                               CARD_LOGOS + "[slides]" + CARD_OVERLAYS +
                               ";[branded]ass=captions.ass[vout];[1:a]apad=whole_dur=15.5[aout]",
                           "-map",
                           "[vout]",
                           "-map",
                           "[aout]"}) +
                  ENCODE);
}

// With no logo there is no third input and no overlay, and the captions go straight onto the
// picture. The voice still has to pass through the filter graph for its padding, so the sound is
// mapped from [aout] and not from the input.
TEST(branded_final_run, pads_the_voice_for_an_end_card_without_a_logo) {
    const Branding card_only{.card_start = 12.5, .card_seconds = 3.0};
    EXPECT_EQ(
        burn_and_mux_args({.picture = "base.mp4",
                           .voice = "voice.wav",
                           .captions = "captions.ass",
                           .brand = card_only,
                           .out = "final.mp4"}),
        QStringList({FFMPEG_BIN(), "-y", "-i", "base.mp4", "-i", "voice.wav", "-filter_complex",
                     "[0:v]ass=captions.ass[vout];[1:a]apad=whole_dur=15.5[aout]", "-map", "[vout]",
                     "-map", "[aout]"}) +
            ENCODE);
}

// Covers both ways to the same background: a picture file of its own, and an extra frame at the
// end of the raw composites. Scaling with "increase" and then cropping fills the frame whatever
// the photo's shape. Turning off pattern matching lets the percent sign in the path stand for
// itself.
TEST(end_card_background, is_the_last_photos_blurred_fill_alone) {
    EXPECT_EQ(
        make_card_background_args({1080, 1080}, "/снимки/100%.jpg", "card.png"),
        QStringList({FFMPEG_BIN(), "-y", "-pattern_type", "none", "-i", "/снимки/100%.jpg", "-vf",
                     "scale=1080:1080:force_original_aspect_ratio=increase,crop=1080:1080,boxblur="
                     "25:1,eq=brightness=-0.08",
                     "-frames:v", "1", "card.png"}));
    // The last argument asks for the card's frame after those of the two photos.
    const QStringList args =
        composites_args({1080, 1920}, {"a.jpg", "b.png"}, {{}, {}}, "composites.rgb", true);
    // The last photo is opened a second time as input 2, so the card's blur has a source apart
    // from the one its slide uses. The six entries from index 4 are the three inputs, which puts
    // the filter graph at index 11.
    EXPECT_EQ(args.mid(4, 6), QStringList({"-i", "a.jpg", "-i", "b.png", "-i", "b.png"}));
    EXPECT_TRUE(args[11].contains(
        "[2:v]trim=end_frame=1,scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920,"
        "boxblur=25:1,eq=brightness=-0.08,setsar=1[card];[comp0][comp1][card]concat=n=3:v=1:a=0"))
        << args[11].toStdString();
    // Two composites and the card make three frames, matching n=3 in the concat above; a count of
    // 2 would drop the card.
    EXPECT_EQ(args.mid(args.indexOf("-frames:v"), 2), QStringList({"-frames:v", "3"}));
}

}  // namespace
