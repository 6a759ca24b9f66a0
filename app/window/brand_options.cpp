/*
 * Lets the user choose a logo, the corner it sits in and the length of an end card, and tells
 * listeners about changes through one signal, `changed`. Only the logo's path is held apart from
 * the widgets; the corner and the seconds are read from the controls when asked for. A picked file
 * is checked first and then goes through `set_logo`, which stores the path, redraws the thumbnail
 * and emits the signal.
 */
#include "window/brand_options.h"

#include "common/photo_check.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <optional>

namespace lumerio {
namespace {

// The second entry lets any file through, so the filter alone decides nothing: `_choose_logo`
// still checks what was picked.
const QString FILE_FILTER =
    QStringLiteral("Лого (*.png *.webp *.jpg *.jpeg *.svg);;Всички файлове (*)");
// The thumbnail's side in pixels.
constexpr int THUMBNAIL_SIDE = 32;

}  // namespace

BrandOptions::BrandOptions(FilePicker pick, Refusal refuse, QWidget* parent)
    : QWidget(parent), m_pick(std::move(pick)), m_refuse(std::move(refuse)) {
    // Three rows: the logo, its corner, the end card.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Лого:")), 0, 0);
    auto* logo_row = new QHBoxLayout;
    m_logo_btn = new QPushButton(QStringLiteral("Избери…"));
    m_logo_btn->setObjectName(QStringLiteral("logo_btn"));
    logo_row->addWidget(m_logo_btn);
    m_thumbnail = new QLabel;
    m_thumbnail->setObjectName(QStringLiteral("logo_thumbnail"));
    m_thumbnail->setFixedSize(THUMBNAIL_SIDE, THUMBNAIL_SIDE);
    m_thumbnail->setAlignment(Qt::AlignCenter);
    logo_row->addWidget(m_thumbnail);
    m_remove_btn = new QPushButton(QStringLiteral("Махни"));
    m_remove_btn->setObjectName(QStringLiteral("logo_remove_btn"));
    logo_row->addWidget(m_remove_btn);
    logo_row->addStretch();
    grid->addLayout(logo_row, 0, 1);

    grid->addWidget(new QLabel(QStringLiteral("Позиция на логото:")), 1, 0);
    m_corner_combo = new QComboBox;
    m_corner_combo->setObjectName(QStringLiteral("logo_corner_var"));
    // Items go in with the order of `LOGO_CORNERS`, because `corner` and `set_corner` use the
    // item's index as the index into that list. Sorting the box or adding an item elsewhere would
    // break the match.
    for (const ad_pipeline::LogoCornerName& corner : ad_pipeline::LOGO_CORNERS())
        m_corner_combo->addItem(corner.label);
    grid->addWidget(m_corner_combo, 1, 1, Qt::AlignLeft);

    auto* card_row = new QHBoxLayout;
    m_end_card_check = new QCheckBox(QStringLiteral("Финален кадър"));
    m_end_card_check->setObjectName(QStringLiteral("end_card_var"));
    m_end_card_check->setToolTip(
        QStringLiteral("След последната реплика рекламата продължава с кадър: размазаната "
                       "последна снимка, логото в средата, призивът за действие и линкът с едър "
                       "шрифт, а музиката свири под тях."));
    card_row->addWidget(m_end_card_check);
    m_end_card_spin = new QSpinBox;
    m_end_card_spin->setObjectName(QStringLiteral("end_card_seconds"));
    m_end_card_spin->setRange(ad_pipeline::MIN_END_CARD_SECONDS, ad_pipeline::MAX_END_CARD_SECONDS);
    m_end_card_spin->setValue(3);
    m_end_card_spin->setSuffix(QStringLiteral(" s"));
    // Matches the unticked box by hand, since `toggled` fires only when the tick changes.
    m_end_card_spin->setEnabled(false);
    card_row->addWidget(m_end_card_spin);
    card_row->addStretch();
    grid->addLayout(card_row, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    _show_logo();

    // Connected last, so that filling the corner box and setting the first number of seconds emit
    // no `changed` during construction.
    connect(m_logo_btn, &QPushButton::clicked, this, &BrandOptions::_choose_logo);
    connect(m_remove_btn, &QPushButton::clicked, this, [this] { set_logo(QString()); });
    connect(m_corner_combo, &QComboBox::currentIndexChanged, this, &BrandOptions::changed);
    connect(m_end_card_check, &QCheckBox::toggled, m_end_card_spin, &QSpinBox::setEnabled);
    connect(m_end_card_check, &QCheckBox::toggled, this, &BrandOptions::changed);
    connect(m_end_card_spin, &QSpinBox::valueChanged, this, &BrandOptions::changed);
}

ad_pipeline::LogoCorner BrandOptions::corner() const {
    return ad_pipeline::LOGO_CORNERS().at(m_corner_combo->currentIndex()).corner;
}

// Zero means no end card. The spin box keeps its number while unticked: 3 reads as 0 after
// unticking and as 3 again after ticking.
int BrandOptions::end_card_seconds() const {
    return m_end_card_check->isChecked() ? m_end_card_spin->value() : 0;
}

// An empty path and an unreadable logo both clear the logo, without a message. A good path is
// stored as absolute, so it does not depend on a later working directory.
void BrandOptions::set_logo(const QString& path) {
    m_logo =
        !path.isEmpty() && readable_logo(path) ? QFileInfo(path).absoluteFilePath() : QString();
    _show_logo();
    emit changed();
}

// A corner not in the list leaves the selection as it is.
void BrandOptions::set_corner(ad_pipeline::LogoCorner corner) {
    const QList<ad_pipeline::LogoCornerName>& corners = ad_pipeline::LOGO_CORNERS();
    for (qsizetype i = 0; i < corners.size(); ++i)
        if (corners[i].corner == corner) m_corner_combo->setCurrentIndex(static_cast<int>(i));
}

void BrandOptions::set_end_card_seconds(int seconds) {
    // The number goes in before the tick, so a listener woken by the tick already reads the new
    // seconds. Zero or less only unticks and leaves the number alone.
    if (seconds > 0)
        m_end_card_spin->setValue(std::clamp(seconds, ad_pipeline::MIN_END_CARD_SECONDS,
                                             ad_pipeline::MAX_END_CARD_SECONDS));
    m_end_card_check->setChecked(seconds > 0);
}

// Cancelling or picking an unsuitable file leaves the earlier logo in place.
void BrandOptions::_choose_logo() {
    const QString path = m_pick(this, QStringLiteral("Избери лого"), FILE_FILTER);
    if (path.isEmpty()) return;
    if (const std::optional<QString> problem = logo_problem(path)) {
        // Both values go into one `arg` call, so a "%2" inside the path is not taken for a
        // placeholder.
        m_refuse(
            this, QStringLiteral("Неподходящ файл"),
            QStringLiteral("Файлът „%1“ %2. Избери картина във формат PNG, WebP, JPEG или SVG.")
                .arg(QDir::toNativeSeparators(path), *problem));
        return;
    }
    set_logo(path);
}

void BrandOptions::_show_logo() {
    // The thumbnail as the window reads the picture; an SVG it cannot draw shows its name.
    const Thumbnail thumbnail =
        m_logo.isEmpty() ? Thumbnail{} : make_thumbnail(m_logo, THUMBNAIL_SIDE);
    // A label holds either a picture or text, so each branch also drops what the other had set;
    // with no logo the empty text clears the old thumbnail.
    if (!thumbnail.image.isNull())
        m_thumbnail->setPixmap(QPixmap::fromImage(thumbnail.image));
    else
        m_thumbnail->setText(m_logo.isEmpty() ? QString() : QStringLiteral("SVG"));
    m_thumbnail->setToolTip(QDir::toNativeSeparators(m_logo));
    // The file's name only in the tooltip: a long one would widen the form.
    m_logo_btn->setToolTip(QDir::toNativeSeparators(m_logo));
    m_remove_btn->setEnabled(!m_logo.isEmpty());
}

}  // namespace lumerio
