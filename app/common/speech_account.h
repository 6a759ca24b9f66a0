// The key-based voice service's key and region as the program keeps them between runs: the key in
// the platform's credential store, never in a file of ours; the region in the settings, whose file
// only its owner may read.
#pragma once

#include "speech/speech_engines.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace lumerio {

/// Where the key is kept. Every answer comes later, from the event loop of the thread that asked.
class KeyStore {
public:
    virtual ~KeyStore() = default;
    /// The stored key, empty when none is stored; or why it could not be read.
    virtual void read(std::function<void(const QString& key, const QString& error)> done) = 0;
    /// Stores `key` in place of any before; `done` gets why not, empty when stored.
    virtual void write(const QString& key, std::function<void(const QString& error)> done) = 0;
    /// Forgets the stored key; `done` gets why not, empty when it is gone.
    virtual void remove(std::function<void(const QString& error)> done) = 0;
};

/// The platform's credential store: the Credential Manager on Windows, the desktop's Secret
/// Service on Linux. It never falls back to a plain file; without a store every call fails.
std::unique_ptr<KeyStore> platform_key_store();

/// The key and region the program's jobs use: the environment's when it sets them, else the
/// stored ones. Made on the main thread at start, which then reads the stored key without waiting
/// for it; the key dialog changes what is stored. Jobs on other threads read it safely.
class SpeechAccount : public QObject {
    Q_OBJECT

public:
    /// `environment`: the speech settings read from the environment at start.
    SpeechAccount(std::unique_ptr<KeyStore> store, ad_pipeline::SpeechSettings environment);

    /// The speech settings for a job: the environment's, with the stored key and region where it
    /// has none. While the stored key is still being read, waits for it: in a local event loop on
    /// the account's own thread, else blocking.
    ad_pipeline::SpeechSettings settings();

    /// The progress line that says a stored key could not be read; empty when nothing went wrong.
    QString warning() const;

    /// What the key dialog shows: whether a key is stored (never the key itself), the stored
    /// region, and whether the environment's key is used instead of the stored one.
    bool key_stored() const;
    QString region() const;
    bool key_from_environment() const;

    /// Stores `region` and, when `key` is not empty, `key` in place of the stored one; `done` gets
    /// why the key could not be stored, in which case nothing changed, or an empty text.
    void store(const QString& key, const QString& region,
               std::function<void(const QString& error)> done);

    /// Forgets the stored key; `done` as for store.
    void forget_key(std::function<void(const QString& error)> done);

signals:
    /// The stored key has been read, or could not be.
    void loaded();

private:
    void _finish_loading(const QString& key, const QString& error);
    void _write_settings(bool key_stored, const QString& region);

    std::unique_ptr<KeyStore> m_store;
    const ad_pipeline::SpeechSettings m_environment;
    mutable std::mutex m_mutex;
    std::condition_variable m_loaded_changed;
    bool m_loaded = false;
    bool m_key_stored = false;
    QString m_key;
    QString m_region;
    QString m_read_error;
};

}  // namespace lumerio
