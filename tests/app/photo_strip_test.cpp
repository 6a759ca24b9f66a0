/*
 * Builds small pictures, broken files and drags, and checks what the photo strip and its helpers
 * make of them. Thumbnails are first tested directly through make_thumbnail, then through a strip,
 * where photos appear at once and their checks end later, so the tests wait before they read
 * thumbnails or click tiles. Order, removal and refusal are followed through the strip's list of
 * photos and its signals. Drops are sent to the strip's viewport, at points taken from the tiles'
 * positions. The last test covers the wording shown for refused files.
 */
#include "window/photo_strip.h"

#include "support/drop_support.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace lumerio;
using test_support::drag_and_drop;
using test_support::files_mime;

namespace {

// A picture of flat colours: `left` on the left half, `right` on the right one.
QImage two_colours(QSize size, QColor left, QColor right) {
    QImage image(size, QImage::Format_RGB32);
    // The whole picture gets the right colour first and the left half is painted over it; with
    // equal colours the picture is plain.
    image.fill(right);
    QPainter painter(&image);
    painter.fillRect(0, 0, size.width() / 2, size.height(), left);
    return image;
}

// The format is passed explicitly, so the file's suffix does not decide it, which lets a test
// write a PNG under a .jpg name. A failed assertion leaves this helper alone; the calling test
// goes on.
void save(const QImage& image, const QString& path, const char* format) {
    ASSERT_TRUE(image.save(path, format)) << path.toStdString();
}

// A JPEG whose orientation tag says that it is shown turned a quarter clockwise, as a phone held
// upright stores its photos.
void save_turned_jpeg(const QImage& image, const QString& path) {
    save(image, path, "JPEG");
    // The encoded bytes must be read before the file is opened for writing below, which empties
    // it.
    const QByteArray jpeg = test_support::read_file(path);
    // Exif, big-endian TIFF, one entry: orientation (0x0112), SHORT, 1 value, 6.
    const QByteArray exif = QByteArray("Exif\0\0MM\0*\0\0\0\x08\0\x01", 16) +
                            QByteArray("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12) +
                            QByteArray("\0\0\0\0", 4);
    // The length of a JPEG segment counts its own two bytes but not the marker before it: 16 + 12
    // + 4 bytes of Exif make 32, so 34 is written, high byte first. The explicit sizes above are
    // needed because the data contains zero bytes.
    const qsizetype length = exif.size() + 2;
    const QByteArray segment = QByteArray("\xFF\xE1") + static_cast<char>(length >> 8) +
                               static_cast<char>(length & 0xFF) + exif;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The first two bytes of a JPEG mark its start; the new segment goes right after them and the
    // rest follows unchanged.
    file.write(jpeg.left(2) + segment + jpeg.mid(2));
}

// Writes plain text whatever the name says, so a file called .jpg can only be refused for its
// content.
void write_text(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Това е текст, не снимка.\n");
}

// What one refusal named: each file with its reason.
QStringList described(const QVariant& refused) {
    QStringList files;
    // If the signal's argument held another type, value() would give an empty list and the
    // comparison in the test would fail.
    for (const RefusedFile& file : refused.value<QList<RefusedFile>>())
        files << file.name + ": " + file.reason;
    return files;
}

// The tolerance of less than 40 per channel absorbs JPEG loss and scaling.
bool near(QColor actual, QColor expected) {
    return std::abs(actual.red() - expected.red()) < 40 &&
           std::abs(actual.green() - expected.green()) < 40 &&
           std::abs(actual.blue() - expected.blue()) < 40;
}

// Any two of these colours differ by at least 170 in two channels, far above the tolerance of
// near(), so one cannot pass for another.
const QColor RED(220, 30, 30);
const QColor GREEN(30, 200, 30);
const QColor BLUE(30, 30, 220);

class photo_strip : public testing::Test {
protected:
    QTemporaryDir dir;
    // Declared after the folder and so destroyed before it: the strip is gone by the time the
    // files it was given are deleted.
    std::unique_ptr<PhotoStrip> strip = std::make_unique<PhotoStrip>();

    // The default size has sides of 4:3, on which the expected thumbnail size in the order test
    // relies.
    QString photo(const QString& name, QColor colour, QSize size = {400, 300}) {
        const QString path = dir.filePath(name);
        save(two_colours(size, colour, colour), path, "PNG");
        return path;
    }

    bool wait_for_checks() {
        // Runs the event loop while it waits, so the results of the checks can arrive. After 20
        // seconds it gives up and returns false, which is why the tests assert on it.
        return QTest::qWaitFor([this] { return !strip->checking(); }, 20000);
    }

    // The tiles as the user sees them, left to right.
    QList<QWidget*> tiles() {
        QApplication::processEvents();  // the row lays the tiles out
        QList<QWidget*> found;
        for (QWidget* tile : strip->findChildren<QWidget*>("photo_tile")) found << tile;
        // findChildren follows the tree of objects, not the screen, so after a move its order may
        // differ from what the user sees; the x position decides.
        std::sort(found.begin(), found.end(),
                  [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
        return found;
    }

    // A point on the left edge of tile `index`, in the coordinates drops arrive in.
    QPoint left_of(int index) {
        QWidget* tile = tiles().at(index);
        // Three pixels from the edge lies well inside the tile's left half, so a drop there means
        // before this tile.
        return tile->mapTo(strip->viewport(), QPoint(3, tile->height() / 2));
    }

    // Bare file names, as the temporary folder's path differs from run to run.
    QStringList names() {
        QStringList result;
        for (const QString& path : strip->photos()) result << QFileInfo(path).fileName();
        return result;
    }
};

// Each case writes a file, or leaves it missing, and states whether it is readable and how large
// its thumbnail is. A photo has to be readable by FFmpeg too, so a preview that the window could
// draw is not enough.
TEST(photo_thumbnail, photos_that_ffmpeg_reads_too_are_readable_and_upright) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
        bool readable;
        QSize size;  // of the thumbnail in a square of 72
    };
    const Case cases[] = {
        {"пейзаж.jpg",
         [](const QString& p) {
             // Scaled to fit the square: 400 × 300 becomes 72 wide and 72 * 300 / 400 = 54 high.
             save(two_colours({400, 300}, RED, BLUE), p, "JPEG");
         },
         true,
         {72, 54}},
        {"изправена.jpg",
         [](const QString& p) {
             // Stored as 400 × 300 but shown as 300 × 400, so the sides of the thumbnail change
             // places: 54 × 72.
             save_turned_jpeg(two_colours({400, 300}, RED, BLUE), p);
         },
         true,
         {54, 72}},
        {"малка.png",
         [](const QString& p) {
             // Smaller than the square already, so it keeps its size and is not enlarged.
             save(two_colours({40, 30}, RED, BLUE), p, "PNG");
         },
         true,
         {40, 30}},
        {"png с име на jpg.jpg",
         [](const QString& p) {
             // The content decides, not the suffix: a PNG under a .jpg name is still a photo.
             save(two_colours({300, 300}, RED, BLUE), p, "PNG");
         },
         true,
         {72, 72}},
        {"снимка.webp",
         [](const QString& p) {
             save(two_colours({200, 100}, RED, BLUE), p, "WEBP");
         },
         true,
         {72, 36}},
        {"текст.jpg", [](const QString& p) { write_text(p); }, false, {0, 0}},
        {"празна.png",
         [](const QString& p) { QFile(p).open(QIODevice::WriteOnly); },
         false,
         {0, 0}},
        {"няма я.jpg", [](const QString&) {}, false, {0, 0}},
        // Formats the window reads but FFmpeg does not.
        {"анимирана.webp",
         [](const QString& p) {
             // One second at five frames a second gives an animation of five pictures. Making it
             // needs an ffmpeg with the libwebp encoder.
             test_support::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=5:duration=1",
                                   "-c:v", "libwebp", "-loop", "0", p});
         },
         false,
         {0, 0}},
        {"безжична.wbmp",
         [](const QString& p) {
             save(two_colours({40, 30}, RED, BLUE), p, "WBMP");
         },
         false,
         {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        c.make(path);
        const Thumbnail thumbnail = make_thumbnail(path, 72);
        EXPECT_EQ(thumbnail.readable, c.readable);
        // For an unreadable file the image is null, and a null image has the size 0 × 0 given in
        // the table.
        EXPECT_EQ(thumbnail.image.size(), c.size);
    }

    // The upright one has the photo's left half on top, as its tag says.
    const QImage upright = make_thumbnail(dir.filePath("изправена.jpg"), 72).image;
    // The thumbnail is 54 × 72, so the colours meet around row 36. Rows 10 and 62 lie far from
    // that border, where scaling blends the two.
    EXPECT_TRUE(near(upright.pixelColor(27, 10), RED))
        << upright.pixelColor(27, 10).name().toStdString();
    EXPECT_TRUE(near(upright.pixelColor(27, 62), BLUE));
}

TEST(photo_thumbnail, a_photo_beyond_the_readers_memory_limit_is_kept_without_a_preview) {
    QTemporaryDir dir;
    // Its reader decodes it whole before scaling it down: 3.1 MiB.
    const QString path = dir.filePath("огромна.bmp");
    save(two_colours({1000, 800}, RED, BLUE), path, "BMP");
    // The limit, counted in MiB, holds for the whole process, so it is remembered and put back
    // before the checks; left at 1 it would affect the tests that follow.
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1);
    const Thumbnail thumbnail = make_thumbnail(path, 72);
    QImageReader::setAllocationLimit(limit);
    // Running out of the allowed memory says nothing against the file itself, so the photo stays
    // usable and merely lacks a picture.
    EXPECT_TRUE(thumbnail.readable);
    EXPECT_TRUE(thumbnail.image.isNull());
}

TEST_F(photo_strip, thumbnails_follow_the_order_of_the_slides) {
    strip->resize(600, strip->height());
    QSignalSpy changed(strip.get(), &PhotoStrip::photos_changed);
    EXPECT_TRUE(strip->isHidden());
    strip->add_photos(
        {photo("1 червена.png", RED), photo("2 зелена.png", GREEN), photo("3 синя.png", BLUE)});
    EXPECT_EQ(names(), QStringList({"1 червена.png", "2 зелена.png", "3 синя.png"}));
    // One addition gives one signal, however many photos it brings.
    EXPECT_EQ(changed.size(), 1);
    EXPECT_FALSE(strip->isHidden());
    ASSERT_TRUE(wait_for_checks());
    const QColor expected[] = {RED, GREEN, BLUE};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QImage thumbnail = strip->thumbnail(i);
        // Photos of 4:3 fill the square's width.
        ASSERT_EQ(thumbnail.size(), QSize(PhotoStrip::THUMB_SIDE, PhotoStrip::THUMB_SIDE * 3 / 4));
        // The size was asserted first, so the centre is a valid pixel even if no thumbnail had
        // been made.
        EXPECT_TRUE(near(thumbnail.pixelColor(thumbnail.rect().center()), expected[i]));
    }
}

