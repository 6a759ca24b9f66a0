// The online speech engines against the local stand-in service, as the client tests meet them: a
// stand-in of the test's own, the engines made against it with short waits, and an output file
// whose name quoting would break.
#pragma once

#include "speech/azure_speech.h"
#include "speech/edge_speech.h"
#include "speech_standin.h"
#include "support/test_support.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace standin_fixture {

inline const QString KALINA = "bg-BG-KalinaNeural";
// Looks like a real key, so that a slip that prints it would show in the output checks.
inline const QString KEY = "5f3c9a1e7b2d4c6e8f0a1b2c3d4e5f60";

/// The online services the stand-in plays: the free read-aloud one and the key-based one.
enum class Service { Free, Keyed };

/// A certificate for "localhost" that the tests trust, made once per test program.
inline const std::optional<speech_standin::TlsIdentity>& test_identity() {
    static const std::optional<speech_standin::TlsIdentity> identity =
        speech_standin::make_test_identity();
    return identity;
}

/// The stand-in and what a client test speaks into; a fixture starts it for its service.
class StandIn {
protected:
    /// Starts the stand-in for `service`: the free one over plain WebSocket, the key-based one over
    /// TLS, accepting only KEY.
    void start(Service service) {
        m_service = service;
        if (service == Service::Free) {
            ASSERT_TRUE(server.start());
            return;
        }
        ASSERT_TRUE(test_identity());
        ASSERT_TRUE(server.start(0, test_identity()));
        speech_standin::Knobs knobs;
        knobs.azure_key = KEY;
        server.set_knobs(knobs);
    }

    // Short waits so that the timeout paths take a few seconds, with room for a busy machine
    // between two messages of a working answer.
    static ad_pipeline::SpeechTimeouts free_timeouts() {
        ad_pipeline::SpeechTimeouts timeouts;
        timeouts.connect_ms = 1000;
        timeouts.inactivity_ms = 1500;
        timeouts.line_ms = 8000;
        timeouts.retry_delay_ms = 20;
        timeouts.backoff_ms = 20;
        return timeouts;
    }

    ad_pipeline::EdgeSpeechOptions free_options() {
        ad_pipeline::EdgeSpeechOptions result;
        result.base_url = server.url();
        result.timeouts = free_timeouts();
        result.memory = &memory;
        return result;
    }

    ad_pipeline::AzureSpeechOptions keyed_options() const {
        ad_pipeline::AzureSpeechOptions result;
        result.key = KEY;
        result.base_url = server.azure_url();
        result.extra_ca = {test_identity()->certificate};
        // Short waits, so that the timeout paths take a second or two.
        result.timeouts.inactivity_ms = 1000;
        result.timeouts.line_ms = 8000;
        result.timeouts.retry_delay_ms = 20;
        result.timeouts.backoff_ms = 20;
        return result;
    }

    /// An engine of the started service against the stand-in.
    std::unique_ptr<ad_pipeline::SpeechEngine> engine() {
        if (m_service == Service::Free)
            return std::make_unique<ad_pipeline::EdgeSpeech>(free_options());
        return std::make_unique<ad_pipeline::AzureSpeech>(keyed_options());
    }

    /// The synthesis requests the stand-in has received from the started service's clients.
    QList<speech_standin::Request> requests() const {
        const speech_standin::Counters counters = server.counters();
        return m_service == Service::Free ? counters.requests : counters.posts;
    }

    /// Makes the stand-in misbehave with `fault` (`times` connections, -1: all) from now on.
    void set_fault(speech_standin::Fault fault, int times = -1, int retry_after_s = -1) {
        speech_standin::Knobs knobs = server.knobs();
        knobs.fault = fault;
        knobs.fault_times = times;
        knobs.retry_after_s = retry_after_s;
        server.set_knobs(knobs);
        server.reset_counters();
        QFile::remove(out);
    }

    /// Nothing the client wrote to `log`, and nothing the stand-in noted, names the key.
    void expect_key_named_nowhere(const test_support::CoutCapture& log) const {
        EXPECT_FALSE(log.text().contains(KEY)) << log.text().toStdString();
        const speech_standin::Counters counters = server.counters();
        EXPECT_FALSE((counters.problems + counters.refusal_reasons).join(' ').contains(KEY));
    }

    /// The audio the stand-in sends for `text`, as the client should write it.
    QByteArray expected_audio(const QString& text) const {
        return speech_standin::tone_mp3(speech_standin::audio_seconds(text, server.knobs()));
    }

    /// The words the stand-in reports for `text`, as the client should give them.
    QStringList expected_words(const QString& text) const {
        return test_support::described(speech_standin::word_boundaries(text, server.knobs()));
    }

    speech_standin::SpeechStandIn server;
    ad_pipeline::SpeechMemory memory;  // the free service's, of this test alone
    QTemporaryDir dir;
    const QString out = dir.filePath("реплика «1» 'a'.mp3");
    QList<ad_pipeline::WordTiming> words;

private:
    Service m_service = Service::Free;
};

}  // namespace standin_fixture
