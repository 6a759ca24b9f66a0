// The window "За програмата": the program's version and licence, and the libraries and tools it
// uses with their licences, FFmpeg's as found on this computer.
#pragma once

#include <QDialog>
#include <QProcess>

class QLabel;

namespace lumerio {

/// The about window. FFmpeg's row is filled once `ffmpeg -version` has answered; its labels carry
/// the object names ffmpeg_name, ffmpeg_use and ffmpeg_licence, the version's label
/// about_version and the licence's about_licence.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);

    /// True once FFmpeg's row says what was found.
    bool ffmpeg_known() const { return m_ffmpeg_known; }

private:
    void _show_ffmpeg(const QString& version_output);

    QProcess m_ffmpeg;
    QLabel* m_ffmpeg_name = nullptr;
    QLabel* m_ffmpeg_use = nullptr;
    QLabel* m_ffmpeg_licence = nullptr;
    bool m_ffmpeg_known = false;
};

/// Shows `parent`'s about window, made on first use and raised when it is already open.
void show_about(QWidget* parent);

}  // namespace lumerio
