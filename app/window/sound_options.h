// The advert's sound in the window: the music under the voice (none, the synthesised bed or the
// shop's own file), the loudness levelled for the social networks, and the voice's pace. One
// widget of its own, so that it can stand wherever the window's layout puts it.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;

namespace lumerio {

class SoundOptions : public QWidget {
    Q_OBJECT
public:
    /// The music choices, in the order shown.
    enum class Music { None, Synthesised, File };

    /// A file dialog with `title` and the type filter `filter`: the chosen path, or empty when the
    /// user cancelled.
    using FilePicker =
        std::function<QString(QWidget* parent, const QString& title, const QString& filter)>;
    /// An error box with `title` and `text`.
    using Refusal = std::function<void(QWidget* parent, const QString& title, const QString& text)>;

    /// "От файл…" asks `pick` for a file and tells `refuse` why one cannot be used.
    SoundOptions(FilePicker pick, Refusal refuse, QWidget* parent = nullptr);

    Music music() const;
    /// The shop's own file; empty unless music() is Music::File.
    QString music_file() const;
    /// The loudness (LUFS) to level the advert to, or none.
    std::optional<double> loudness() const;
    bool level_loudness() const;
    /// Percent faster (negative: slower) than the voice's own pace.
    int pace() const;

    /// Shows `music`; Music::File only with a file, else the choice stays as it was.
    void set_music(Music music, const QString& file = {});
    void set_level_loudness(bool on);
    void set_pace(int percent);

signals:
    /// Any choice changed by the user or by a setter.
    void changed();

private:
    void _on_music_chosen(int index);
    void _show_file();

    FilePicker m_pick;
    Refusal m_refuse;
    QComboBox* m_music_combo = nullptr;
    QLabel* m_file_label = nullptr;
    QCheckBox* m_loudness_check = nullptr;
    QSpinBox* m_pace_spin = nullptr;
    QString m_file;
    int m_settled_music =
        0;  // the choice before the file dialog, to go back to when it is cancelled
};

}  // namespace lumerio
