// A credential store in memory for tests: answers later from the event loop, as a real one does,
// and fails every call with `failure` when that is set.
#pragma once

#include "common/speech_account.h"

#include <QString>
#include <QTimer>

#include <memory>

namespace fake_key_store {

/// What the store holds and how often it was read; outlives the store, which its account owns.
struct State {
    QString key;
    QString failure;
    int reads = 0;
};

class FakeKeyStore : public lumerio::KeyStore {
public:
    explicit FakeKeyStore(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    void read(std::function<void(const QString&, const QString&)> done) override {
        ++m_state->reads;
        QTimer::singleShot(0, [state = m_state, done = std::move(done)] {
            done(state->failure.isEmpty() ? state->key : QString(), state->failure);
        });
    }
    void write(const QString& key, std::function<void(const QString&)> done) override {
        QTimer::singleShot(0, [state = m_state, key, done = std::move(done)] {
            if (state->failure.isEmpty()) state->key = key;
            done(state->failure);
        });
    }
    void remove(std::function<void(const QString&)> done) override {
        QTimer::singleShot(0, [state = m_state, done = std::move(done)] {
            if (state->failure.isEmpty()) state->key.clear();
            done(state->failure);
        });
    }

private:
    std::shared_ptr<State> m_state;
};

}  // namespace fake_key_store
