/*
 * Builds the section bar from a header button that folds it, a list of section items and a
 * rich-text footer, stacked in a vertical layout. Captions are kept in captions_ apart from the
 * items because folding blanks the item texts. UpdateFolding rewrites the header, item texts,
 * footer and fixed width from folded_ and the stored captions, and each setter that changes them
 * calls it. Clicks and keyboard moves on the list are reported as ItemClicked with the row.
 */
#include "console/widgets/LeftBar.h"

#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// Pixel widths the bar is fixed to, unfolded and folded.
constexpr int ExpandedWidth = 212;
constexpr int FoldedWidth = 62;
constexpr int ItemIconSize = 28;
// Leaves 212 - 2 * 14 = 184 pixels for the footer title.
constexpr int FooterPadding = 14; // as the style sheet pads the foot of the bar

} // namespace

LeftBar::LeftBar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("LeftBar"));
    setAttribute(Qt::WA_StyledBackground);

    header_ = new QToolButton(this);
    header_->setObjectName(QStringLiteral("LeftBarGroupHeader"));
    header_->setText(tr("SECTIONS"));
    header_->setArrowType(Qt::DownArrow);
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header_->setCursor(Qt::PointingHandCursor);
    header_->setToolTip(tr("Fold or unfold the section bar"));
    header_->setStatusTip(tr("Folds the section bar to its icons, or unfolds it"));

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("LeftBarList"));
    list_->setIconSize(QSize(ItemIconSize, ItemIconSize));
    list_->setMouseTracking(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    QFont itemFont = list_->font();
    // Items are drawn 5% larger than the list's default font.
    itemFont.setPointSizeF(itemFont.pointSizeF() * 1.05);
    list_->setFont(itemFont);

    footer_ = new QLabel(this);
    footer_->setObjectName(QStringLiteral("LeftBarFooter"));
    footer_->setWordWrap(false);
    footer_->setTextFormat(Qt::RichText);
    // Long host names are clipped rather than widening the bar; the tool tip has them whole.
    footer_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    footer_->setTextInteractionFlags(Qt::NoTextInteraction);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header_);
    layout->addWidget(list_, 1);
    layout->addWidget(footer_);

    // Each click on the header flips between folded and unfolded.
    connect(header_, &QToolButton::clicked, this, [this] { SetFolded(!folded_); });
    connect(list_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { emit ItemClicked(list_->row(item)); });
    // Arrow keys move the current row; that is a choice as well.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // Row changes while the list lacks focus are not reported, such as a row set from code. A
        // row of -1, meaning no current item, is not reported either.
        if (row >= 0 && list_->hasFocus())
            emit ItemClicked(row);
    });
    UpdateFolding();
}

void LeftBar::AddItem(const QIcon& icon, const QString& caption, const QString& hint) {
    // Passing list_ as the parent appends the item to the list.
    auto* item = new QListWidgetItem(icon, caption, list_);
    item->setData(Qt::StatusTipRole, hint);
    item->setToolTip(caption);
    captions_.append(caption);
    // Needed so an item added while folded shows no text.
    UpdateFolding();
}

int LeftBar::Count() const {
    return list_->count();
}

void LeftBar::SelectItem(int index) {
    // The blocker stops currentRowChanged, so selecting from code never emits ItemClicked, even
    // when the list has focus.
    const QSignalBlocker blocker(list_);
    list_->setCurrentRow(index);
}

int LeftBar::SelectedItem() const {
    return list_->currentRow();
}

QString LeftBar::ItemCaption(int index) const {
    // Reads captions_ rather than the item, so the caption is still returned while folded; an
    // index out of range gives an empty string.
    return index >= 0 && index < captions_.size() ? captions_.at(index) : QString();
}

void LeftBar::SetItemEnabled(int index, bool enabled) {
    // item() gives null for a row out of range, so a bad index is ignored.
    if (QListWidgetItem* item = list_->item(index)) {
        item->setFlags(enabled ? item->flags() | Qt::ItemIsEnabled
                               : item->flags() & ~Qt::ItemIsEnabled);
    }
}

bool LeftBar::ItemEnabled(int index) const {
    const QListWidgetItem* item = list_->item(index);
    // A missing item reads as disabled.
    return item && (item->flags() & Qt::ItemIsEnabled);
}

void LeftBar::SetFolded(bool folded) {
    folded_ = folded;
    UpdateFolding();
}

void LeftBar::SetFooter(const QString& title, const QString& subtitle, const QString& toolTip) {
    footerTitle_ = title;
    footerSubtitle_ = subtitle;
    footer_->setToolTip(toolTip);
    UpdateFolding();
}

void LeftBar::FocusList() {
    list_->setFocus(Qt::OtherFocusReason);
}

void LeftBar::UpdateFolding() {
    header_->setArrowType(folded_ ? Qt::RightArrow : Qt::DownArrow);
    header_->setText(folded_ ? QString() : tr("SECTIONS"));
    for (int i = 0; i < list_->count(); ++i)
        list_->item(i)->setText(folded_ ? QString() : captions_.value(i));
    QFont bold = footer_->font();
    bold.setBold(true);
    const int room = ExpandedWidth - 2 * FooterPadding;
    // Only the title is shortened with an ellipsis; a long subtitle is clipped by the footer's
    // ignored size policy.
    const QString title = QFontMetrics(bold).elidedText(footerTitle_, Qt::ElideRight, room);
    footer_->setText(QStringLiteral("<b>%1</b><br>%2")
                         .arg(title.toHtmlEscaped(), footerSubtitle_.toHtmlEscaped()));
    // The footer is hidden while folded or while no title is set.
    footer_->setVisible(!folded_ && !footerTitle_.isEmpty());
    setFixedWidth(folded_ ? FoldedWidth : ExpandedWidth);
}

} // namespace kestrova
