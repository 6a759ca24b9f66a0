/*
 * Brings together the speech service's key and region from the environment, the program's settings
 * and the platform's credential store. The constructor reads the settings and, if a stored key is
 * needed, starts a read that ends in _finish_loading; until then settings() waits. Storing or
 * forgetting a key changes the credential store first, and the copy in memory and the settings
 * follow only on success. m_mutex guards the values that change after construction, while the
 * environment's values stay fixed.
 */
#include "common/speech_account.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <qt6keychain/keychain.h>

namespace lumerio {
namespace {

// The names the key is stored under in the credential store, and the settings beside it.
const QString STORE_SERVICE = QStringLiteral("Lumerio");
// Earlier stored values are found by these names, so changing one leaves them unread.
const QString STORE_ENTRY = QStringLiteral("speech-service-key");
const QString KEY_STORED_SETTING = QStringLiteral("speech_key_stored");
const QString REGION_SETTING = QStringLiteral("speech_region");

// Each operation starts a job and reports through its callback once the job finishes; an empty
// error text means success.
class CredentialStore : public KeyStore {
public:
    void read(std::function<void(const QString&, const QString&)> done) override {
        auto* job = new QKeychain::ReadPasswordJob(STORE_SERVICE);
        // A missing entry is no error: the callback gets an empty key and an empty error, so no
        // warning follows.
        start(job, [job, done = std::move(done)] {
            if (job->error() == QKeychain::EntryNotFound)
                done({}, {});
            else
                done(job->error() ? QString() : job->textData(), job_error(*job));
        });
    }

    void write(const QString& key, std::function<void(const QString&)> done) override {
        auto* job = new QKeychain::WritePasswordJob(STORE_SERVICE);
        job->setTextData(key);
        start(job, [job, done = std::move(done)] { done(job_error(*job)); });
    }

    void remove(std::function<void(const QString&)> done) override {
        auto* job = new QKeychain::DeletePasswordJob(STORE_SERVICE);
        // Removing an entry that is not there counts as success, as the wanted state is already
        // reached.
        start(job, [job, done = std::move(done)] {
            done(job->error() == QKeychain::EntryNotFound ? QString() : job_error(*job));
        });
    }

private:
    static QString job_error(const QKeychain::Job& job) {
        return job.error() ? job.errorString() : QString();
    }

