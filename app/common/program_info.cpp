#include "common/program_info.h"

#include "speech/speech_engines.h"

#include <QRegularExpression>
#include <QtGlobal>

namespace lumerio {

// The build has to define LUMERIO_VERSION as a quoted string, since QStringLiteral accepts only a
// literal.
QString program_version() { return QStringLiteral(LUMERIO_VERSION); }

QString copyright_notice() {
    return QStringLiteral("Авторски права © 2026 разработчиците на Лумерио.");
}

QString version_text(const QString& program) {
    // One arg() call fills all four places in a single pass, so a "%2" inside the program's name
    // would stay as it is. The text already ends with a line break.
    return QStringLiteral(
               "%1 %2\n"
               "%3\n"
               "Лиценз: GNU GPL, версия 3 или по-нова (%4) "
               "<https://www.gnu.org/licenses/gpl-3.0.html>.\n"
               "Това е свободна програма: може да я променяте и да я давате на други.\n"
               "Няма НИКАКВА гаранция, доколкото законът позволява.\n")
        .arg(program, program_version(), copyright_notice(), QLatin1String(PROGRAM_LICENCE));
}

// The variable names are written out by hand, so a change where they are read has to be repeated
// here.
QString environment_help() {
    return QStringLiteral(
        "Променливи на средата (четат се веднъж, при старта):\n"
        "  LUMERIO_AZURE_SPEECH_KEY\n"
        "      Ключ на ресурс Speech в Azure: невронните гласове идват първо от официалната "
        "услуга,\n"
        "      после от безплатната. Без него и без ключ, запазен в прозореца, се ползва само\n"
        "      безплатната.\n"
        "  LUMERIO_AZURE_SPEECH_REGION\n"
        "      Регионът на ресурса, напр. westeurope (иначе регионът, запазен в прозореца).\n"
        "  LUMERIO_AZURE_SPEECH_URL\n"
        "      Адрес https:// или http:// вместо този на региона (за тестове и прокси).\n"
        "  LUMERIO_SPEECH_URL\n"
        "      Адрес ws:// или wss:// вместо този на безплатната услуга (за тестове и прокси).\n");
}

QList<Component> linked_components() {
    // qVersion() gives the Qt loaded at run time, which can differ from the one compiled against.
    return {
        {QStringLiteral("Qt %1").arg(QLatin1String(qVersion())),
         QStringLiteral("прозорецът, мрежата и снимките"), QStringLiteral("LGPL-3.0-only")},
        {QStringLiteral("eSpeak NG %1").arg(ad_pipeline::offline_voice_version()),
         QStringLiteral("офлайн гласът и неговите данни"), QStringLiteral("GPL-3.0-or-later")},
        {QStringLiteral("QtKeychain"), QStringLiteral("ключът за гласовата услуга"),
         QStringLiteral("BSD-2-Clause")},
        {QStringLiteral("Liberation, DejaVu"), QStringLiteral("шрифтовете на надписите"),
         QStringLiteral("OFL-1.1, Bitstream-Vera")},
    };
}

std::optional<Component> ffmpeg_component(const QString& version_output) {
    // Without the multiline option ^ matches only at the very start, so output with anything
    // before the version line is refused.
    static const QRegularExpression first_line(QStringLiteral("^ffmpeg version (\\S+)"));
    const QRegularExpressionMatch version = first_line.match(version_output);
    if (!version.hasMatch()) return std::nullopt;
    static const QRegularExpression configuration_line(QStringLiteral("^\\s*configuration:(.*)$"),
                                                       QRegularExpression::MultilineOption);
    // Without a configuration line the list is empty, and the licence below becomes
    // LGPL-2.1-or-later.
    const QStringList configuration = configuration_line.match(version_output)
                                          .captured(1)
                                          .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const bool gpl = configuration.contains(QStringLiteral("--enable-gpl"));
    const bool version3 = configuration.contains(QStringLiteral("--enable-version3"));
    // Both switches give GPL-3.0-or-later, --enable-gpl alone GPL-2.0-or-later, and
    // --enable-version3 alone LGPL-3.0-or-later.
    QString licence = QStringLiteral("%1-%2-or-later")
                          .arg(gpl ? QStringLiteral("GPL") : QStringLiteral("LGPL"),
                               version3 ? QStringLiteral("3.0")
                                        : (gpl ? QStringLiteral("2.0") : QStringLiteral("2.1")));
    // Comes last because non-free parts override whatever the other switches gave.
    if (configuration.contains(QStringLiteral("--enable-nonfree")))
        licence = QStringLiteral("несвободен (nonfree): не може да се дава на други");
    return Component{QStringLiteral("FFmpeg %1").arg(version.captured(1)),
                     QStringLiteral("картината и звукът (с x264 и libass)"), licence};
}

}  // namespace lumerio
