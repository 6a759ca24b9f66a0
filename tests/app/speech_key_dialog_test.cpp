/*
 * Drives the key dialog as a user would, filling its fields and clicking its buttons, and then
 * looks in three places: the fake key store, the settings file and what the account hands out. The
 * key may end up in the store alone, while the region goes to QSettings. open() stands for a start
 * of the program, so a test can store something, reopen and see what was kept. The store's state
 * belongs to the fixture and survives reopening, its read count included.
 */
#include "window/speech_key_dialog.h"

#include "common/speech_account.h"
#include "support/fake_key_store.h"
#include "support/test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

using fake_key_store::FakeKeyStore;
using lumerio::SpeechAccount;
using lumerio::SpeechKeyDialog;

namespace {

const QString KEY = "5f3c9a1e7b2d4c6e8f0a1b2c3d4e5f60";

class speech_key_dialog : public testing::Test {
protected:
    void SetUp() override {
        // Settings persist between tests; sync() writes the cleared state out before open() builds
        // an account that reads it.
        QSettings().clear();
        QSettings().sync();
        open();
    }

    // A fresh start of the program: the account reads what is stored, the dialog opens on it.
    void open() {
        // The dialog was built on *account, so it is destroyed before the account is replaced.
        dialog.reset();
        account = std::make_unique<SpeechAccount>(std::make_unique<FakeKeyStore>(store),
                                                  ad_pipeline::SpeechSettings{});
        dialog = std::make_unique<SpeechKeyDialog>(*account);
        dialog->show();
    }

    template <class T>
    T* child(const char* name) {
        // Widgets are found by object name, so renaming one in the dialog makes the test fail
        // here, with the name it looked for.
        T* widget = dialog->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QLineEdit* key_field() { return child<QLineEdit>("speech_key_var"); }
    QComboBox* region_field() { return child<QComboBox>("speech_region_var"); }
    QString note() { return child<QLabel>("speech_key_note")->text(); }

    // Presses `button` and waits until the store has answered, if it was asked.
    void press(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        // The button row is the sign of a pending answer: the wait ends when it is enabled again.
        // An accepted dialog closes instead, hence the second way out. A refusal that never asks
        // the store leaves the row enabled, so the wait ends at once.
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return buttons->isEnabled() || !dialog->isVisible(); }, 10000));
    }
    void press_ok() { press(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)); }

    // The settings file: what it holds, and that only its owner may read or write it.
    static QByteArray settings_file() {
        QSettings settings;
        // Pending changes are written out first, so the bytes read back are the current ones.
        settings.sync();
        return test_support::read_file(settings.fileName());
    }
    static QFile::Permissions settings_permissions() {
        return QFile::permissions(QSettings().fileName());
    }

    std::shared_ptr<fake_key_store::State> store = std::make_shared<fake_key_store::State>();
    std::unique_ptr<SpeechAccount> account;
    std::unique_ptr<SpeechKeyDialog> dialog;
};

}  // namespace

