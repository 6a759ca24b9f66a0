/*
 * Turns progress figures into words and a bar length through functions that keep no state. Shares
 * and durations outside their range are clamped before use.
 */
#include "common/progress_text.h"

#include <algorithm>
#include <cmath>

namespace lumerio {

QString step_text(const ad_pipeline::Progress& progress) {
    using ad_pipeline::Step;
    const auto of = [&progress](const char16_t* name) {
        return QStringLiteral("%1 %2 от %3")
            .arg(QString::fromUtf16(name))
            .arg(progress.index)
            .arg(progress.count);
    };
    switch (progress.step) {
        case Step::Voice:
            return of(u"Озвучаване");
        case Step::Photo:
            return of(u"Снимка");
        case Step::Slide:
            return of(u"Слайд");
        case Step::Music:
            return QStringLiteral("Музика");
        case Step::Final:
            // Rounds down, so 0.999 shows 99 and 100 appears only when the share is complete.
            return QStringLiteral("Финален запис %1 %")
                .arg(static_cast<int>(std::floor(std::clamp(progress.fraction, 0.0, 1.0) * 100)));
    }
    // Reached only by a value outside the enumerators above. With no default case, compilers can
    // warn when a new step is not handled.
    return {};
}

QString elapsed_text(std::chrono::milliseconds elapsed) {
    // Part seconds are cut off, so 7999 ms counts as 7, and a negative duration counts as 0.
    const long long seconds =
        std::max<long long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 0);
    const QLatin1Char zero('0');
    if (seconds < 3600)
        return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, zero);
    // 3723 seconds give 1 hour, 62 % 60 = 2 minutes and 3 seconds.
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, zero)
        .arg(seconds % 60, 2, 10, zero);
}

QString bar_text(const QString& step, std::chrono::milliseconds elapsed) {
    const QString time = elapsed_text(elapsed);
    return step.isEmpty() ? time : step + QStringLiteral(" · ") + time;
}

QString done_text() { return QStringLiteral("Готово"); }

int running_permille(double overall) {
    const double clamped = overall >= 0.0 ? std::min(overall, 1.0) : 0.0;  // NaN: nothing done
    // A share of 1.0 gives 1000 and is lowered to 999; 0.5 gives 500.
    return std::min(static_cast<int>(clamped * FULL_PERMILLE), FULL_PERMILLE - 1);
}

}  // namespace lumerio