    static void start(QKeychain::Job* job, std::function<void()> finished) {
        job->setKey(STORE_ENTRY);
        // A store that cannot keep the key safe must fail, not write it into a file.
        job->setInsecureFallback(false);
        // Nobody else owns the job. It deletes itself after finishing, so the callbacks may read
        // it but must not keep it.
        job->setAutoDelete(true);
        // Connected before start(), so that the end of the job cannot be missed.
        QObject::connect(job, &QKeychain::Job::finished, job,
                         [finished = std::move(finished)] { finished(); });
        job->start();
    }
};

}  // namespace

std::unique_ptr<KeyStore> platform_key_store() { return std::make_unique<CredentialStore>(); }

SpeechAccount::SpeechAccount(std::unique_ptr<KeyStore> store,
                             ad_pipeline::SpeechSettings environment)
    : m_store(std::move(store)), m_environment(std::move(environment)) {
    // A default QSettings finds its place by the application's organisation and name, which have
    // to be set before this runs.
    const QSettings settings;
    m_key_stored = settings.value(KEY_STORED_SETTING, false).toBool();
    m_region = settings.value(REGION_SETTING).toString();
    // Only a key that is there and not overridden is worth asking the store for: the store may
    // have to be unlocked first, which the user should only see when it matters.
    if (!m_key_stored || key_from_environment()) {
        // The loaded signal is not emitted on this path; settings() sees the flag and returns
        // without waiting.
        m_loaded = true;
        return;
    }
    // The account may be gone when the answer comes; the QPointer is null then and the answer is
    // dropped.
    m_store->read([self = QPointer(this)](const QString& key, const QString& error) {
        if (self) self->_finish_loading(key, error);
    });
}

void SpeechAccount::_finish_loading(const QString& key, const QString& error) {
    {
        const std::lock_guard lock(m_mutex);
        m_key = key;
        m_read_error = error;
        m_loaded = true;
    }
    // The lock is released first, because woken threads need it and a slot of loaded may call a
    // method that takes it.
    m_loaded_changed.notify_all();
    emit loaded();
}

ad_pipeline::SpeechSettings SpeechAccount::settings() {
    // The answer comes from this thread's event loop, so only another thread may simply wait.
    const bool waiting = [this] {
        const std::lock_guard lock(m_mutex);
        return !m_loaded;
    }();
    if (waiting && QThread::currentThread() == thread()) {
        // The answer is handled on this same thread, so it cannot slip in between the test and the
        // connection. Other events run in this loop too, so code on this thread can be entered
        // again meanwhile.
        QEventLoop loop;
        connect(this, &SpeechAccount::loaded, &loop, &QEventLoop::quit);
        loop.exec();
    }
    std::unique_lock lock(m_mutex);
    // Returns at once if loading is already over, and the condition guards against spurious
    // wake-ups.
    m_loaded_changed.wait(lock, [this] { return m_loaded; });
    ad_pipeline::SpeechSettings settings = m_environment;
    // The environment wins field by field, so its key can go with the saved region, or the stored
    // key with its region.
    if (settings.azure.key.isEmpty()) settings.azure.key = m_key;
    if (settings.azure.region.isEmpty()) settings.azure.region = m_region;
    return settings;
}

// The error stays until a key is successfully stored or removed.
QString SpeechAccount::warning() const {
    const std::lock_guard lock(m_mutex);
    if (m_read_error.isEmpty()) return {};
    return QStringLiteral(
               "Внимание: запазеният ключ за гласовата услуга не може да бъде прочетен от "
               "хранилището за пароли (%1) — гласовете идват от безплатната услуга.")
        .arg(m_read_error);
}

bool SpeechAccount::key_stored() const {
    const std::lock_guard lock(m_mutex);
    return m_key_stored;
}

QString SpeechAccount::region() const {
    const std::lock_guard lock(m_mutex);
    return m_region;
}

bool SpeechAccount::key_from_environment() const { return !m_environment.azure.key.isEmpty(); }

void SpeechAccount::store(const QString& key, const QString& region,
                          std::function<void(const QString&)> done) {
    // An empty key means keep the present one and save only the region. Here the callback runs
    // before store() returns.
    if (key.isEmpty()) {
        _write_settings(key_stored(), region);
        done({});
        return;
    }
    m_store->write(
        key, [self = QPointer(this), key, region, done = std::move(done)](const QString& error) {
            // On failure neither memory nor settings change, so the flag does not claim a key that
            // was not written. The callback runs even if the account is gone.
            if (self && error.isEmpty()) {
                {
                    const std::lock_guard lock(self->m_mutex);
                    self->m_key = key;
                    self->m_read_error.clear();
                }
                // Called outside the block above because it takes the same mutex.
                self->_write_settings(true, region);
            }
            done(error);
        });
}

void SpeechAccount::forget_key(std::function<void(const QString&)> done) {
    m_store->remove([self = QPointer(this), done = std::move(done)](const QString& error) {
        if (self && error.isEmpty()) {
            {
                const std::lock_guard lock(self->m_mutex);
                self->m_key.clear();
                self->m_read_error.clear();
            }
            // The region outlives the key, so it need not be entered again.
            self->_write_settings(false, self->region());
        }
        done(error);
    });
}

void SpeechAccount::_write_settings(bool key_stored, const QString& region) {
    {
        const std::lock_guard lock(m_mutex);
        m_key_stored = key_stored;
        m_region = region;
    }
    QSettings settings;
    settings.setValue(KEY_STORED_SETTING, key_stored);
    settings.setValue(REGION_SETTING, region);
    // Writes the file now, so that it exists when its permissions are set below.
    settings.sync();
    // Later writes replace the file with one of the same permissions.
    const QString file = settings.fileName();
    // The test fails where settings are not kept in a file, such as in the Windows registry.
    if (QFileInfo(file).isFile()) QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
}

}  // namespace lumerio