TEST_F(speech_key_dialog, stores_the_key_and_region_and_shows_them_again_without_the_key) {
    EXPECT_EQ(dialog->windowTitle(), "Ключ за гласовата услуга");
    EXPECT_EQ(key_field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(key_field()->placeholderText(), "няма запазен ключ");
    EXPECT_FALSE(child<QPushButton>("remove_speech_key_btn")->isEnabled());
    QStringList regions;
    for (int i = 0; i < region_field()->count(); ++i) regions << region_field()->itemText(i);
    EXPECT_EQ(regions,
              (QStringList{"westeurope", "northeurope", "francecentral", "germanywestcentral"}));
    EXPECT_TRUE(region_field()->isEditable());
    EXPECT_EQ(region_field()->currentText(), "westeurope");

    // The spaces around the key must be gone from what is stored. Index 3 in the list is
    // germanywestcentral.
    key_field()->setText(" " + KEY + " ");
    region_field()->setCurrentIndex(3);
    press_ok();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(store->key, KEY);
    EXPECT_EQ(account->settings().azure.key, KEY);
    EXPECT_EQ(account->settings().azure.region, "germanywestcentral");
    EXPECT_FALSE(settings_file().contains(KEY.toLatin1()));
    EXPECT_TRUE(settings_file().contains("germanywestcentral"));
    EXPECT_EQ(settings_permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    open();
    // The count covers both starts: the first found no stored key and did not ask, and using the
    // key just entered needed no read, so the one read belongs to this start.
    EXPECT_EQ(store->reads, 1);
    EXPECT_EQ(account->settings().azure.key, KEY);
    EXPECT_TRUE(key_field()->text().isEmpty());
    EXPECT_EQ(key_field()->placeholderText(), "запазен — въведете нов, за да го смените");
    EXPECT_EQ(region_field()->currentText(), "germanywestcentral");
    EXPECT_TRUE(child<QPushButton>("remove_speech_key_btn")->isEnabled());

    // A region of one's own, with the stored key kept; later writes of the window's choices keep
    // the file private.
    region_field()->setEditText("SwedenCentral");
    // The key field is still empty, which is accepted because a key is already stored. The region
    // is saved in lower case.
    press_ok();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(store->key, KEY);
    EXPECT_EQ(account->settings().azure.region, "swedencentral");
    QSettings().setValue("voice", "bg-BG-KalinaNeural");
    QSettings().sync();
    EXPECT_EQ(settings_permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

TEST_F(speech_key_dialog, removing_the_key_leaves_the_free_service) {
    key_field()->setText(KEY);
    press_ok();
    open();
    // Removing leaves the dialog open, so its note, placeholder and button are checked in place
    // before the next start.
    press(child<QPushButton>("remove_speech_key_btn"));
    EXPECT_TRUE(store->key.isEmpty());
    EXPECT_EQ(note(), "Ключът е премахнат; гласовете идват от безплатната услуга.");
    EXPECT_EQ(key_field()->placeholderText(), "няма запазен ключ");
    EXPECT_FALSE(child<QPushButton>("remove_speech_key_btn")->isEnabled());
    EXPECT_TRUE(account->settings().azure.key.isEmpty());
    open();
    EXPECT_EQ(store->reads, 1);  // only the start that had a key asked the store
    EXPECT_TRUE(account->settings().azure.key.isEmpty());
}

TEST_F(speech_key_dialog, refuses_what_cannot_be_a_key_or_a_region_and_stores_nothing) {
    struct Case {
        const char* name;
        QString key;
        QString region;
        QString note;
    };
    // Each case breaks one field and keeps the other valid, so the note shows which check refused
    // it. A region of one space counts as no region and gets the same note as a host name.
    const Case cases[] = {
        {"no key", "", "westeurope", "Въведете ключа."},
        {"a key with a space", "5f3c 9a1e", "westeurope",
         "Ключът съдържа интервали или знаци, каквито ключ няма; копирайте го отново от портала на "
         "Azure."},
        {"a host for a region", KEY, "westeurope.example.com",
         "Регионът трябва да е име като westeurope, само от латински букви и цифри."},
        {"no region", KEY, " ",
         "Регионът трябва да е име като westeurope, само от латински букви и цифри."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        key_field()->setText(c.key);
        region_field()->setEditText(c.region);
        press_ok();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(note(), c.note);
        // The cases share one dialog and one store, so anything saved by a refused entry would
        // also show up in the cases after it.
        EXPECT_TRUE(store->key.isEmpty());
        EXPECT_FALSE(QSettings().contains("speech_region"));
    }
}

TEST_F(speech_key_dialog, without_a_credential_store_it_says_so_and_writes_nothing) {
    store->failure = "Cannot autolaunch D-Bus without X11 $DISPLAY";
    key_field()->setText(KEY);
    press_ok();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(note(),
              "Ключът не е запазен: хранилището за пароли на системата не е достъпно (Cannot "
              "autolaunch D-Bus without X11 $DISPLAY). Задайте ключа в променливата на средата "
              "LUMERIO_AZURE_SPEECH_KEY — програмата не записва ключа в обикновен файл.");
    // The buttons must come back after a failure, or the user could not try again.
    EXPECT_TRUE(dialog->findChild<QDialogButtonBox*>()->isEnabled());
    // The dialog grows to show the whole message.
    QApplication::processEvents();
    auto* label = child<QLabel>("speech_key_note");
    // heightForWidth() is the height the wrapped text needs at the label's present width; a lower
    // label would cut the message off.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    // The flag must not be set when the store refused the key, or the next start would ask the
    // store for a key that it never received.
    EXPECT_FALSE(QSettings().contains("speech_key_stored"));
    EXPECT_FALSE(settings_file().contains(KEY.toLatin1()));
    EXPECT_TRUE(account->settings().azure.key.isEmpty());
}
