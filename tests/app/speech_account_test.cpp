/*
 * Checks where the speech key and region come from: the environment first, then the region saved
 * in QSettings and the key held in a key store. The fixture saves settings, prepares one fake
 * store state, builds an account on both and compares what settings() and warning() return. One
 * test asks from a second thread while the first keeps its event loop running. Where the store
 * fails, the warning is expected from the account or as the first line of a render log.
 */
#include "common/speech_account.h"

#include "support/fake_key_store.h"
#include "support/test_support.h"
#include "window/app.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using fake_key_store::FakeKeyStore;
using lumerio::SpeechAccount;

namespace {

const QString KEY = "5f3c9a1e7b2d4c6e8f0a1b2c3d4e5f60";

class speech_account : public testing::Test {
protected:
    // QSettings outlives a test, so a flag or region left by an earlier one would change the
    // result here.
    void SetUp() override { QSettings().clear(); }

    // What the key dialog stored on an earlier run.
    static void stored_before(bool key_stored, const QString& region) {
        QSettings settings;
        settings.setValue("speech_key_stored", key_stored);
        settings.setValue("speech_region", region);
    }

    std::unique_ptr<SpeechAccount> account(ad_pipeline::SpeechSettings environment = {}) {
        // Each account gets its own FakeKeyStore over the one shared state, so a test can set a
        // key or a failure beforehand and count the reads afterwards.
        return std::make_unique<SpeechAccount>(std::make_unique<FakeKeyStore>(store),
                                               std::move(environment));
    }

    std::shared_ptr<fake_key_store::State> store = std::make_shared<fake_key_store::State>();
};

}  // namespace

TEST_F(speech_account, the_environment_wins_and_the_store_is_asked_only_for_a_stored_key) {
    struct Case {
        const char* name;
        QString environment_key;
        QString environment_region;
        bool key_stored;
        QString stored_key;
        QString stored_region;
        QString key;
        QString region;
        int reads;
    };
    // Key and region are settled separately: with francecentral in the environment the key is
    // still read once from the store. With a key in the environment the store is left alone, so
    // reads stays 0 although one is stored.
    const Case cases[] = {
        {"nothing anywhere", "", "", false, "", "", "", "", 0},
        {"stored key and region", "", "", true, KEY, "northeurope", KEY, "northeurope", 1},
        {"a key in the store of another program", "", "", false, KEY, "", "", "", 0},
        {"the environment's key", "0123456789abcdef", "", true, KEY, "northeurope",
         "0123456789abcdef", "northeurope", 0},
        {"the environment's region", "", "francecentral", true, KEY, "northeurope", KEY,
         "francecentral", 1},
        {"the stored key removed from the store", "", "", true, "", "westeurope", "", "westeurope",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stored_before(c.key_stored, c.stored_region);
        store->key = c.stored_key;
        store->reads = 0;
        ad_pipeline::SpeechSettings environment;
        environment.online.base_url = "ws://127.0.0.1:8765/speech";
        environment.azure.key = c.environment_key;
        environment.azure.region = c.environment_region;
        const auto made = account(environment);
        const ad_pipeline::SpeechSettings settings = made->settings();
        EXPECT_EQ(settings.azure.key, c.key);
        EXPECT_EQ(settings.azure.region, c.region);
        EXPECT_EQ(settings.online.base_url, "ws://127.0.0.1:8765/speech");
        EXPECT_EQ(store->reads, c.reads);
        // key_stored() follows the saved flag, not the store's content: it stays true when the
        // store has lost the key, and that gives no warning.
        EXPECT_EQ(made->key_stored(), c.key_stored);
        EXPECT_EQ(made->key_from_environment(), !c.environment_key.isEmpty());
        EXPECT_TRUE(made->warning().isEmpty());
    }
}

TEST_F(speech_account, a_job_on_another_thread_waits_for_the_key_and_hears_when_it_is_missing) {
    stored_before(true, "westeurope");
    store->key = KEY;
    const auto waited_for = account();
    std::atomic<bool> done = false;
    QString key;
    std::thread job([&] {
        // The key is written before the flag is raised and read only after join(), so the plain
        // QString needs no lock.
        key = waited_for->settings().azure.key;
        done = true;
    });
    // The store answers through this thread's event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    job.join();
    EXPECT_EQ(key, KEY);

    // The key comes back empty, as it does when the store holds none, but a failed read also gives
    // a warning with the store's own text in brackets.
    store->failure = "Прозорецът за отключване беше затворен";
    const auto unreadable = account();
    EXPECT_TRUE(unreadable->settings().azure.key.isEmpty());
    EXPECT_EQ(unreadable->warning(),
              "Внимание: запазеният ключ за гласовата услуга не може да бъде прочетен от "
              "хранилището за пароли (Прозорецът за отключване беше затворен) — гласовете идват от "
              "безплатната услуга.");
}

TEST_F(speech_account, the_window_s_job_says_in_its_log_when_the_stored_key_cannot_be_read) {
    stored_before(true, "westeurope");
    store->failure = "Хранилището е заключено";
    const lumerio::RenderFn render = lumerio::engine_render(std::shared_ptr(account()));
    const QTemporaryDir base;
    const test_support::ScopedBaseDir in_base(base.path());
    QStringList log;
    // A job that ends before its first line: the account is read as it starts.
    ad_pipeline::RenderOptions options;
    options.work_key = "video_20261216_101500";
    options.observer.line = [&log](const QString& line) { log << line; };
    // The photo does not exist, so the render fails; the warning must come first in the log all
    // the same.
    EXPECT_FALSE(render({.hook = "Кука",
                         .bullets = {"Второ"},
                         .cta = "Купи",
                         .images = {base.filePath("няма.jpg")},
                         .voice = "bg-BG-KalinaNeural"},
                        base.filePath("out.mp4"), options));
    EXPECT_EQ(log.value(0),
              "Внимание: запазеният ключ за гласовата услуга не може да бъде прочетен от "
              "хранилището за пароли (Хранилището е заключено) — гласовете идват от безплатната "
              "услуга.");
}