TEST_F(photo_strip, a_dragged_thumbnail_moves_its_photo_to_where_it_is_dropped) {
    strip->show();
    strip->resize(600, strip->height());
    strip->add_photos({photo("a.png", RED), photo("b.png", GREEN), photo("c.png", BLUE)});
    ASSERT_TRUE(wait_for_checks());
    QSignalSpy changed(strip.get(), &PhotoStrip::photos_changed);

    // The caller owns the drag data, hence the unique_ptr. Index 2 is "c.png", which the drop puts
    // before "a.png".
    std::unique_ptr<QMimeData> last(strip->drag_data(2));
    EXPECT_EQ(drag_and_drop(strip->viewport(), left_of(0), last.get()), Qt::MoveAction);
    EXPECT_EQ(names(), QStringList({"c.png", "a.png", "b.png"}));
    // The thumbnail must travel with its photo: the first one is now blue, the colour of "c.png".
    EXPECT_TRUE(near(strip->thumbnail(0).pixelColor(10, 10), BLUE));

    // Dropped past the last tile: to the end.
    std::unique_ptr<QMimeData> first(strip->drag_data(0));
    // 30 pixels to the right of the last tile's corner there is no tile to drop on. "c.png" goes
    // from first to last, which restores a, b, c.
    const QPoint past_the_end = tiles().at(2)->geometry().topRight() + QPoint(30, 20);
    EXPECT_EQ(drag_and_drop(strip->viewport(), past_the_end, first.get()), Qt::MoveAction);
    EXPECT_EQ(names(), QStringList({"a.png", "b.png", "c.png"}));

    // Dropped where it already stands: nothing moves.
    std::unique_ptr<QMimeData> middle(strip->drag_data(1));
    drag_and_drop(strip->viewport(), left_of(1), middle.get());
    EXPECT_EQ(names(), QStringList({"a.png", "b.png", "c.png"}));
    // Two drops changed the order and were announced; the one that moved nothing sent no signal.
    EXPECT_EQ(changed.size(), 2);

    // A drag from another strip means nothing here.
    PhotoStrip other;
    other.add_photos({photo("d.png", RED)});
    // Index 0 exists in both strips, so a drag known by its index alone would have moved "a.png"
    // here.
    std::unique_ptr<QMimeData> foreign(other.drag_data(0));
    EXPECT_EQ(drag_and_drop(strip->viewport(), left_of(0), foreign.get()), Qt::IgnoreAction);
    EXPECT_EQ(names(), QStringList({"a.png", "b.png", "c.png"}));
}

