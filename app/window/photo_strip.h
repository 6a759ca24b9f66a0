// The advert's photos as a strip of thumbnails in the order of the slides: a thumbnail dragged
// along the strip moves its photo, its button removes it, and image files dropped from the file
// manager join it. Every photo is checked and its thumbnail made off the main thread; a file that
// is no photo the program can use leaves the strip again and is reported by its name and reason.
#pragma once

#include "common/job_input.h"
#include "common/photo_check.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QScrollArea>
#include <QStringList>
#include <QThreadPool>

#include <optional>

class QDropEvent;
class QFrame;
class QHBoxLayout;
class QMimeData;

namespace lumerio {

class PhotoTile;

/// A file added to the strip that is no photo the program can use.
struct RefusedFile {
    QString name;    // without its folder
    QString reason;  // photo_problem's words
};

/// The message that names the files of one addition that are no photo the program can use, each
/// with its reason.
InputError refused_photos_message(const QList<RefusedFile>& files);

/// The window's acceptance of files from the file manager, for a drag entering or a drop: accepts
/// its proposed action when it carries local files (PhotoStrip::dropped_files) and ignores it
/// otherwise. Returns those files, empty for none.
QStringList accept_dropped_files(QDropEvent* event);

/// The strip. Its tiles carry the object names photo_tile and, on their buttons, remove_photo_btn.
class PhotoStrip : public QScrollArea {
    Q_OBJECT

public:
    /// Side of the square a thumbnail fits in, in pixels.
    static constexpr int THUMB_SIDE = 56;

    explicit PhotoStrip(QWidget* parent = nullptr);
    /// Waits for the check that is running; the queued ones are dropped.
    ~PhotoStrip() override;

    /// The photos' paths in the order of the slides, also those still being checked.
    QStringList photos() const;
    /// The thumbnail of photo `index`; null while it is checked, or when it is too large to
    /// preview.
    QImage thumbnail(int index) const;
    /// True until every photo added so far has been checked.
    bool checking() const;

    /// Adds `paths`, in order, before photo `at` (at the end when `at` is out of range) and starts
    /// their checks. The files of this addition that are no photo the program can use leave the
    /// strip when found, and `refused` names them together once the whole addition is checked.
    void add_photos(const QStringList& paths, int at = -1);
    void remove_photo(int index);
    /// Moves photo `from` so that it stands before the photo now at `before` (at the end when
    /// `before` is the count).
    void move_photo(int from, int before);
    void clear();

    /// What a drag of photo `index` carries; dropped back on this strip, it moves that photo.
    QMimeData* drag_data(int index) const;
    /// The local files a drag from the file manager carries, in order; empty when none.
    static QStringList dropped_files(const QMimeData* mime);

signals:
    /// The list of photos or their order changed.
    void photos_changed();
    /// The files of one addition that are no photo the program can use, in the strip's order.
    void refused(const QList<RefusedFile>& files);
    /// Files from the file manager were dropped on the strip, to go before photo `before`; the
    /// strip leaves adding them to whoever keeps track of where photos come from.
    void files_dropped(const QStringList& paths, int before);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Photo {
        quint64 id = 0;
        int addition = 0;
        QString path;
        bool checked = false;
        QImage thumbnail;
        PhotoTile* tile = nullptr;
    };
    // The files of one addition still unchecked, and those refused so far.
    struct Addition {
        int unchecked = 0;
        QList<RefusedFile> refused;
    };

    void _check(const Photo& photo);
    void _on_checked(quint64 id, int addition, const CheckedPhoto& checked);
    void _start_drag(quint64 id);
    qsizetype _index_of(quint64 id) const;
    // The index of the photo a drag of this strip carries; nothing for any other drag.
    std::optional<qsizetype> _dragged_index(const QMimeData* mime) const;
    // Where a drop at `pos` (viewport coordinates) inserts: the index of the photo it goes before.
    int _drop_index(const QPoint& pos) const;
    void _show_drop_marker(int index);
    void _after_change();

    friend class PhotoTile;

    QList<Photo> m_photos;
    QHash<int, Addition> m_additions;
    quint64 m_last_id = 0;
    int m_last_addition = 0;
    QWidget* m_row = nullptr;
    QHBoxLayout* m_row_layout = nullptr;
    QFrame* m_drop_marker = nullptr;
    // One check at a time keeps the thumbnails coming in the order of the strip and leaves the
    // other core to the window and the job. Destroyed first, so no check outlives the strip.
    QThreadPool m_checks;
};

}  // namespace lumerio
