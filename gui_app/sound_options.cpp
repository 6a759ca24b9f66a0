/*
 * Builds a compact row of sound choices for the advert and reports their current values. The row
 * holds the music combo and the chosen file's name, and a popup under its title holds the loudness
 * box and the voice pace. Music entries other than the file one settle as soon as the combo's
 * index changes, while the file entry settles after the injected picker returns a path that the
 * music check accepts. The last settled index is kept so that a cancelled or refused file can be
 * undone. Settled choices are announced through changed().
 */
#include "sound_options.h"

#include "loudness.h"
#include "music.h"
#include "speech_engines.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSpinBox>
#include <QToolButton>
#include <QWidgetAction>

#include <stdexcept>

namespace lumerio {
namespace {

// Qt splits this string at the double semicolon into two selectable filters, the first limited to
// the listed suffixes and the second showing any file.
const QString FILE_FILTER =
    QStringLiteral("Музика (*.mp3 *.wav *.ogg *.flac *.m4a);;Всички файлове (*)");

}  // namespace

SoundOptions::SoundOptions(FilePicker pick, Refusal refuse, QWidget* parent)
    : QWidget(parent), m_pick(std::move(pick)), m_refuse(std::move(refuse)) {
    // The music in one short row, where the window's smallest size holds it; the loudness and the
    // pace in a panel that its title, "Музика:", opens as a button.
    auto* music_row = new QHBoxLayout(this);
    music_row->setContentsMargins(0, 0, 0, 0);
    music_row->setSpacing(0);
    auto* title = new QToolButton;
    title->setObjectName(QStringLiteral("sound_btn"));
    title->setText(QStringLiteral("Музика:"));
    title->setAutoRaise(true);
    // As narrow as a label: the title stands where a label would.
    title->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; border: none; }"));
    title->setFixedWidth(title->fontMetrics().horizontalAdvance(title->text()) + 6);
    title->setToolTip(QStringLiteral("Сила на звука и темпо на гласа"));
    music_row->addWidget(title);
    m_music_combo = new QComboBox;
    m_music_combo->setObjectName(QStringLiteral("music_var"));
    m_music_combo->addItems(
        {QStringLiteral("Без музика"), QStringLiteral("Синтезирана"), QStringLiteral("От файл…")});
    music_row->addWidget(m_music_combo);
    m_file_label = new QLabel;
    m_file_label->setObjectName(QStringLiteral("music_file_label"));
    // Shown only while a file is chosen, in what room the row has left: never widening the window.
    m_file_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_file_label->hide();
    m_file_label->setContentsMargins(4, 0, 0, 0);
    music_row->addWidget(m_file_label);

    auto* panel = new QWidget;
    auto* voice_row = new QHBoxLayout(panel);
    voice_row->setContentsMargins(9, 6, 9, 6);
    voice_row->setSpacing(6);
    m_loudness_check =
        new QCheckBox(QStringLiteral("Сила на звука за социалните мрежи (−14 LUFS)"));
    m_loudness_check->setObjectName(QStringLiteral("loudness_var"));
    m_loudness_check->setToolTip(
        QStringLiteral("Изравнява звука на рекламата до −14 LUFS с връх до −1,5 dBTP, колкото "
                       "TikTok, Instagram и YouTube пускат видеата, за да не звучи по-тихо от "
                       "съседните."));
    voice_row->addWidget(m_loudness_check);
    voice_row->addSpacing(10);
    voice_row->addWidget(new QLabel(QStringLiteral("Темпо на гласа:")));
    m_pace_spin = new QSpinBox;
    m_pace_spin->setObjectName(QStringLiteral("pace_var"));
    m_pace_spin->setRange(ad_pipeline::MIN_PACE, ad_pipeline::MAX_PACE);
    m_pace_spin->setSingleStep(5);
    m_pace_spin->setSuffix(QStringLiteral(" %"));
    m_pace_spin->setToolTip(
        QStringLiteral("С колко процента по-бързо (или с минус — по-бавно) говори гласът."));
    voice_row->addWidget(m_pace_spin);
    // The panel opens under the title.
    auto* menu = new QMenu(title);
    // The widget action takes ownership of the panel and the menu owns the action, so the spin box
    // and check box live as long as the title button.
    auto* holder = new QWidgetAction(menu);
    holder->setDefaultWidget(panel);
    menu->addAction(holder);
    connect(title, &QToolButton::clicked, menu,
            [title, menu] { menu->popup(title->mapToGlobal(QPoint(0, title->height()))); });

