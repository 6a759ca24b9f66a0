/*
 * Shows the advert's photos as a row of tiles and lets the user reorder, remove and drop them.
 * add_photos gives each photo an id, a tile and a check on the pool's thread; the check's result
 * comes back as a queued call to _on_checked, which fills the tile or takes the photo out again.
 * The list of photos and the row's layout must stay in the same order, so each change updates both
 * and ends in _after_change. Work that finishes later, such as checks, clicks and drags, names a
 * photo by its id and looks up its index only when needed, as indexes shift meanwhile.
 */
#include "window/photo_strip.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QSet>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace lumerio {
namespace {

const QString DRAG_FORMAT = QStringLiteral("application/x-lumerio-photo");
constexpr int TILE_PADDING = 3;
// 56 + 2 * 3 + 2 = 64 pixels; the strip's height and the drop marker's follow from it.
constexpr int TILE_SIDE = PhotoStrip::THUMB_SIDE + 2 * TILE_PADDING + 2;  // and the tile's frame
constexpr int TILE_SPACING = 6;
constexpr int REMOVE_SIDE = 18;
constexpr int SCROLL_EDGE = 24;  // a drag this close to an end of the strip scrolls it
constexpr int SCROLL_STEP = 12;

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

// One photo of the strip: its thumbnail (or, until it is checked, an ellipsis), a button that
// removes it, and a drag that moves it.
class PhotoTile : public QFrame {
public:
    PhotoTile(PhotoStrip* strip, quint64 id, const QString& path) : m_strip(strip), m_id(id) {
        setObjectName(QStringLiteral("photo_tile"));
        setFrameShape(QFrame::StyledPanel);
        setFixedSize(TILE_SIDE, TILE_SIDE);
        setToolTip(QDir::toNativeSeparators(path));
        setCursor(Qt::OpenHandCursor);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(TILE_PADDING, TILE_PADDING, TILE_PADDING, TILE_PADDING);
        m_picture = new QLabel(QStringLiteral("…"));
        m_picture->setAlignment(Qt::AlignCenter);
        m_picture->setWordWrap(true);
        layout->addWidget(m_picture);
        // The button lies outside the layout, over the picture: it is created after the label, so
        // it is stacked above it. The fixed size is already set, so width() is 64 here and the
        // button lands at x = 64 - 18 - 2 = 44.
        auto* remove = new QToolButton(this);
        remove->setObjectName(QStringLiteral("remove_photo_btn"));
        remove->setText(QStringLiteral("×"));
        remove->setToolTip(QStringLiteral("Премахни снимката"));
        remove->setCursor(Qt::ArrowCursor);
        remove->setFixedSize(REMOVE_SIDE, REMOVE_SIDE);
        remove->move(width() - REMOVE_SIDE - 2, 2);
        // The index is looked up at the click, since the photo may have moved since the tile was
        // made.
        connect(remove, &QToolButton::clicked, this,
                [this] { m_strip->remove_photo(static_cast<int>(m_strip->_index_of(m_id))); });
    }

    // The thumbnail, or the file's name for a photo too large to preview.
    void show_checked(const QImage& thumbnail, const QString& path) {
        if (thumbnail.isNull()) {
            m_picture->setText(file_name(path));
            return;
        }
        QPixmap pixmap = QPixmap::fromImage(thumbnail);
        // The thumbnail was made in the screen's own pixels; without this ratio an 84-pixel image
        // on a 1.5 screen would be drawn 84 wide instead of 56.
        pixmap.setDevicePixelRatio(devicePixelRatioF());
        m_picture->setPixmap(pixmap);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) m_press = event->position().toPoint();
        QFrame::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        // A small slip of the hand during a click must not start a drag. With a start distance of
        // 10, a move of 6 across and 4 down is enough, as the two are added.
        if ((event->buttons() & Qt::LeftButton) &&
            (event->position().toPoint() - m_press).manhattanLength() >=
                QApplication::startDragDistance())
            m_strip->_start_drag(m_id);
    }

private:
    PhotoStrip* m_strip;
    quint64 m_id;
    QLabel* m_picture = nullptr;
    QPoint m_press;
};

