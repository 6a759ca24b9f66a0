// The window's own kinds of widget: entries sized in characters and lines, the log that keeps its
// end in view, and the form that scrolls.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSize>

class QResizeEvent;

namespace lumerio {

/// An entry whose preferred width is a number of average characters; it still follows the window's
/// width, as the form's entries stretch across it.
class CharsLineEdit : public QLineEdit {
public:
    explicit CharsLineEdit(int chars) : m_chars(chars) {}

    QSize sizeHint() const override;

private:
    int m_chars;
};

/// A multi-line field whose preferred size is given in average characters (0: the toolkit's width)
/// and lines.
class SizedTextEdit : public QPlainTextEdit {
public:
    SizedTextEdit(int chars, int lines) : m_chars(chars), m_lines(lines) {}

    QSize sizeHint() const override;

private:
    int m_chars;
    int m_lines;
};

/// The log: when its end is in view, it stays in view as the pane changes size (the photo strip or
/// the finished video appearing beside it rewrap and push the lines). In the smallest window it
/// keeps a few lines rather than the toolkit's larger minimum, which the photo strip needs.
class LogPane : public SizedTextEdit {
public:
    explicit LogPane(int lines) : SizedTextEdit(0, lines) {}

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

/// The form, scrolling when the window is too low for all of it. It asks for its whole height and
/// takes no more, so that a taller window gives the rest to the log; it is never narrower than the
/// form, which therefore never scrolls sideways.
class FormScroll : public QScrollArea {
public:
    explicit FormScroll(QWidget* form);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

}  // namespace lumerio