TEST_F(photo_strip, each_tile_removes_its_own_photo) {
    strip->show();
    strip->add_photos({photo("a.png", RED), photo("b.png", GREEN), photo("c.png", BLUE)});
    ASSERT_TRUE(wait_for_checks());
    // The tile in the middle shows "b.png"; its button is found by object name inside that tile,
    // so the click cannot reach another tile's button.
    QTest::mouseClick(tiles().at(1)->findChild<QToolButton*>("remove_photo_btn"), Qt::LeftButton);
    EXPECT_EQ(names(), QStringList({"a.png", "c.png"}));
    EXPECT_EQ(tiles().size(), 2);
    // The indices close up after a removal: number 1 is now "c.png", which is blue.
    EXPECT_TRUE(near(strip->thumbnail(1).pixelColor(10, 10), BLUE));

    strip->clear();
    EXPECT_TRUE(strip->photos().isEmpty());
    EXPECT_TRUE(strip->isHidden());
}

TEST_F(photo_strip, files_that_are_no_photos_leave_and_are_named_together) {
    QSignalSpy refused(strip.get(), &PhotoStrip::refused);
    const QString text = dir.filePath("бележка.jpg");
    write_text(text);
    strip->add_photos(
        {photo("a.png", RED), text, dir.filePath("няма я.png"), photo("b.png", BLUE)});
    EXPECT_EQ(strip->photos().size(), 4);  // until they are checked
    ASSERT_TRUE(refused.wait(20000));
    // Two bad files from one addition are reported by a single signal, so the user gets one
    // message and not two.
    EXPECT_EQ(refused.size(), 1);
    // The first at() picks the emission, the second its argument. The files are named in the order
    // they were added, each with its own reason.
    EXPECT_EQ(described(refused.at(0).at(0)),
              QStringList({"бележка.jpg: не е снимка, която програмата може да прочете",
                           "няма я.png: не съществува"}));
    EXPECT_EQ(names(), QStringList({"a.png", "b.png"}));

    // Removed before its check ended: no longer the user's concern. The checks run one at a time
    // in the order they were asked for, so the refusal of a later addition comes after it.
    strip->add_photos({text});
    // After "a.png" and "b.png" the text file has index 2. It is removed before the event loop
    // runs again, so the result of its check cannot have reached the strip yet.
    strip->remove_photo(2);
    strip->add_photos({dir.filePath("и тази я няма.png")});
    ASSERT_TRUE(refused.wait(20000));
    // The total of two shows that the removed file caused no signal of its own, and the next line
    // that it was not named along with the later one.
    EXPECT_EQ(refused.size(), 2);
    EXPECT_EQ(described(refused.at(1).at(0)), QStringList({"и тази я няма.png: не съществува"}));
    EXPECT_EQ(names(), QStringList({"a.png", "b.png"}));
}

