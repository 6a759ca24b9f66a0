/*
 * Builds three rows of sound choices and reads music, loudness and pace straight from the widgets
 * whenever they are asked for. Only the chosen file and the last settled music index are held
 * apart from the widgets. A plain music choice settles as soon as the combo's index changes; a
 * file settles only once the picker has returned a path that passes the check, or through
 * set_music. A newly settled choice is told through changed().
 */
#include "window/sound_options.h"

#include "core/format.h"
#include "render/render.h"
#include "speech/speech_engines.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>

#include <stdexcept>

namespace lumerio {
namespace {

const QString FILE_FILTER =
    QStringLiteral("Музика (*.mp3 *.wav *.ogg *.flac *.m4a);;Всички файлове (*)");

}  // namespace

SoundOptions::SoundOptions(FilePicker pick, Refusal refuse, QWidget* parent)
    : QWidget(parent), m_pick(std::move(pick)), m_refuse(std::move(refuse)) {
    // Three rows under the voice: the music and its file, the loudness, the voice's pace.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Музика:")), 0, 0);
    auto* music_row = new QHBoxLayout;
    m_music_combo = new QComboBox;
    m_music_combo->setObjectName(QStringLiteral("music_var"));
    // The order must follow the Music enum, because the index is cast straight to it: 1 is
    // Synthesised, 2 is File. Filling the combo moves its index from -1 to 0; the handler for that
    // uses m_file_label, which does not exist yet, so the connections are made last.
    m_music_combo->addItems(
        {QStringLiteral("Без музика"), QStringLiteral("Синтезирана"), QStringLiteral("От файл…")});
    music_row->addWidget(m_music_combo);
    m_file_label = new QLabel;
    m_file_label->setObjectName(QStringLiteral("music_file_label"));
    // Shown only while a file is chosen, in what room the row has left: never widening the window.
    m_file_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_file_label->hide();
    music_row->addWidget(m_file_label, 1);
    grid->addLayout(music_row, 0, 1);

    m_loudness_check =
        new QCheckBox(QStringLiteral("Сила на звука за социалните мрежи (−14 LUFS)"));
    m_loudness_check->setObjectName(QStringLiteral("loudness_var"));
    m_loudness_check->setToolTip(
        QStringLiteral("Изравнява звука на рекламата до −14 LUFS с връх до −1,5 dBTP, колкото "
                       "TikTok, Instagram и YouTube пускат видеата, за да не звучи по-тихо от "
                       "съседните."));
    grid->addWidget(m_loudness_check, 1, 0, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("Темпо на гласа:")), 2, 0);
    m_pace_spin = new QSpinBox;
    m_pace_spin->setObjectName(QStringLiteral("pace_var"));
    m_pace_spin->setRange(ad_pipeline::MIN_PACE, ad_pipeline::MAX_PACE);
    m_pace_spin->setSingleStep(5);
    m_pace_spin->setSuffix(QStringLiteral(" %"));
    m_pace_spin->setToolTip(
        QStringLiteral("С колко процента по-бързо (или с минус — по-бавно) говори гласът."));
    grid->addWidget(m_pace_spin, 2, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);

    // No music or the bed is chosen at once; a file only once one is picked.
    connect(m_music_combo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (static_cast<Music>(index) == Music::File) return;
        m_settled_music = index;
        _show_file();
        emit changed();
    });
    // Unlike currentIndexChanged, activated comes only from the user, and also when the entry
    // already shown is picked again, so one file can be exchanged for another.
    connect(m_music_combo, &QComboBox::activated, this, &SoundOptions::_on_music_chosen);
    connect(m_loudness_check, &QCheckBox::toggled, this, &SoundOptions::changed);
    connect(m_pace_spin, &QSpinBox::valueChanged, this, &SoundOptions::changed);
}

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

// File without a path changes nothing. For the other choices the currentIndexChanged handler
// settles and reports, and stays silent when that index already stood. It skips File, so that case
// is finished here; no picker opens, since a setter does not cause activated.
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

// QSpinBox moves a value outside its range to the nearer end, so pace() can differ from `percent`.
void SoundOptions::set_pace(int percent) { m_pace_spin->setValue(percent); }

void SoundOptions::_on_music_chosen(int index) {
    if (static_cast<Music>(index) != Music::File) return;
    // Every time "От файл…" is chosen the user picks a file; a file refused or no file chosen
    // puts the choice back as it was.
    const QString path = m_pick(this, QStringLiteral("Избери музика"), FILE_FILTER);
    std::optional<QString> problem;
    if (!path.isEmpty()) {
        // A runtime_error from the check counts as a refusal with its message as the reason, so
        // the combo is still put back.
        try {
            problem = ad_pipeline::music_file_problem(path);
        } catch (const std::runtime_error& error) {
            problem = QString::fromUtf8(error.what());
        }
        if (problem) m_refuse(this, QStringLiteral("Неподходящ файл"), *problem);
    }
    if (path.isEmpty() || problem) {
        // With None settled, the index goes from 2 back to 0 and the handler emits changed(). With
        // File settled it stays 2, no signal comes and the earlier m_file remains in force.
        m_music_combo->setCurrentIndex(m_settled_music);
        _show_file();
        return;
    }
    m_file = QFileInfo(path).absoluteFilePath();
    m_settled_music = index;
    _show_file();
    emit changed();
}

// Reads the choice from the combo, so the index and m_file must be set before the call.
void SoundOptions::_show_file() {
    const bool shown = music() == Music::File && !m_file.isEmpty();
    m_file_label->setText(shown ? QFileInfo(m_file).fileName() : QString());
    m_file_label->setToolTip(shown ? QDir::toNativeSeparators(m_file) : QString());
    m_file_label->setVisible(shown);
}

}  // namespace lumerio
