#include "window/result_panel.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumerio {

// A picture drawn as large as fits and centred, keeping its shape; the video's shape in a dark tone
// when there is none. Its width follows the video's shape: a vertical frame stands 240 pixels high,
// a wide one lies 240 wide.
class FramePreview : public QWidget {
public:
    FramePreview() {
        setObjectName(QStringLiteral("first_frame"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }

    void set_frame(const QImage& frame, QSize shape) {
        m_frame = frame;
        m_shape = shape;
        updateGeometry();
        update();
    }
    const QImage& frame() const { return m_frame; }

    QSize sizeHint() const override { return m_shape.scaled(240, 240, Qt::KeepAspectRatio); }
    QSize minimumSizeHint() const override { return sizeHint() / 5; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize shape = m_frame.isNull() ? m_shape : m_frame.size();
        QRect target(QPoint(), shape.scaled(size(), Qt::KeepAspectRatio));
        target.moveCenter(rect().center());
        if (m_frame.isNull())
            painter.fillRect(target, palette().color(QPalette::Dark));
        else
            painter.drawImage(target, m_frame);
    }

private:
    QImage m_frame;
    QSize m_shape{9, 16};
};

ResultPanel::ResultPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("result_panel"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // The frame, and the buttons beside it rather than under it: the panel needs no more height
    // than the log has in the smallest window.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_preview = new FramePreview;
    layout->addWidget(m_preview);
    auto* buttons = new QVBoxLayout;
    auto* play = new QPushButton(QStringLiteral("Пусни видеото"));
    play->setObjectName(QStringLiteral("play_video_btn"));
    connect(play, &QPushButton::clicked, this, [this] { emit play_requested(m_video); });
    buttons->addWidget(play);
    auto* folder = new QPushButton(QStringLiteral("Отвори папката"));
    folder->setObjectName(QStringLiteral("open_folder_btn"));
    connect(folder, &QPushButton::clicked, this,
            [this] { emit folder_requested(QFileInfo(m_video).absolutePath()); });
    buttons->addWidget(folder);
    buttons->addStretch();
    layout->addLayout(buttons);
    hide();
}

void ResultPanel::show_video(const QString& video, const QImage& first_frame, QSize frame) {
    m_video = video;
    m_preview->set_frame(first_frame, frame);
    show();
}

QImage ResultPanel::first_frame() const { return m_preview->frame(); }

}  // namespace lumerio
