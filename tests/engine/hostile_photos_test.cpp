// Photos of every kind a phone, an editor or a mistake can give: each becomes a full frame or fails
// with the tool's report; none hangs, crashes or slips a broken picture into a video.
#include "render/render.h"
#include "steps/picture.h"
#include "support/standin_job.h"
#include "support/test_support.h"
#include "util/settings.h"
#include "util/tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <vector>

#ifdef __linux__
#include <sys/resource.h>
#endif

using namespace ad_pipeline;
using test_support::CoutCapture;
using test_support::probe_stream;

namespace {

// Baseline JPEG writing, reduced to pictures whose every 8 x 8 block is flat: a block is only its
// DC level, so a file of any size (or a colour model FFmpeg cannot write, such as CMYK) is made in
// a moment without a child process.
class BitWriter {
public:
    void put(unsigned bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = (m_byte << 1) | ((bits >> i) & 1U);
            if (++m_filled == 8) flush_byte();
        }
    }
    QByteArray finish() {
        while (m_filled != 0) put(1, 1);
        return m_bytes;
    }

private:
    void flush_byte() {
        m_bytes.append(static_cast<char>(m_byte));
        if (m_byte == 0xFF) m_bytes.append('\0');
        m_byte = 0;
        m_filled = 0;
    }
    QByteArray m_bytes;
    unsigned m_byte = 0;
    int m_filled = 0;
};

QByteArray segment(quint8 marker, const QByteArray& body) {
    const qsizetype length = body.size() + 2;
    return QByteArray("\xFF") + static_cast<char>(marker) + static_cast<char>(length >> 8) +
           static_cast<char>(length & 0xFF) + body;
}

QByteArray be16(int value) {
    return QByteArray(1, static_cast<char>(value >> 8)) + static_cast<char>(value & 0xFF);
}

struct FlatJpeg {
    int width;
    int height;
    int components;     // 1 grey, 3 YCbCr, 4 CMYK stored inverted behind an Adobe marker
    int luma_sampling;  // 2: the first component at twice the others' resolution (4:2:0)
    std::function<int(int component, int block_x, int block_y)> level;  // 0..255
};