InputError refused_photos_message(const QList<RefusedFile>& files) {
    if (files.size() == 1) {
        return {QStringLiteral("Неподходящ файл"),
                QStringLiteral("Файлът „%1“ %2.\nНе е добавен. Избери снимка във формат JPEG, PNG "
                               "или WebP.")
                    .arg(files.first().name, files.first().reason)};
    }
    // Name and reason go into one arg() call, which fills both places at once; in chained calls a
    // file name containing "%1" would itself be filled in.
    QStringList lines;
    for (const RefusedFile& file : files)
        lines << QStringLiteral("„%1“ %2.").arg(file.name, file.reason);
    return {QStringLiteral("Неподходящи файлове"),
            QStringLiteral("Тези файлове не са добавени:\n%1\nИзбери снимки във формат JPEG, PNG "
                           "или WebP.")
                .arg(lines.join(QLatin1Char('\n')))};
}

PhotoStrip::PhotoStrip(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("photo_strip"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    m_row = new QWidget;
    m_row_layout = new QHBoxLayout(m_row);
    m_row_layout->setContentsMargins(0, 0, 0, 0);
    m_row_layout->setSpacing(TILE_SPACING);
    // The stretch stays last and keeps the tiles to the left. Nothing else but tiles is in the
    // layout, so a photo's index in m_photos is also its tile's index here.
    m_row_layout->addStretch();
    setWidget(m_row);
    // A child of the row but not of its layout: it scrolls along with the tiles without shifting
    // their indexes.
    m_drop_marker = new QFrame(m_row);
    m_drop_marker->setFixedSize(3, TILE_SIDE);
    m_drop_marker->setAutoFillBackground(true);
    QPalette marker = m_drop_marker->palette();
    marker.setColor(QPalette::Window, marker.color(QPalette::Highlight));
    m_drop_marker->setPalette(marker);
    m_drop_marker->hide();
    // The scroll bar takes room only while there is something to scroll: the window's smallest
    // size has none to spare.
    const auto fit_height = [this] {
        const QScrollBar* bar = horizontalScrollBar();
        setFixedHeight(TILE_SIDE + (bar->maximum() > 0 ? bar->sizeHint().height() : 0));
    };
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, fit_height);
    fit_height();
    setAcceptDrops(true);
    // Drags arrive at the viewport, and the scroll area passes them to the handlers below, so
    // their positions are in viewport coordinates.
    viewport()->setAcceptDrops(true);
    m_checks.setMaxThreadCount(1);
    hide();
}

PhotoStrip::~PhotoStrip() {
    // The queue is emptied first, or waitForDone would sit through every check still in it. A
    // result the running check posts meanwhile is discarded with the strip, which is the call's
    // context object.
    m_checks.clear();
    m_checks.waitForDone();
}

QStringList PhotoStrip::photos() const {
    QStringList paths;
    for (const Photo& photo : m_photos) paths << photo.path;
    return paths;
}

QImage PhotoStrip::thumbnail(int index) const {
    return index >= 0 && index < m_photos.size() ? m_photos.at(index).thumbnail : QImage();
}

bool PhotoStrip::checking() const {
    return std::any_of(m_photos.begin(), m_photos.end(),
                       [](const Photo& photo) { return !photo.checked; });
}

void PhotoStrip::add_photos(const QStringList& paths, int at) {
    if (paths.isEmpty()) return;
    if (at < 0 || at > m_photos.size()) at = static_cast<int>(m_photos.size());
    const int addition = ++m_last_addition;
    // The count is set for the whole addition before the first check starts, so it reaches zero
    // only with the last file's result.
    m_additions.insert(addition, {.unchecked = static_cast<int>(paths.size()), .refused = {}});
    for (const QString& path : paths) {
        Photo photo;
        photo.id = ++m_last_id;
        photo.addition = addition;
        photo.path = path;
        photo.tile = new PhotoTile(this, photo.id, path);
        // The tile is made without a parent; the layout hands it to the row, which then owns it.
        m_row_layout->insertWidget(at, photo.tile);
        // Moving `at` on keeps the given order: two files added at 1 land at 1 and 2.
        m_photos.insert(at++, photo);
        _check(photo);
    }
    _after_change();
}

void PhotoStrip::remove_photo(int index) {
    // Also covers the -1 that _index_of gives for a photo already gone. The photo's addition is
    // left alone: its check still reports and is counted there.
    if (index < 0 || index >= m_photos.size()) return;
    PhotoTile* tile = m_photos.takeAt(index).tile;
    m_row_layout->removeWidget(tile);
    // Its own button may be what asked for this, so the tile goes once that click is over.
    tile->setParent(nullptr);
    tile->deleteLater();
    _after_change();
}

