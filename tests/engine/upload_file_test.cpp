// The finished file as the platforms and the players take it: its colours read back as the photo's,
// and in the platforms' formats what their upload guides ask (the index first, no edit lists,
// 48 kHz sound, keyframes every two seconds, few B-frames), with sound and picture still together.
#include "core/format.h"
#include "render/render.h"
#include "steps/burn_mux.h"
#include "steps/captions.h"
#include "support/standin_job.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

using namespace ad_pipeline;
using standin_job::VOICE;
using test_support::CoutCapture;
using test_support::probe_stream;

namespace {

// The photo's six bars, left to right.
constexpr std::array<std::array<int, 3>, 6> BARS{{
    {255, 0, 0},
    {0, 255, 0},
    {0, 0, 255},
    {0, 255, 255},
    {255, 0, 255},
    {255, 255, 0},
}};
constexpr QSize BARS_PHOTO{1200, 800};

void make_bars_photo(const QString& path) {
    QStringList inputs;
    QString graph;
    for (std::size_t i = 0; i < BARS.size(); ++i) {
        inputs << "-f"
               << "lavfi"
               << "-i"
               << QString("color=c=0x%1%2%3:s=%4x%5")
                      .arg(BARS[i][0], 2, 16, QChar('0'))
                      .arg(BARS[i][1], 2, 16, QChar('0'))
                      .arg(BARS[i][2], 2, 16, QChar('0'))
                      .arg(BARS_PHOTO.width() / 6)
                      .arg(BARS_PHOTO.height());
        graph += QString("[%1:v]").arg(i);
    }
    test_support::ffmpeg(inputs + QStringList{"-filter_complex",
                                              graph + "hstack=inputs=6,format=rgb24", "-frames:v",
                                              "1", path});
}

// The first frame of `video` as 8-bit RGB, read by the matrix `matrix` ("auto": as the file says).
QByteArray first_frame_rgb(const QString& video, const QString& matrix) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
                 {"-v", "error", "-i", video, "-frames:v", "1", "-vf",
                  "scale=in_color_matrix=" + matrix + ",format=rgb24", "-f", "rawvideo", "-"});
    ffmpeg.waitForFinished(-1);
    return ffmpeg.readAllStandardOutput();
}

// The MP4's boxes: the top level's in order, and whether any track holds an edit list.
struct Boxes {
    QStringList top;
    qint64 moov_offset = -1;
    bool edit_list = false;
};

void walk(const QByteArray& file, qint64 from, qint64 to, Boxes& boxes, bool top) {
    while (from + 8 <= to) {
        const auto byte = [&file](qint64 at) { return quint64(quint8(file[at])); };
        quint64 size =
            byte(from) << 24 | byte(from + 1) << 16 | byte(from + 2) << 8 | byte(from + 3);
        const QByteArray type = file.mid(from + 4, 4);
        qint64 header = 8;
        if (size == 1) {
            size = 0;
            for (int i = 0; i < 8; ++i) size = size << 8 | byte(from + 8 + i);
            header = 16;
        } else if (size == 0) {
            size = quint64(to - from);
        }
        if (size < quint64(header) || from + qint64(size) > to) return;  // not a box: stop here
        if (top) boxes.top << QString::fromLatin1(type);
        if (type == "moov") boxes.moov_offset = from;
        if (type == "edts") boxes.edit_list = true;
        if (type == "moov" || type == "trak")
            walk(file, from + header, from + qint64(size), boxes, false);
        from += qint64(size);
    }
}

Boxes boxes_of(const QString& path) {
    const QByteArray file = test_support::read_file(path);
    Boxes boxes;
    walk(file, 0, file.size(), boxes, true);
    return boxes;
}

// The video's frames' picture types in order ("I", "P", "B"), keyframes marked "K".
QStringList picture_types(const QString& path) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                            "frame=key_frame,pict_type", "-of", "csv=p=0", path});
    probe.waitForFinished(-1);
    QStringList types;
    for (const QString& line :
         QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(',');
        types << (fields.value(0) == "1" ? QString("K") : fields.value(1));
    }
    return types;
}

int longest_gap_between_keyframes(const QStringList& types) {
    int longest = 0, since = 0;
    for (const QString& type : types) {
        since = type == "K" ? 0 : since + 1;
        longest = std::max(longest, since);
    }
    return longest + 1;
}

