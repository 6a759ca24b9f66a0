/*
 * Builds the about window in one pass, except for FFmpeg's row, which depends on running the tool.
 * The constructor lays out the labels with placeholder text in that row, starts the tool and
 * returns without waiting. Later the event loop brings either the tool's output or its failure to
 * start, and both ways end in _show_ffmpeg, which rewrites the placeholders. show_about looks for
 * the window among the parent's direct children before making one, so it needs a parent that is
 * not null.
 */
#include "window/about_dialog.h"

#include "common/program_info.h"
#include "util/settings.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace lumerio {
namespace {

// The label has no parent yet; it gets one when the layout it is put in belongs to the dialog. Its
// text can be selected, and a clicked link opens in the desktop's browser.
QLabel* wrapping_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setOpenExternalLinks(true);
    return label;
}

// Where the command `tool` starts from: its full path, found on the search path when it is a
// bare name.
QString tool_location(const QString& tool) {
    // A bare name that is not found comes back unchanged, so the row can still say what was looked
    // for.
    if (QDir::isAbsolutePath(tool)) return QDir::toNativeSeparators(tool);
    const QString found = QStandardPaths::findExecutable(tool);
    return found.isEmpty() ? tool : QDir::toNativeSeparators(found);
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("За програмата"));
    setMinimumWidth(620);
    auto* layout = new QVBoxLayout(this);

    auto* version = new QLabel(QStringLiteral("Лумерио %1").arg(program_version()));
    version->setObjectName(QStringLiteral("about_version"));
    QFont title = version->font();
    title.setPointSizeF(title.pointSizeF() * 1.5);
    title.setBold(true);
    version->setFont(title);
    layout->addWidget(version);
    layout->addWidget(wrapping_label(
        QStringLiteral("Кратки вертикални видеореклами от текст и снимки на продукта.")));
    // Both texts go into one arg call, which fills the places in a single pass: a percent sign in
    // the first is not taken for a place.
    auto* licence = wrapping_label(
        QStringLiteral("Свободна програма под лиценза <a "
                       "href=\"https://www.gnu.org/licenses/gpl-3.0.html\">GNU GPL, версия 3 или "
                       "по-нова</a> (%1): може да я променяте и да я давате на други. Няма "
                       "никаква гаранция, доколкото законът позволява.<br>%2")
            .arg(QLatin1String(PROGRAM_LICENCE), copyright_notice()));
    licence->setObjectName(QStringLiteral("about_licence"));
    layout->addWidget(licence);

    layout->addSpacing(6);
    layout->addWidget(new QLabel(QStringLiteral("Използва:")));
    auto* components = new QGridLayout;
    components->setHorizontalSpacing(12);
    components->setColumnStretch(1, 1);
    int rows = 0;
    // Holds `rows` by reference, which is sound because the lambda is not used after the
    // constructor ends.
    const auto add_row = [components, &rows](QLabel* name, QLabel* use, QLabel* licence) {
        components->addWidget(name, rows, 0);
        components->addWidget(use, rows, 1);
        components->addWidget(licence, rows, 2);
        ++rows;
    };
    // FFmpeg's row waits for the tool's own answer.
    m_ffmpeg_name = new QLabel(QStringLiteral("FFmpeg"));
    m_ffmpeg_name->setObjectName(QStringLiteral("ffmpeg_name"));
    m_ffmpeg_use = wrapping_label(QStringLiteral("картината и звукът"));
    m_ffmpeg_use->setObjectName(QStringLiteral("ffmpeg_use"));
    m_ffmpeg_licence = new QLabel(QStringLiteral("търси се…"));
    m_ffmpeg_licence->setObjectName(QStringLiteral("ffmpeg_licence"));
    add_row(m_ffmpeg_name, m_ffmpeg_use, m_ffmpeg_licence);
    for (const Component& component : linked_components())
        add_row(new QLabel(component.name), wrapping_label(component.use),
                new QLabel(component.licence));
    layout->addLayout(components);
    // A window made taller than it needs keeps its lines together, the room going below them.
    layout->addStretch();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(&m_ffmpeg, &QProcess::finished, this,
            [this] { _show_ffmpeg(QString::fromLocal8Bit(m_ffmpeg.readAllStandardOutput())); });
    // A tool that cannot start never sends finished, so it is handled here with empty output. A
    // crash sends both signals; the test for FailedToStart keeps it from being shown twice.
    connect(&m_ffmpeg, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) _show_ffmpeg({});
    });
    // Started after both connections, so that a failure reported at once is still heard.
    m_ffmpeg.start(ad_pipeline::FFMPEG_BIN(), {QStringLiteral("-version")});
}

void AboutDialog::_show_ffmpeg(const QString& version_output) {
    const QString location = tool_location(ad_pipeline::FFMPEG_BIN());
    if (const std::optional<Component> ffmpeg = ffmpeg_component(version_output)) {
        m_ffmpeg_name->setText(ffmpeg->name);
        m_ffmpeg_use->setText(QStringLiteral("%1; %2").arg(ffmpeg->use, location));
        m_ffmpeg_licence->setText(ffmpeg->licence);
    } else {
        m_ffmpeg_use->setText(
            QStringLiteral("картината и звукът; не е намерен или не отговаря: %1").arg(location));
        m_ffmpeg_licence->setText(QStringLiteral("—"));
    }
    m_ffmpeg_known = true;
}

void show_about(QWidget* parent) {
    auto* about = parent->findChild<AboutDialog*>(QString(), Qt::FindDirectChildrenOnly);
    if (about == nullptr) {
        about = new AboutDialog(parent);
        // Closing deletes the window, so the next call finds none and asks FFmpeg afresh.
        about->setAttribute(Qt::WA_DeleteOnClose);
    }
    about->show();
    about->raise();
    about->activateWindow();
}

}  // namespace lumerio
