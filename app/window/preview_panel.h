// Beside the form: a frame of the advert as it will be, made by the engine, with the areas the
// platforms cover shaded on request.
#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class QCheckBox;

namespace lumerio {

class PreviewView;

/// The panel. Its parts carry the object names preview_view and zones_var.
class PreviewPanel : public QWidget {
    Q_OBJECT

public:
    explicit PreviewPanel(QWidget* parent = nullptr);

    /// Shows `frame`, a frame of a format whose platforms cover `covered` (in the frame's pixels).
    void show_frame(const QImage& frame, const QList<QRect>& covered);
    /// Shows `message` in the frame's place, in a frame of the size `frame`.
    void show_message(const QString& message, QSize frame);
    /// The frame shown; null while a message is.
    QImage frame() const;
    /// The message shown; empty while a frame is.
    QString message() const;
    /// The check box that shades the covered areas.
    QCheckBox* zones_check() const { return m_zones; }

private:
    PreviewView* m_view = nullptr;
    QCheckBox* m_zones = nullptr;
};

}  // namespace lumerio