int longest_run_of_b_frames(const QStringList& types) {
    int longest = 0, run = 0;
    for (const QString& type : types) {
        run = type == "B" ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

class upload_file : public standin_job::StandInJob {
protected:
    void SetUp() override {
        StandInJob::SetUp();
        // Longer than two seconds, so that a second keyframe is due.
        speech_standin::Knobs knobs;
        knobs.durations[ADVERT.hook] = 2.6;
        server->set_knobs(knobs);
    }

    static inline const Advert ADVERT{
        .hook = "Цветовете на снимката", .cta = "Купи", .voice = VOICE};
};

}  // namespace

TEST_F(upload_file, every_format_shows_the_photos_colours_and_carries_its_encode) {
    Advert advert = ADVERT;
    advert.images = {base.filePath("ленти.png")};
    make_bars_photo(advert.images[0]);
    for (const Format& format : FORMATS()) {
        for (const bool single_pass : {false, true}) {
            SCOPED_TRACE(format.name.toStdString() + (single_pass ? ", single pass" : ""));
            const QString out = render_in(advert, format, single_pass);
            ASSERT_FALSE(out.isEmpty());

            // Told as BT.709 at limited range, and read back so, by what the file says and by
            // BT.709 itself, each bar within a few levels of the photo's: the encoder's chroma
            // moves the most saturated ones by up to 6 levels, the other matrix by 15 to 40.
            EXPECT_EQ(probe_stream(out, "v", "color_space"), "bt709");
            EXPECT_EQ(probe_stream(out, "v", "color_primaries"), "bt709");
            EXPECT_EQ(probe_stream(out, "v", "color_transfer"), "bt709");
            EXPECT_EQ(probe_stream(out, "v", "color_range"), "tv");
            const QSize frame = format.frame;
            const QSize shown = BARS_PHOTO.scaled(frame, Qt::KeepAspectRatio);
            const QPoint corner((frame.width() - shown.width()) / 2,
                                (frame.height() - shown.height()) / 2);
            for (const QString matrix : {"auto", "bt709"}) {
                const QByteArray rgb = first_frame_rgb(out, matrix);
                ASSERT_EQ(rgb.size(), qsizetype(frame.width()) * frame.height() * 3);
                for (std::size_t bar = 0; bar < BARS.size(); ++bar) {
                    const int x = corner.x() + int((2 * bar + 1) * shown.width() / 12);
                    const int y = corner.y() + shown.height() / 8;
                    const qsizetype at = (qsizetype(y) * frame.width() + x) * 3;
                    for (int c = 0; c < 3; ++c)
                        EXPECT_NEAR(quint8(rgb[at + c]), BARS[bar][c], 8)
                            << matrix.toStdString() << ", bar " << bar << ", channel " << c;
                }
            }

            const Boxes boxes = boxes_of(out);
            const QStringList types = picture_types(out);
            ASSERT_GT(types.size(), 50);
            EXPECT_EQ(probe_stream(out, "v", "start_time").toDouble(), 0.0);
            EXPECT_EQ(probe_stream(out, "a", "start_time").toDouble(), 0.0);
            if (format.upload_encode) {
                EXPECT_EQ(boxes.top.mid(0, 2), QStringList({"ftyp", "moov"}))
                    << boxes.top.join(' ').toStdString();
                EXPECT_LT(boxes.moov_offset, 64 * 1024);
                EXPECT_FALSE(boxes.edit_list);
                EXPECT_EQ(probe_stream(out, "a", "sample_rate"), "48000");
                EXPECT_EQ(probe_stream(out, "a", "profile"), "LC");
                EXPECT_GE(probe_stream(out, "a", "bit_rate").toInt(), 128000);
                EXPECT_LE(longest_gap_between_keyframes(types), 50) << types.join("").toStdString();
                EXPECT_LE(longest_run_of_b_frames(types), 2) << types.join("").toStdString();
            } else {
                // The first versions' encode: the index after the media, edit lists, 44.1 kHz.
                EXPECT_LT(boxes.top.indexOf("mdat"), boxes.top.indexOf("moov"))
                    << boxes.top.join(' ').toStdString();
                EXPECT_TRUE(boxes.edit_list);
                EXPECT_EQ(probe_stream(out, "a", "sample_rate"), "44100");
            }
        }
    }
}

// A white frame and a click, both at exactly one second, come out at one second in a file with no
// edit list to say where the sound's encoder delay ends.
TEST(upload_file_run, sound_and_picture_start_together_without_edit_lists) {
    QTemporaryDir dir;
    const auto path = [&dir](const char* name) { return dir.filePath(name); };
    test_support::ffmpeg({"-f", "lavfi", "-i",
                          "color=c=black:s=320x240:r=25:d=2,drawbox=color=white:t=fill:"
                          "enable='between(n,25,25)'",
                          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                          path("base.mp4")});
    test_support::ffmpeg({"-f", "lavfi", "-i", "aevalsrc='0.9*between(n,44100,44320)':s=44100:d=2",
                          "-ac", "2", path("voice.wav")});
    build_ass(standard_format(), {}, path("empty.ass"));
    {
        CoutCapture log;
        ASSERT_TRUE(burn_and_mux({.frame = {320, 240},
                                  .picture = path("base.mp4"),
                                  .voice = path("voice.wav"),
                                  .captions = path("empty.ass"),
                                  .sound_filter = upload_sound_filter(),
                                  .encode = final_encode_args(true),
                                  .out = path("final.mp4")},
                                 dir.path()))
            << log.text().toStdString();
    }
    EXPECT_FALSE(boxes_of(path("final.mp4")).edit_list);

    QProcess frames;
    frames.start("ffprobe", {"-v", "error", "-f", "lavfi", "-i",
                             "movie=" + path("final.mp4") + ",signalstats", "-show_entries",
                             "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"});
    frames.waitForFinished(-1);
    double white_at = -1;
    for (const QString& line : QString::fromUtf8(frames.readAllStandardOutput()).split('\n')) {
        const QStringList fields = line.split(',');
        if (fields.size() == 2 && fields[1].toDouble() > 128) {
            white_at = fields[0].toDouble();
            break;
        }
    }
    EXPECT_DOUBLE_EQ(white_at, 1.0);

    QProcess sound;
    sound.start("ffmpeg",
                {"-v", "error", "-i", path("final.mp4"), "-vn", "-ac", "1", "-f", "s16le", "-"});
    sound.waitForFinished(-1);
    const QByteArray pcm = sound.readAllStandardOutput();
    qsizetype click = -1;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        const qint16 sample = qint16(quint8(pcm[i]) | quint8(pcm[i + 1]) << 8);
        if (std::abs(int(sample)) > 8000) {
            click = i / 2;
            break;
        }
    }
    EXPECT_NEAR(double(click) / 48000, 1.0, 0.001);
}
