/*
 * Draws either a frame or a message, scaled to the largest area of the right shape that fits. The
 * panel passes its calls to an inner view, where setting one of the two clears the other, and each
 * change asks for a repaint. The covered areas stay stored while they are hidden, so the check box
 * only flips a flag and its choice holds for later frames.
 */
#include "window/preview_panel.h"

#include <QCheckBox>
#include <QPainter>
#include <QVBoxLayout>

namespace lumerio {

namespace {

// The shade over what a platform's buttons and texts cover: each platform's areas darken the
// picture more, so that what every platform covers stands out most; a red edge marks each area
// also over a dark photo.
const QColor COVERED_SHADE(0, 0, 0, 100);
const QColor COVERED_EDGE(255, 70, 70, 230);
// The least width the preview keeps, in pixels.
constexpr int PREVIEW_MIN_WIDTH = 120;

}  // namespace

// The frame, as large as the panel lets it be in its own shape, or the message in its place.
class PreviewView : public QWidget {
public:
    PreviewView() {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMinimumWidth(PREVIEW_MIN_WIDTH);
    }

    void set_frame(const QImage& frame, const QList<QRect>& covered) {
        m_frame = frame;
        m_shape = frame.size();
        m_covered = covered;
        m_message.clear();
        setToolTip(QString());
        update();
    }

    void set_message(const QString& message, QSize shape) {
        m_frame = QImage();
        // Keeps the shape of the frame that the message stands for, so the area does not jump when
        // the frame arrives.
        m_shape = shape;
        m_covered.clear();
        m_message = message;
        // The drawn text is cut off at the edge of its area, so the tooltip gives the whole
        // message.
        setToolTip(message);
        update();
    }

    void set_zones_shown(bool shown) {
        m_zones_shown = shown;
        update();
    }

    QImage frame() const { return m_frame; }
    QString message() const { return m_message; }

    QSize sizeHint() const override { return {270, 480}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Until a first frame or message sets a shape, the size is invalid and 9:16 stands in.
        const QSize shape = m_shape.isValid() ? m_shape : QSize(9, 16);
        const QSize fitted = shape.scaled(size(), Qt::KeepAspectRatio);
        // Centred across but aligned to the top. In a view of 400 × 480 a frame of 1080 × 1920 is
        // fitted to 270 × 480 and starts at x = 65.
        const QRect target(QPoint((width() - fitted.width()) / 2, 0), fitted);
        if (m_frame.isNull()) {
            painter.fillRect(target, palette().color(QPalette::AlternateBase));
            painter.setPen(palette().color(QPalette::Text));
            painter.drawText(target.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                             m_message);
            return;
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_frame);
        if (!m_zones_shown) return;
        // Turns frame pixels into view pixels. Here 270 / 1080 is 0.25, so an area at x = 100, 200
        // wide, is drawn at 65 + 25 = 90, 50 wide. The return above keeps an empty frame from
        // reaching this division.
        const double scale = static_cast<double>(fitted.width()) / m_frame.width();
        for (const QRect& area : m_covered) {
            const QRectF shown(target.left() + area.left() * scale,
                               target.top() + area.top() * scale, area.width() * scale,
                               area.height() * scale);
            // Shades add up where areas overlap: one leaves 155/255 of the picture's brightness,
            // about 61%, and two about 37%.
            painter.fillRect(shown, COVERED_SHADE);
            painter.setPen(COVERED_EDGE);
            // A one-pixel outline falls just outside the right and bottom of its rectangle, so
            // both are drawn in by one.
            painter.drawRect(shown.adjusted(0, 0, -1, -1));
        }
    }

private:
    QImage m_frame;
    QSize m_shape;
    QList<QRect> m_covered;
    QString m_message;
    bool m_zones_shown = false;
};

PreviewPanel::PreviewPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("preview_panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new PreviewView;
    m_view->setObjectName(QStringLiteral("preview_view"));
    // The view takes the spare height; the check box keeps its own.
    layout->addWidget(m_view, 1);
    m_zones = new QCheckBox(QStringLiteral("Покажи зоните на платформите"));
    m_zones->setObjectName(QStringLiteral("zones_var"));
    m_zones->setToolTip(
        QStringLiteral("Засенчва частите от кадъра, които TikTok, Reels и Shorts "
                       "покриват със своите бутони и текстове."));
    connect(m_zones, &QCheckBox::toggled, this,
            [this](bool shown) { m_view->set_zones_shown(shown); });
    layout->addWidget(m_zones);
}

void PreviewPanel::show_frame(const QImage& frame, const QList<QRect>& covered) {
    m_view->set_frame(frame, covered);
}

void PreviewPanel::show_message(const QString& message, QSize frame) {
    m_view->set_message(message, frame);
}

QImage PreviewPanel::frame() const { return m_view->frame(); }

QString PreviewPanel::message() const { return m_view->message(); }

}  // namespace lumerio
