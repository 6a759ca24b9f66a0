// Drags for the window tests: the events the platform delivers for a drag that ends in a drop, and
// what a file manager's drag carries.
#pragma once

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace test_support {

/// A drag of `mime` entering `target` and dropped at `pos` (in `target`'s coordinates); the drop's
/// action, or Qt::IgnoreAction when the target refused the drag.
inline Qt::DropAction drag_and_drop(QWidget* target, QPoint pos, const QMimeData* mime) {
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(pos, actions, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return Qt::IgnoreAction;
    QDragMoveEvent move(pos, actions, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(pos, actions, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

/// What a file manager's drag of `paths` carries.
inline std::unique_ptr<QMimeData> files_mime(const QStringList& paths) {
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    mime->setUrls(urls);
    return mime;
}

}  // namespace test_support
