#include "window/form_widgets.h"

#include <QScrollBar>

namespace lumerio {
namespace {

constexpr int LOG_MIN_LINES = 3;
// The least the form shows of itself, in pixels: a few of its rows.
constexpr int FORM_MIN_HEIGHT = 120;

}  // namespace

QSize CharsLineEdit::sizeHint() const {
    QSize size = QLineEdit::sizeHint();
    // The toolkit's own hint is 17 'x' wide; keep its frame and margins around our text width.
    const int frame = size.width() - fontMetrics().horizontalAdvance(QLatin1Char('x')) * 17;
    size.setWidth(fontMetrics().averageCharWidth() * m_chars + frame);
    return size;
}

QSize SizedTextEdit::sizeHint() const {
    const int border = 2 * frameWidth() + 2 * static_cast<int>(document()->documentMargin());
    const int width = m_chars > 0 ? fontMetrics().averageCharWidth() * m_chars + border
                                  : QPlainTextEdit::sizeHint().width();
    return {width, fontMetrics().lineSpacing() * m_lines + border};
}

QSize LogPane::minimumSizeHint() const {
    const int border = 2 * frameWidth() + 2 * static_cast<int>(document()->documentMargin());
    return {SizedTextEdit::minimumSizeHint().width(),
            fontMetrics().lineSpacing() * LOG_MIN_LINES + border};
}

void LogPane::resizeEvent(QResizeEvent* event) {
    const QScrollBar* bar = verticalScrollBar();
    const bool at_end = bar->value() == bar->maximum();
    SizedTextEdit::resizeEvent(event);
    if (at_end) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

FormScroll::FormScroll(QWidget* form) {
    setWidget(form);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The Tab key goes from the form's last choice straight on; the form scrolls each choice into
    // view as it takes the focus.
    setFocusPolicy(Qt::NoFocus);
}

QSize FormScroll::sizeHint() const {
    return widget()->sizeHint() + QSize(verticalScrollBar()->sizeHint().width(), 0);
}

QSize FormScroll::minimumSizeHint() const {
    return {widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width(),
            FORM_MIN_HEIGHT};
}

}  // namespace lumerio
