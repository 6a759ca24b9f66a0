// lumerio-render's --help.
#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>

namespace lumerio {

/// The usage, `options` with their descriptions, the formats and caption looks by name, and the
/// environment the program reads.
QString render_help_text(const QList<QCommandLineOption>& options);

}  // namespace lumerio
