/*
 * Replays stored input files through the same checks as the fuzzer, so a property that breaks
 * again fails an ordinary test run.
 */
#include "fuzz/fuzz_properties.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <gtest/gtest.h>

namespace {

// Every file in FUZZ_DIR/<folder>/<target>/, checked as that target checks its inputs.
int replay(const QString& folder) {
    int replayed = 0;
    for (const fuzz_properties::Target& target : fuzz_properties::targets()) {
        QDirIterator files(QStringLiteral(FUZZ_DIR "/%1/%2").arg(folder, target.name), QDir::Files);
        // A missing folder simply yields no files, so callers must test the returned count.
        while (files.hasNext()) {
            const QString path = files.next();
            SCOPED_TRACE(path.toStdString());
            EXPECT_EQ(target.check(test_support::read_file(path)), "");
            ++replayed;
        }
    }
    return replayed;
}

}  // namespace

TEST(fuzz_regressions, inputs_that_once_failed_keep_every_property) {
    // The count covers all targets together; one target without files goes unnoticed.
    EXPECT_GT(replay("regressions"), 0);
}

TEST(fuzz_regressions, seed_inputs_keep_every_property) { EXPECT_GT(replay("corpus"), 0); }