QByteArray make_jpeg(const FlatJpeg& picture) {
    // The usual DC table (categories 0..11) and an AC table holding only end-of-block, as code 0.
    const std::vector<int> dc_lengths{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::pair<unsigned, int>> dc_codes;  // code and length per category
    unsigned code = 0;
    for (int length = 1; length <= 16; ++length, code <<= 1)
        for (int n = 0; n < dc_lengths[length - 1]; ++n) dc_codes.push_back({code++, length});

    QByteArray out("\xFF\xD8", 2);
    if (picture.components == 4)  // Adobe, version 100, no flags, transform 0: plain CMYK
        out += segment(0xEE, QByteArray("Adobe\x00\x64\x00\x00\x00\x00\x00", 12));
    out += segment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\x01'));
    QByteArray frame = QByteArray(1, '\x08') + be16(picture.height) + be16(picture.width) +
                       static_cast<char>(picture.components);
    QByteArray scan(1, static_cast<char>(picture.components));
    for (int c = 0; c < picture.components; ++c) {
        const int sampling = c == 0 ? picture.luma_sampling : 1;
        frame += QByteArray(1, static_cast<char>(c + 1)) +
                 static_cast<char>(sampling << 4 | sampling) + '\0';
        scan += QByteArray(1, static_cast<char>(c + 1)) + '\0';
    }
    out += segment(0xC0, frame);
    QByteArray dc_table(1, '\0');
    for (int count : dc_lengths) dc_table += static_cast<char>(count);
    for (int category = 0; category < 12; ++category) dc_table += static_cast<char>(category);
    out += segment(0xC4, dc_table);
    out += segment(0xC4, QByteArray("\x10\x01", 2) + QByteArray(15, '\0') + '\0');
    out += segment(0xDA, scan + QByteArray("\x00\x3F\x00", 3));

    BitWriter bits;
    std::vector<int> previous(static_cast<size_t>(picture.components), 0);
    const int mcu_size = 8 * picture.luma_sampling;
    for (int my = 0; my < (picture.height + mcu_size - 1) / mcu_size; ++my)
        for (int mx = 0; mx < (picture.width + mcu_size - 1) / mcu_size; ++mx)
            for (int c = 0; c < picture.components; ++c) {
                const int sampling = c == 0 ? picture.luma_sampling : 1;
                for (int by = 0; by < sampling; ++by)
                    for (int bx = 0; bx < sampling; ++bx) {
                        const int dc =
                            8 * (picture.level(c, mx * sampling + bx, my * sampling + by) - 128);
                        const int diff = dc - previous[static_cast<size_t>(c)];
                        previous[static_cast<size_t>(c)] = dc;
                        int category = 0;
                        while ((std::abs(diff) >> category) != 0) ++category;
                        bits.put(dc_codes[static_cast<size_t>(category)].first,
                                 dc_codes[static_cast<size_t>(category)].second);
                        if (category > 0)
                            bits.put(
                                static_cast<unsigned>(diff > 0 ? diff : diff + (1 << category) - 1),
                                category);
                        bits.put(0, 1);  // end of block
                    }
            }
    return out + bits.finish() + QByteArray("\xFF\xD9", 2);
}

// The red, green, blue and alpha bytes of one pixel of a picture.
QByteArray pixel(const QString& path, int x, int y) {
    QProcess process;
    process.start("ffmpeg", {"-v", "error", "-i", path, "-vf",
                             QStringLiteral("crop=1:1:%1:%2,format=rgba").arg(x).arg(y), "-f",
                             "rawvideo", "-"});
    process.waitForFinished(-1);
    return process.readAllStandardOutput();
}

void ffmpeg_picture(const QString& source, const QString& path, const QStringList& extra = {}) {
    test_support::ffmpeg(QStringList{"-f", "lavfi", "-i", source, "-frames:v", "1"} + extra +
                         QStringList{path});
}

struct PhotoCase {
    const char* name;
    std::function<void(const QString& path)> make;
    bool composes;  // else the composite fails with the tool's report
};

// Inside the middle third of the frame, opaque where the rest is transparent black.
const char* const CUT_OUT =
    "format=rgba,geq=r='r(X,Y)*lt(abs(X-W/2),W/4)*lt(abs(Y-H/2),H/4)':"
    "g='g(X,Y)*lt(abs(X-W/2),W/4)*lt(abs(Y-H/2),H/4)':"
    "b='b(X,Y)*lt(abs(X-W/2),W/4)*lt(abs(Y-H/2),H/4)':a='255*lt(abs(X-W/2),W/4)*lt(abs(Y-H/2),H/"
    "4)'";

const std::vector<PhotoCase>& photo_corpus() {
    static const std::vector<PhotoCase> corpus{
        {"празна.jpg", [](const QString& path) { test_support::write_bytes(path, {}); }, false},
        {"текст.jpg",
         [](const QString& path) { test_support::write_bytes(path, "Това е текст, не снимка.\n"); },
         false},
        {"отрязана.jpg",
         [](const QString& path) {
             ffmpeg_picture("testsrc=size=640x480", path);
             test_support::write_bytes(path, test_support::read_file(path).left(4000));
         },
         true},
        {"cmyk червена.jpg",
         [](const QString& path) {
             // Ink C=0 M=100% Y=100% K=0, stored inverted as Photoshop writes it: red.
             test_support::write_bytes(path, make_jpeg({64, 48, 4, 1, [](int c, int, int) {
                                                            return c == 0 || c == 3 ? 255 : 0;
                                                        }}));
         },
         true},
        {"16 бита.png",
         [](const QString& path) {
             ffmpeg_picture("testsrc=size=320x240", path, {"-pix_fmt", "rgb48be"});
         },
         true},
        {"прозрачна.png",
         [](const QString& path) {
             ffmpeg_picture("testsrc=size=320x240", path, {"-vf", CUT_OUT});
         },
         true},
        {"сива.png",
         [](const QString& path) {
             ffmpeg_picture("testsrc=size=320x240", path, {"-pix_fmt", "gray"});
         },
         true},
        {"анимирана.webp",
         [](const QString& path) {
             test_support::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=5:duration=1",
                                   "-c:v", "libwebp", "-loop", "0", path});
         },
         false},
        // Large enough to be decoded smaller in a single pass: by the decoder, which cannot for
        // a lossless JPEG, and past an EXIF segment whose directory points nowhere.
        {"cmyk голяма.jpg",
         [](const QString& path) {
             test_support::write_bytes(path, make_jpeg({2400, 1800, 4, 1, [](int c, int bx, int) {
                                                            return c == 3 ? bx % 256 : 40;
                                                        }}));
         },
         true},
        {"без загуби.jpg",
         [](const QString& path) {
             ffmpeg_picture("testsrc=size=2400x1800", path, {"-c:v", "ljpeg", "-pix_fmt", "bgr24"});
         },
         true},
        {"счупен exif.jpg",
         [](const QString& path) {
             const QByteArray exif = QByteArray("Exif\0\0MM\0\x2A\x7F\xFF\xFF\xF0", 14);
             const QByteArray jpeg = make_jpeg(
                 {2200, 1300, 3, 2, [](int c, int, int by) { return c == 0 ? by % 256 : 128; }});
             test_support::write_bytes(path, jpeg.left(2) + segment(0xE1, exif) + jpeg.mid(2));
         },
         true},
        {"1x1.png",
         [](const QString& path) {
             ffmpeg_picture("testsrc=size=64x64", path, {"-vf", "scale=1:1"});
         },
         true},
        {"оферта%d.jpg",  // FFmpeg reads "%d" in an image's name as a numbered sequence
         [](const QString& path) {
             const QString plain = QFileInfo(path).dir().filePath("без шаблон.jpg");
             ffmpeg_picture("testsrc=size=320x240", plain);
             ASSERT_TRUE(QFile::rename(plain, path));
         },
         true},
    };
    return corpus;
}

}  // namespace

