// The key dialog of the key-based voice service: its key and region, stored for the next runs.
#pragma once

#include <QDialog>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lumerio {

class SpeechAccount;

/// The key as a password field, where a stored key is only said to be there and never shown; the
/// region as a list of the usual regions that takes any other typed in; stored in `account` on
/// OK. Widgets carry the object names speech_key_var, speech_region_var, speech_key_note and
/// remove_speech_key_btn.
class SpeechKeyDialog : public QDialog {
    Q_OBJECT

public:
    explicit SpeechKeyDialog(SpeechAccount& account, QWidget* parent = nullptr);

private:
    void _show_key_state();
    void _on_store();
    void _on_remove();
    // Greys the buttons out while the credential store works and shows `note`.
    void _set_busy(bool busy, const QString& note);
    void _show_note(const QString& note);

    SpeechAccount& m_account;
    QLineEdit* m_key_edit = nullptr;
    QComboBox* m_region_combo = nullptr;
    QLabel* m_note_label = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QPushButton* m_remove_btn = nullptr;
};

}  // namespace lumerio
