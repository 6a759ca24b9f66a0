#include "fuzz/fuzz_properties.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Every file in FUZZ_DIR/<folder>/<target>/, checked as that target checks its inputs; how many
// each target replayed.
QMap<QString, int> replay(const QString& folder) {
    QMap<QString, int> replayed;
    for (const fuzz_properties::Target& target : fuzz_properties::targets()) {
        const QString name = QString::fromUtf8(target.name);
        replayed[name] = 0;
        QDirIterator files(QStringLiteral(FUZZ_DIR "/%1/%2").arg(folder, name), QDir::Files);
        while (files.hasNext()) {
            const QString path = files.next();
            SCOPED_TRACE(path.toStdString());
            EXPECT_EQ(target.check(test_support::read_file(path)), "");
            ++replayed[name];
        }
    }
    return replayed;
}

// The targets that replayed at least one file.
QStringList replaying(const QMap<QString, int>& replayed) {
    QStringList names;
    for (auto it = replayed.begin(); it != replayed.end(); ++it)
        if (it.value() > 0) names << it.key();
    return names;
}

}  // namespace

TEST(fuzz_regressions, inputs_that_once_failed_keep_every_property) {
    // The targets that have failed on an input so far; each keeps its inputs.
    EXPECT_EQ(replaying(replay("regressions")),
              QStringList({"ass_text", "photo_header", "speech_frame", "ssml_text"}));
}

TEST(fuzz_regressions, seed_inputs_keep_every_property) {
    // Every target has seeds of its own.
    EXPECT_EQ(replaying(replay("corpus")),
              QStringList({"ass_text", "photo_header", "speech_frame", "ssml_text", "ws_reader"}));
}