TEST_F(photo_strip, files_dropped_on_the_strip_go_where_they_were_dropped) {
    strip->show();
    strip->add_photos({photo("a.png", RED), photo("b.png", GREEN)});
    ASSERT_TRUE(wait_for_checks());
    QSignalSpy dropped(strip.get(), &PhotoStrip::files_dropped);
    // Neither file exists: the strip passes the paths on as dropped and adds nothing by itself.
    const std::unique_ptr<QMimeData> files =
        files_mime({dir.filePath("x.jpg"), dir.filePath("y.png")});
    EXPECT_NE(drag_and_drop(strip->viewport(), left_of(1), files.get()), Qt::IgnoreAction);
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped.at(0).at(0).toStringList(),
              QStringList({dir.filePath("x.jpg"), dir.filePath("y.png")}));
    // The left edge of tile 1 means before "b.png", so the signal carries index 1 as the place for
    // the new files.
    EXPECT_EQ(dropped.at(0).at(1).toInt(), 1);

    // Text without files is no drop for the strip.
    QMimeData text;
    text.setText("просто текст");
    EXPECT_EQ(drag_and_drop(strip->viewport(), left_of(0), &text), Qt::IgnoreAction);
    QMimeData web;
    web.setUrls({QUrl("https://example.com/снимка.jpg")});
    // A web address names no file on this machine, so the list comes back empty; the function is
    // asked directly, without a drop.
    EXPECT_TRUE(PhotoStrip::dropped_files(&web).isEmpty());
}

TEST(photo_strip_message, names_one_file_or_lists_several_each_with_its_reason) {
    const InputError one = refused_photos_message(
        {{.name = "бележка.jpg", .reason = "не е снимка, която програмата може да прочете"}});
    EXPECT_EQ(one.title, "Неподходящ файл");
    EXPECT_EQ(one.text,
              "Файлът „бележка.jpg“ не е снимка, която програмата може да прочете.\nНе е "
              "добавен. Избери снимка във формат JPEG, PNG или WebP.");
    // The second name contains "%1" on purpose: were it filled in by chained arg() calls, a later
    // argument would replace that mark inside the name. The text must show it unchanged.
    const InputError several = refused_photos_message(
        {{.name = "а.jpg", .reason = "не съществува"},
         {.name = "б %1.png", .reason = "не е обикновен файл (а папка, канал или устройство)"}});
    EXPECT_EQ(several.title, "Неподходящи файлове");
    EXPECT_EQ(several.text,
              "Тези файлове не са добавени:\n„а.jpg“ не съществува.\n„б %1.png“ не е обикновен "
              "файл (а папка, канал или устройство).\nИзбери снимки във формат JPEG, PNG или "
              "WebP.");
}

}  // namespace
