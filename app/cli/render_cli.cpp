// lumerio-render: the engine from the command line, for scripts and batches. Checks its input the
// way the window does, renders one advert and reports on standard output as the job goes; on a
// terminal it also keeps a progress line on standard error.
#include "cli/render_cli_batch.h"
#include "cli/render_cli_help.h"
#include "cli/render_cli_job.h"
#include "cli/render_cli_options.h"
#include "common/program_info.h"
#include "common/speech_account.h"
#include "speech/speech_engines.h"
#include "util/settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

#include <cstdio>
#include <exception>
#include <variant>

namespace {

int bad_input(const QString& why) {
    lumerio::print_error(why);
    return lumerio::EXIT_BAD_INPUT;
}

int bad_arguments(const QString& why) {
    return bad_input(
        QStringLiteral("Грешка в аргументите: %1\nВиж lumerio-render --help.").arg(why));
}

// Said once the input is known to be good, before the first job.
void warn(const lumerio::SpeechAccount& account) {
    if (const QString warning = account.warning(); !warning.isEmpty())
        lumerio::print_error(warning);
}

// Renders the advert the options give; returns the exit status.
int render_one(const lumerio::AdvertInput& input, const lumerio::JobChoices& choices,
               const lumerio::SpeechAccount& account) {
    const std::variant<lumerio::CheckedAdvert, QString> checked =
        lumerio::check_advert(input, QDir::current());
    if (const QString* why = std::get_if<QString>(&checked)) return bad_input(*why);
    if (choices.unknown_captions) return bad_input(*choices.unknown_captions);
    lumerio::Job job;
    try {
        job = lumerio::make_job(std::get<lumerio::CheckedAdvert>(checked), choices.options);
    } catch (const std::exception& raised) {
        lumerio::print_error(QStringLiteral("ГРЕШКА: ") + QString::fromStdString(raised.what()));
        return lumerio::EXIT_RENDER_FAILED;
    }
    warn(account);
    return lumerio::render_job(job) ? 0 : lumerio::EXIT_RENDER_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The picture readers' own notes (a JPEG cut short, libpng's remarks on a colour profile) are
    // no message of ours: the checks say in words what is wrong with a picture.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));
    // The window's settings, where its key dialog keeps the region.
    QCoreApplication::setOrganizationName(QStringLiteral("Lumerio"));
    QCoreApplication::setApplicationName(QStringLiteral("lumerio"));
    ad_pipeline::init_settings();
    lumerio::SpeechAccount account(lumerio::platform_key_store(),
                                   ad_pipeline::speech_settings_from_environment());

    const QList<QCommandLineOption> options = lumerio::render_cli_options();
    QCommandLineParser parser;
    parser.addOptions(options);
    if (!parser.parse(app.arguments()) || !parser.positionalArguments().isEmpty())
        return bad_arguments(parser.errorText().isEmpty()
                                 ? parser.positionalArguments().join(QLatin1Char(' '))
                                 : parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(lumerio::render_help_text(options).toUtf8().constData(), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::fputs(lumerio::version_text(QStringLiteral("lumerio-render")).toUtf8().constData(),
                   stdout);
        return 0;
    }

    const std::variant<lumerio::JobChoices, QString> choices =
        lumerio::job_choices(parser, account.settings());
    if (const QString* why = std::get_if<QString>(&choices)) return bad_arguments(*why);
    const lumerio::JobChoices& every_job = std::get<lumerio::JobChoices>(choices);
    if (!parser.isSet(QStringLiteral("batch")))
        return render_one(lumerio::advert_input(parser), every_job, account);
    if (const std::optional<QString> option = lumerio::advert_option_set(parser))
        return bad_arguments(QStringLiteral("--batch не се съчетава с --%1.").arg(*option));
    if (every_job.unknown_captions) return bad_input(*every_job.unknown_captions);
    warn(account);
    return lumerio::render_batch(parser.value(QStringLiteral("batch")), every_job.options);
}
