// What the window shows after a successful job: the finished video's first frame and the buttons
// that play the video or open its folder.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

namespace lumerio {

class FramePreview;

/// The panel. Its parts carry the object names first_frame, play_video_btn and open_folder_btn.
class ResultPanel : public QWidget {
    Q_OBJECT

public:
    explicit ResultPanel(QWidget* parent = nullptr);

    /// Shows the panel for `video` of the size `frame`, with its `first_frame` (an empty frame of
    /// the video's shape when that is null).
    void show_video(const QString& video, const QImage& first_frame, QSize frame);
    /// The video shown; empty before the first.
    QString video() const { return m_video; }
    /// The first frame shown; null when there was none.
    QImage first_frame() const;

signals:
    /// "Пусни видеото" was pressed.
    void play_requested(const QString& video);
    /// "Отвори папката" was pressed: the folder that holds the video.
    void folder_requested(const QString& dir);

private:
    QString m_video;
    FramePreview* m_preview = nullptr;
};

}  // namespace lumerio
