// The key in the platform's real credential store. Run by with_secret_service.sh, which gives each
// test a temporary home and either a Secret Service of its own or none at all.
#include "common/speech_account.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <gtest/gtest.h>

using lumerio::KeyStore;
using lumerio::SpeechAccount;

namespace {

const QString KEY = "5f3c9a1e7b2d4c6e8f0a1b2c3d4e5f60";
const QString NEW_KEY = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";

struct Answer {
    QString key;
    QString error;
};

// The store's answer to one call, waited for in a local event loop.
template <typename Call>
Answer wait_for(Call call) {
    QEventLoop loop;
    Answer answer;
    bool answered = false;
    call([&](const QString& key, const QString& error) {
        answer = {key, error};
        answered = true;
        loop.quit();
    });
    if (!answered) loop.exec();
    return answer;
}

Answer read(KeyStore& store) {
    return wait_for([&](auto done) { store.read(done); });
}
Answer write(KeyStore& store, const QString& key) {
    return wait_for(
        [&](auto done) { store.write(key, [done](const QString& e) { done({}, e); }); });
}
Answer remove(KeyStore& store) {
    return wait_for([&](auto done) { store.remove([done](const QString& e) { done({}, e); }); });
}

// The files under the test's home that hold `key` as it was typed.
QStringList files_holding(const QString& key) {
    return test_support::files_holding(qEnvironmentVariable("HOME"), key.toLatin1());
}

class credential_store : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qEnvironmentVariable("HOME").startsWith(QDir::tempPath()))
            << "run by with_secret_service.sh, never in a real home";
        QCoreApplication::setOrganizationName("Lumerio");
        QCoreApplication::setApplicationName("lumerio");
    }
};

}  // namespace

TEST_F(credential_store, the_secret_service_keeps_the_key_and_no_file_holds_it) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
    const std::unique_ptr<KeyStore> store = lumerio::platform_key_store();
    EXPECT_EQ(read(*store).key, "");
    EXPECT_EQ(read(*store).error, "");

    // Stored through the key dialog's account, read back by the next start of the program.
    {
        SpeechAccount account(lumerio::platform_key_store(), {});
        bool stored = false;
        account.store(KEY, "northeurope", [&](const QString& error) {
            EXPECT_EQ(error, "");
            stored = true;
        });
        QEventLoop loop;
        while (!stored) loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    SpeechAccount next_start(lumerio::platform_key_store(), {});
    EXPECT_EQ(next_start.settings().azure.key, KEY);
    EXPECT_EQ(next_start.settings().azure.region, "northeurope");
    EXPECT_EQ(next_start.warning(), "");
    EXPECT_EQ(files_holding(KEY), QStringList());

    EXPECT_EQ(write(*store, NEW_KEY).error, "");
    EXPECT_EQ(read(*store).key, NEW_KEY);
    EXPECT_EQ(remove(*store).error, "");
    const Answer gone = read(*store);
    EXPECT_EQ(gone.key, "");
    EXPECT_EQ(gone.error, "");
    EXPECT_EQ(remove(*store).error, "");
}

TEST_F(credential_store, without_a_secret_service_every_call_fails_and_no_file_holds_the_key) {
    const std::unique_ptr<KeyStore> store = lumerio::platform_key_store();
    EXPECT_NE(write(*store, KEY).error, "");
    const Answer read_back = read(*store);
    EXPECT_EQ(read_back.key, "");
    EXPECT_NE(read_back.error, "");
    EXPECT_EQ(files_holding(KEY), QStringList());
}
