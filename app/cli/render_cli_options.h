// lumerio-render's options: the table --help lists, and what they ask of the jobs.
#pragma once

#include "cli/batch_input.h"
#include "render/render.h"
#include "util/settings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace lumerio {

/// lumerio-render's options, in the order --help lists them.
QList<QCommandLineOption> render_cli_options();

/// What the options ask of every job.
struct JobChoices {
    /// With the job's key and format left to each job.
    ad_pipeline::RenderOptions options;
    /// Why --captions names no known style: a single advert's own input is checked before it.
    std::optional<QString> unknown_captions;
};

/// What the options `parser` read ask of every job, whose voices are reached as `speech` says; or
/// why the arguments cannot be taken.
std::variant<JobChoices, QString> job_choices(const QCommandLineParser& parser,
                                              ad_pipeline::SpeechSettings speech);

/// The first option set that belongs to one advert, which --batch does not take (each line names
/// its own advert); nothing when none is.
std::optional<QString> advert_option_set(const QCommandLineParser& parser);

/// The advert the options give.
AdvertInput advert_input(const QCommandLineParser& parser);

}  // namespace lumerio