TEST(hostile_photos, each_photo_gives_a_full_frame_or_the_tools_report) {
    QTemporaryDir dir;
    QStringList outcomes;
    for (const PhotoCase& photo : photo_corpus()) {
        SCOPED_TRACE(photo.name);
        const QString path = dir.filePath(QString::fromUtf8(photo.name));
        photo.make(path);
        const QString png = dir.filePath("comp_0.png");
        QFile::remove(png);
        CoutCapture log;
        const bool ok = make_composite({W, H}, path, png);
        outcomes << QString::fromUtf8(photo.name) + (ok ? ": кадър" : ": грешка");
        EXPECT_EQ(ok, photo.composes) << log.text().toStdString();
        if (photo.composes) {
            EXPECT_EQ(log.text(), "");
            EXPECT_EQ(probe_stream(png, "v", "width"), "1080");
            EXPECT_EQ(probe_stream(png, "v", "height"), "1920");
        } else {
            EXPECT_TRUE(log.text().startsWith(
                "ГРЕШКА: " + make_composite_args({W, H}, path, "comp_0.png").join(' ') + '\n'));
            EXPECT_FALSE(QFile::exists(png));
        }
    }
    std::cout << outcomes.join(", ").toStdString() << '\n';
    // The CMYK photo keeps its colour: the middle of the frame is red.
    const QString png = dir.filePath("comp_cmyk.png");
    ASSERT_TRUE(make_composite({W, H}, dir.filePath("cmyk червена.jpg"), png));
    const QByteArray middle = pixel(png, 540, 960);
    ASSERT_EQ(middle.size(), 4);
    EXPECT_GT(static_cast<quint8>(middle[0]), 200);
    EXPECT_LT(static_cast<quint8>(middle[1]), 50);
    EXPECT_LT(static_cast<quint8>(middle[2]), 50);
}

TEST(hostile_photos, a_108_megapixel_photo_becomes_a_full_frame) {
    QTemporaryDir dir;
    const QString path = dir.filePath("огромна 12000x9000.jpg");
    // A phone-like 4:2:0 picture: a grey ramp across, blue-ish chroma.
    test_support::write_bytes(path, make_jpeg({12000, 9000, 3, 2, [](int c, int bx, int) {
                                                   return c == 0 ? 30 + bx * 200 / 1500
                                                                 : (c == 1 ? 160 : 110);
                                               }}));
    ASSERT_EQ(probe_stream(path, "v", "width"), "12000");
    ASSERT_EQ(probe_stream(path, "v", "height"), "9000");
    const QString png = dir.filePath("comp_0.png");
    ASSERT_TRUE(make_composite({W, H}, path, png));
#ifdef __linux__
    // Measured, not judged: the largest child so far, which in a run of this test alone is the
    // composite.
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    RecordProperty("children_peak_kib", std::to_string(children.ru_maxrss));
    std::cout << "peak of the children so far: " << children.ru_maxrss << " KiB\n";
#endif
    EXPECT_EQ(probe_stream(png, "v", "width"), "1080");
    EXPECT_EQ(probe_stream(png, "v", "height"), "1920");
}

class hostile_photo_job : public standin_job::StandInJob {};

TEST_F(hostile_photo_job, every_photo_that_composes_also_makes_a_whole_advert_both_ways) {
    QStringList photos;
    for (const PhotoCase& photo : photo_corpus()) {
        const QString path = base.filePath(QString::fromUtf8(photo.name));
        photo.make(path);
        if (photo.composes) photos << path;
    }
    for (const bool single_pass : {false, true}) {
        SCOPED_TRACE(single_pass ? "single pass" : "step by step");
        const QString out = base.filePath("реклама.mp4");
        ad_pipeline::RenderOptions options = job_options();
        options.single_pass = single_pass;
        CoutCapture log;
        ASSERT_TRUE(render_ad(
            {.hook = "Кука", .cta = "Купи", .images = photos, .voice = standin_job::VOICE}, out,
            options))
            << log.text().toStdString();
        standin_job::expect_advert(out);
        // The single pass makes every slide inside its one run.
        EXPECT_EQ(QDir(job_dir()).entryList({"slide_*.mp4"}).size(),
                  single_pass ? 0 : photos.size());
        ASSERT_TRUE(QDir(job_dir()).removeRecursively());
    }
}