void PhotoStrip::move_photo(int from, int before) {
    if (from < 0 || from >= m_photos.size() || before < 0 || before > m_photos.size()) return;
    // `before` is counted with the photo still in its place, so a move to the right ends one
    // lower. In A B C D, moving 1 before 3 gives to = 2 and A C B D; moving 1 before 1 or 2
    // changes nothing and emits nothing.
    const int to = before > from ? before - 1 : before;
    if (to == from) return;
    m_photos.move(from, to);
    m_row_layout->removeWidget(m_photos.at(to).tile);
    m_row_layout->insertWidget(to, m_photos.at(to).tile);
    _after_change();
}

// Goes through remove_photo, so photos_changed is emitted once for each photo, and not at all for
// an empty strip.
void PhotoStrip::clear() {
    while (!m_photos.isEmpty()) remove_photo(static_cast<int>(m_photos.size()) - 1);
}

QMimeData* PhotoStrip::drag_data(int index) const {
    // For an index out of range the data stays empty, which _dragged_index takes for a foreign
    // drag. The caller owns the result until a QDrag takes it over.
    auto* mime = new QMimeData;
    if (index >= 0 && index < m_photos.size()) {
        // Which program, which strip and which photo: a drop elsewhere means nothing.
        mime->setData(DRAG_FORMAT, QStringLiteral("%1 %2 %3")
                                       .arg(QCoreApplication::applicationPid())
                                       .arg(reinterpret_cast<quintptr>(this))
                                       .arg(m_photos.at(index).id)
                                       .toLatin1());
    }
    return mime;
}

QStringList accept_dropped_files(QDropEvent* event) {
    QStringList files = PhotoStrip::dropped_files(event->mimeData());
    if (files.isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
    return files;
}

QStringList PhotoStrip::dropped_files(const QMimeData* mime) {
    QStringList paths;
    if (mime == nullptr) return paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) paths << QDir::cleanPath(url.toLocalFile());
    }
    return paths;
}

void PhotoStrip::dragEnterEvent(QDragEnterEvent* event) {
    // Asked first because a tile's drag carries no file URLs, so accept_dropped_files would ignore
    // it.
    if (_dragged_index(event->mimeData())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return;
    }
    accept_dropped_files(event);
}

void PhotoStrip::dragMoveEvent(QDragMoveEvent* event) {
    const QPoint pos = event->position().toPoint();
    QScrollBar* bar = horizontalScrollBar();
    // Scrolling comes before the marker is placed, because it changes which tile lies under the
    // pointer. The bar itself keeps the value within its range.
    if (pos.x() < SCROLL_EDGE) bar->setValue(bar->value() - SCROLL_STEP);
    if (pos.x() > viewport()->width() - SCROLL_EDGE) bar->setValue(bar->value() + SCROLL_STEP);
    _show_drop_marker(_drop_index(pos));
    if (_dragged_index(event->mimeData())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->acceptProposedAction();
    }
}

void PhotoStrip::dragLeaveEvent(QDragLeaveEvent* event) {
    m_drop_marker->hide();
    QScrollArea::dragLeaveEvent(event);
}

void PhotoStrip::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the marker is hidden here as well.
    m_drop_marker->hide();
    const int before = _drop_index(event->position().toPoint());
    if (const std::optional<qsizetype> from = _dragged_index(event->mimeData())) {
        move_photo(static_cast<int>(*from), before);
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return;
    }
    if (const QStringList files = accept_dropped_files(event); !files.isEmpty())
        emit files_dropped(files, before);
}

void PhotoStrip::_check(const Photo& photo) {
    // Rounded up so the image is not short of pixels: 56 * 1.1 = 61.6 gives 62.
    const int side = static_cast<int>(std::ceil(THUMB_SIDE * devicePixelRatioF()));
    // The task holds copies, since the photo may move or go before it runs. On the pool's thread
    // it only checks the file; the queued call brings the result to the strip's own thread, so
    // m_photos needs no lock.
    m_checks.start(
        [strip = this, id = photo.id, addition = photo.addition, path = photo.path, side] {
            const CheckedPhoto checked = check_photo(path, side);
            QMetaObject::invokeMethod(
                strip, [=] { strip->_on_checked(id, addition, checked); }, Qt::QueuedConnection);
        });
}