    // No music or the bed is chosen at once; a file only once one is picked.
    connect(m_music_combo, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Moving to the file entry settles nothing yet: m_settled_music still names the earlier
        // choice, which _on_music_chosen needs if the picker is cancelled.
        if (static_cast<Music>(index) == Music::File) return;
        m_settled_music = index;
        _show_file();
        emit changed();
    });
    // Qt emits activated for a user's choice even when the entry was already current, so choosing
    // the file entry again reopens the picker. setCurrentIndex from code does not emit it, so
    // set_music can restore a file without a dialog.
    connect(m_music_combo, &QComboBox::activated, this, &SoundOptions::_on_music_chosen);
    connect(m_loudness_check, &QCheckBox::toggled, this, &SoundOptions::changed);
    connect(m_pace_spin, &QSpinBox::valueChanged, this, &SoundOptions::changed);
}

// Reads the combo itself, not the settled index, so while the picker is open this already answers
// File and music_file() still gives the previous path, if there was one.
SoundOptions::Music SoundOptions::music() const {
    return static_cast<Music>(m_music_combo->currentIndex());
}

QString SoundOptions::music_file() const { return music() == Music::File ? m_file : QString(); }

std::optional<double> SoundOptions::loudness() const {
    if (!level_loudness()) return std::nullopt;
    return ad_pipeline::PLATFORM_LOUDNESS;
}

bool SoundOptions::level_loudness() const { return m_loudness_check->isChecked(); }

int SoundOptions::pace() const { return m_pace_spin->value(); }

// Sets the music from code without asking the user. A File request with an empty path changes
// nothing. For the other entries the index handler does the settling and emits changed(), and only
// if the index really moves; that handler skips File, so the last lines here do its work and emit
// even when File was already current.
void SoundOptions::set_music(Music music, const QString& file) {
    if (music == Music::File) {
        if (file.isEmpty()) return;
        m_file = file;
    }
    m_music_combo->setCurrentIndex(static_cast<int>(music));
    if (music != Music::File) return;
    m_settled_music = static_cast<int>(music);
    _show_file();
    emit changed();
}

void SoundOptions::set_level_loudness(bool on) { m_loudness_check->setChecked(on); }

void SoundOptions::set_pace(int percent) { m_pace_spin->setValue(percent); }

void SoundOptions::_on_music_chosen(int index) {
    if (static_cast<Music>(index) != Music::File) return;
    // Every time "От файл…" is chosen the user picks a file; a file refused or no file chosen
    // puts the choice back as it was.
    const QString path = m_pick(this, QStringLiteral("Избери музика"), FILE_FILTER);
    std::optional<QString> problem;
    if (!path.isEmpty()) {
        try {
            problem = ad_pipeline::music_file_problem(path);
        } catch (const std::runtime_error& error) {
            problem = QString::fromUtf8(error.what());
        }
        if (problem) m_refuse(this, QStringLiteral("Неподходящ файл"), *problem);
    }
    if (path.isEmpty() || problem) {
        // If index 0 was settled, this moves the combo from 2 back to 0 and the index handler runs
        // again. If a file was settled, the index stays 2 and no signal comes; m_file has not been
        // touched, so _show_file() shows the earlier name.
        m_music_combo->setCurrentIndex(m_settled_music);
        _show_file();
        return;
    }
    // Stored as an absolute path, so its meaning does not depend on the working directory at the
    // time it is read.
    m_file = QFileInfo(path).absoluteFilePath();
    m_settled_music = index;
    _show_file();
    emit changed();
}

void SoundOptions::_show_file() {
    const bool shown = music() == Music::File && !m_file.isEmpty();
    m_file_label->setText(shown ? QFileInfo(m_file).fileName() : QString());
    m_file_label->setToolTip(shown ? QDir::toNativeSeparators(m_file) : QString());
    m_file_label->setVisible(shown);
}

}  // namespace lumerio
