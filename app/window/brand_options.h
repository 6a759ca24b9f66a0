// The shop's brand in the window: its logo (a file, a small thumbnail, a button that removes it),
// the logo's corner and the end card with its seconds. One widget of its own, like the sound's.
#pragma once

#include "core/brand.h"

#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace lumerio {

class BrandOptions : public QWidget {
    Q_OBJECT
public:
    /// A file dialog with `title` and the type filter `filter`: the chosen path, or empty when the
    /// user cancelled.
    using FilePicker =
        std::function<QString(QWidget* parent, const QString& title, const QString& filter)>;
    /// An error box with `title` and `text`.
    using Refusal = std::function<void(QWidget* parent, const QString& title, const QString& text)>;

    /// "Избери…" asks `pick` for a logo and tells `refuse` why one cannot be used.
    BrandOptions(FilePicker pick, Refusal refuse, QWidget* parent = nullptr);

    /// The logo's full path; empty for none.
    QString logo() const { return m_logo; }
    ad_pipeline::LogoCorner corner() const;
    /// The end card's seconds; 0 when it is off.
    int end_card_seconds() const;

    /// Shows `path` as the logo when it is one the program reads; else none.
    void set_logo(const QString& path);
    void set_corner(ad_pipeline::LogoCorner corner);
    /// 0 turns the end card off; else its seconds, kept within 1 to 5.
    void set_end_card_seconds(int seconds);

signals:
    /// Any choice changed by the user or by a setter.
    void changed();

private:
    void _choose_logo();
    void _show_logo();

    FilePicker m_pick;
    Refusal m_refuse;
    QPushButton* m_logo_btn = nullptr;
    QLabel* m_thumbnail = nullptr;
    QPushButton* m_remove_btn = nullptr;
    QComboBox* m_corner_combo = nullptr;
    QCheckBox* m_end_card_check = nullptr;
    QSpinBox* m_end_card_spin = nullptr;
    QString m_logo;
};

}  // namespace lumerio
