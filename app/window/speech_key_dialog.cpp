/*
 * Lets the user enter, replace or remove the voice service's key and region, and hands the work to
 * SpeechAccount. OK checks the input first, then greys the buttons and starts the store; the
 * dialog closes only when the callback reports no error. Removal runs the same way but leaves the
 * dialog open and shows the new state. Both answers come through callbacks that hold the dialog
 * weakly, and problems appear in the note label, which makes the dialog taller when needed.
 */
#include "window/speech_key_dialog.h"

#include "common/speech_account.h"
#include "speech/speech_engines.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumerio {

// Keeps only a reference to `account`, which must therefore outlive the dialog.
SpeechKeyDialog::SpeechKeyDialog(SpeechAccount& account, QWidget* parent)
    : QDialog(parent), m_account(account) {
    setWindowTitle(QStringLiteral("Ключ за гласовата услуга"));
    setMinimumWidth(460);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral(
        "С ключ гласовете идват от официалната услуга на Microsoft (Azure AI Speech), а "
        "безплатната остава резерва. Ключът и регионът са на ресурса Speech във вашия акаунт в "
        "Azure."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    m_key_edit = new QLineEdit;
    m_key_edit->setObjectName(QStringLiteral("speech_key_var"));
    m_key_edit->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Ключ:"), m_key_edit);
    m_region_combo = new QComboBox;
    m_region_combo->setObjectName(QStringLiteral("speech_region_var"));
    m_region_combo->setEditable(true);
    // A region typed by hand is used as text but not added to the list when Enter is pressed.
    m_region_combo->setInsertPolicy(QComboBox::NoInsert);
    for (const char* region : ad_pipeline::AZURE_SPEECH_REGIONS)
        m_region_combo->addItem(QString::fromLatin1(region));
    // An editable combo takes text that is not among its items, so a stored region outside the
    // usual list is shown too. Without a stored region the first item stays selected.
    if (!account.region().isEmpty()) m_region_combo->setCurrentText(account.region());
    form->addRow(QStringLiteral("Регион:"), m_region_combo);
    layout->addLayout(form);

    if (account.key_from_environment()) {
        auto* environment = new QLabel(
            QStringLiteral("Сега важи ключът от променливата на средата %1; запазеният ключ ще се "
                           "използва, когато тя не е зададена.")
                .arg(QLatin1String(ad_pipeline::AZURE_SPEECH_KEY_ENV)));
        environment->setWordWrap(true);
        layout->addWidget(environment);
    }
    m_note_label = new QLabel;
    m_note_label->setObjectName(QStringLiteral("speech_key_note"));
    m_note_label->setWordWrap(true);
    layout->addWidget(m_note_label);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // A button of the destructive role triggers neither accepted nor rejected, so it needs a
    // connection of its own.
    m_remove_btn =
        m_buttons->addButton(QStringLiteral("Премахни ключа"), QDialogButtonBox::DestructiveRole);
    m_remove_btn->setObjectName(QStringLiteral("remove_speech_key_btn"));
    // OK leads to _on_store instead of accept(), so that a refused key or a failed store keeps the
    // dialog open.
    connect(m_buttons, &QDialogButtonBox::accepted, this, &SpeechKeyDialog::_on_store);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_remove_btn, &QPushButton::clicked, this, &SpeechKeyDialog::_on_remove);
    layout->addWidget(m_buttons);
    _show_key_state();
}

// Empties the field and lets the placeholder say whether a key is stored; the key itself is not
// put into the widget. Removal is offered only while there is a stored key.
void SpeechKeyDialog::_show_key_state() {
    m_key_edit->clear();
    m_key_edit->setPlaceholderText(m_account.key_stored()
                                       ? QStringLiteral("запазен — въведете нов, за да го смените")
                                       : QStringLiteral("няма запазен ключ"));
    m_remove_btn->setEnabled(m_account.key_stored());
}

void SpeechKeyDialog::_on_store() {
    const QString key = m_key_edit->text().trimmed();
    // Typed regions are brought to one form before the check: " WestEurope " becomes "westeurope".
    const QString region = m_region_combo->currentText().trimmed().toLower();
    // An empty field is refused only when no key exists at all. With one stored or set in the
    // environment, the empty key goes on to store() together with the region, so the key need not
    // be typed again.
    if (key.isEmpty() && !m_account.key_stored() && !m_account.key_from_environment()) {
        _show_note(QStringLiteral("Въведете ключа."));
        return;
    }
    if (!key.isEmpty() && !ad_pipeline::is_azure_key(key)) {
        _show_note(
            QStringLiteral("Ключът съдържа интервали или знаци, каквито ключ няма; копирайте го "
                           "отново от портала на Azure."));
        return;
    }
    if (!ad_pipeline::is_azure_region(region)) {
        _show_note(QStringLiteral(
            "Регионът трябва да е име като westeurope, само от латински букви и цифри."));
        return;
    }
    _set_busy(true, QStringLiteral("Записвам…"));
    // The dialog may be destroyed before the answer arrives; the QPointer is then null and the
    // callback does nothing.
    m_account.store(key, region, [dialog = QPointer(this)](const QString& error) {
        if (!dialog) return;
        if (error.isEmpty()) {
            dialog->accept();
            return;
        }
        // The buttons come back and the typed key stays in the field for another try. Both values
        // go into one arg() call, so a "%2" inside the error text is not taken for a placeholder.
        dialog->_set_busy(
            false, QStringLiteral("Ключът не е запазен: хранилището за пароли на системата не е "
                                  "достъпно (%1). Задайте ключа в променливата на средата %2 — "
                                  "програмата не записва ключа в обикновен файл.")
                       .arg(error, QLatin1String(ad_pipeline::AZURE_SPEECH_KEY_ENV)));
    });
}

void SpeechKeyDialog::_on_remove() {
    _set_busy(true, QStringLiteral("Премахвам ключа…"));
    m_account.forget_key([dialog = QPointer(this)](const QString& error) {
        if (!dialog) return;
        dialog->_set_busy(false, error.isEmpty()
                                     ? QStringLiteral("Ключът е премахнат; гласовете идват от "
                                                      "безплатната услуга.")
                                     : QStringLiteral("Ключът не е премахнат от хранилището за "
                                                      "пароли (%1).")
                                           .arg(error));
        // Done after a failure as well: the state is read from the account again, so the remove
        // button stays usable if the key is still stored.
        dialog->_show_key_state();
    });
}

void SpeechKeyDialog::_set_busy(bool busy, const QString& note) {
    _show_note(note);
    // Enabling the box does not wake a remove button that _show_key_state disabled, because Qt
    // keeps an explicitly disabled child disabled.
    m_buttons->setEnabled(!busy);
}

// Only ever grows the dialog; a shorter note later leaves its height as it is.
void SpeechKeyDialog::_show_note(const QString& note) {
    m_note_label->setText(note);
    // A window's least height does not follow its wrapped lines, so a long note would be cut off
    // at the dialog's foot; it grows to hold it instead.
    if (const int needed = heightForWidth(width()); needed > height()) resize(width(), needed);
}

}  // namespace lumerio