void PhotoStrip::_on_checked(quint64 id, int addition, const CheckedPhoto& checked) {
    Addition& state = m_additions[addition];
    // A photo removed while it was checked no longer counts, whatever its check found.
    if (const qsizetype index = _index_of(id); index >= 0) {
        Photo& photo = m_photos[index];
        if (checked.problem) {
            // Noted before the removal, after which `photo` no longer refers to this entry.
            state.refused.append({.name = file_name(photo.path), .reason = *checked.problem});
            remove_photo(static_cast<int>(index));
        } else {
            photo.checked = true;
            photo.thumbnail = checked.thumbnail;
            photo.tile->show_checked(checked.thumbnail, photo.path);
        }
    }
    // Each result counts, also that of a photo removed meanwhile, or the addition would never
    // finish. With three files and the second refused, the count goes 2, 1, 0 and `refused` is
    // emitted once, at 0.
    if (--state.unchecked > 0) return;
    const QList<RefusedFile> files = m_additions.take(addition).refused;
    if (!files.isEmpty()) emit refused(files);
}

void PhotoStrip::_start_drag(quint64 id) {
    const qsizetype index = _index_of(id);
    if (index < 0) return;
    PhotoTile* tile = m_photos.at(index).tile;
    // The drag deletes itself when it ends.
    auto* drag = new QDrag(tile);
    drag->setMimeData(drag_data(static_cast<int>(index)));
    drag->setPixmap(tile->grab());
    drag->setHotSpot(tile->rect().center());
    // Returns only when the drag is over; a drop on this strip has by then moved the photo, so
    // `index` may be out of date.
    drag->exec(Qt::MoveAction);
}

qsizetype PhotoStrip::_index_of(quint64 id) const {
    for (qsizetype i = 0; i < m_photos.size(); ++i) {
        if (m_photos.at(i).id == id) return i;
    }
    return -1;
}

std::optional<qsizetype> PhotoStrip::_dragged_index(const QMimeData* mime) const {
    if (mime == nullptr || !mime->hasFormat(DRAG_FORMAT)) return std::nullopt;
    const QList<QByteArray> parts = mime->data(DRAG_FORMAT).split(' ');
    // The process number is compared as well as the address, because a strip in another running
    // copy may have the same address. Text that is no number reads as 0, an id no photo has, as
    // ids start at 1.
    if (parts.size() != 3 || parts[0].toLongLong() != QCoreApplication::applicationPid() ||
        parts[1].toULongLong() != reinterpret_cast<quintptr>(this))
        return std::nullopt;
    const qsizetype index = _index_of(parts[2].toULongLong());
    return index < 0 ? std::nullopt : std::optional(index);
}

int PhotoStrip::_drop_index(const QPoint& pos) const {
    // Row coordinates take the scrolling into account. Tiles start at 0, 70, 140 and so on, with
    // centres at 31 and 101: x = 20 gives 0, x = 50 gives 1, and x past the last centre gives the
    // count.
    const int x = m_row->mapFrom(viewport(), pos).x();
    for (qsizetype i = 0; i < m_photos.size(); ++i) {
        if (x < m_photos.at(i).tile->geometry().center().x()) return static_cast<int>(i);
    }
    return static_cast<int>(m_photos.size());
}

void PhotoStrip::_show_drop_marker(int index) {
    int x = 0;
    // The marker goes in the gap before the tile: for index 1 at 70 - 3 - 1 = 66, within the gap
    // from 64 to 69. Index 0 gives -4, which is raised to 0 below.
    if (index < m_photos.size())
        x = m_photos.at(index).tile->x() - TILE_SPACING / 2 - 1;
    else if (!m_photos.isEmpty())
        x = m_photos.last().tile->geometry().right() + TILE_SPACING / 2;
    m_drop_marker->move(std::max(x, 0), 0);
    // Tiles added after the marker would otherwise cover it.
    m_drop_marker->raise();
    m_drop_marker->show();
}

void PhotoStrip::_after_change() {
    // An empty strip is hidden and so takes no drops itself. Visibility is settled before the
    // signal, so its receivers find the strip in its new state.
    setVisible(!m_photos.isEmpty());
    emit photos_changed();
}

}  // namespace lumerio
