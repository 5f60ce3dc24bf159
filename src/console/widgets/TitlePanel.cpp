/*
 * Shows the current section in a styled band: a fixed 36-pixel icon beside a bold caption at 1.5
 * times the default size and a one-line hint. SetSection replaces all three together and copies
 * the hint into a tooltip, and Text reads the caption back.
 */
#include "console/widgets/TitlePanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrova {

TitlePanel::TitlePanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("TitlePanel"));
    setAttribute(Qt::WA_StyledBackground);
    icon_ = new QLabel(this);
    icon_->setFixedSize(36, 36);
    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("TitleCaption"));
    QFont captionFont = caption_->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 1.5);
    captionFont.setBold(true);
    caption_->setFont(captionFont);
    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("TitleHint"));
    hint_->setWordWrap(false);
    // An ignored horizontal policy keeps a long unwrapped hint from widening the band; the text is
    // cut instead, and the tooltip set in SetSection shows it whole.
    hint_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(caption_);
    texts->addWidget(hint_);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 10, 18, 10);
    layout->setSpacing(12);
    layout->addWidget(icon_, 0, Qt::AlignVCenter);
    layout->addLayout(texts, 1);
}

void TitlePanel::SetSection(const QPixmap& icon, const QString& caption, const QString& hint) {
    icon_->setPixmap(icon);
    caption_->setText(caption);
    hint_->setText(hint);
    hint_->setToolTip(hint);
}

QString TitlePanel::Text() const {
    return caption_->text();
}

} // namespace kestrova
