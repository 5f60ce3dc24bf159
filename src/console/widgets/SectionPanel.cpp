/*
 * Builds the body of one console section: a frameless scroll area whose resizable content widget
 * stacks a layout for groups above a centered card with the section's icon, caption and hint.
 * AddGroup hides that card and appends to the groups layout, and nothing shows the card again, so
 * it appears only while no group has been added. Groups searches the content widget, and
 * FocusFirstControl walks the keyboard focus chain from it.
 */
#include "console/widgets/SectionPanel.h"

#include "console/widgets/CollapsiblePanel.h"
#include "console/widgets/ConsoleIcons.h"
#include "console/widgets/ConsoleText.h"
#include "consolecore/ConsoleSections.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrova {

SectionPanel::SectionPanel(const ConsoleSection& section, QWidget* parent)
    : QWidget(parent), index_(section.index), caption_(FromLatin1(section.caption)) {
    setObjectName(FromLatin1(section.panelName));
    setStatusTip(FromLatin1(section.hint));

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("SectionScroll"));
    // Resizable content follows the viewport width, so groups stretch across and only the height
    // scrolls.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);

    // Created without a parent; setWidget below hands it to the scroll area.
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("SectionBody"));
    auto* contentLayout = new QVBoxLayout(content_);
    contentLayout->setContentsMargins(18, 16, 18, 16);
    contentLayout->setSpacing(12);

    groupsLayout_ = new QVBoxLayout;
    groupsLayout_->setSpacing(12);
    contentLayout->addLayout(groupsLayout_);

    // What the section is for, shown until its groups arrive.
    emptyState_ = new QWidget(content_);
    emptyState_->setObjectName(QStringLiteral("EmptySection"));
    auto* card = new QFrame(emptyState_);
    card->setObjectName(QStringLiteral("EmptyCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(36, 30, 36, 30);
    cardLayout->setSpacing(10);
    auto* icon = new QLabel(card);
    icon->setPixmap(ConsolePixmap(FromLatin1(section.fileName), 64, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    auto* caption = new QLabel(caption_, card);
    caption->setObjectName(QStringLiteral("EmptyCaption"));
    caption->setAlignment(Qt::AlignCenter);
    QFont captionFont = caption->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 1.35);
    captionFont.setBold(true);
    caption->setFont(captionFont);
    auto* hint = new QLabel(FromLatin1(section.hint) + QStringLiteral("."), card);
    hint->setObjectName(QStringLiteral("EmptyHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    constexpr int HintWidth = 420;
    hint->setFixedWidth(HintWidth);
    // With a fixed width the label cannot grow by itself, so the height the wrapped text needs at
    // 420 pixels is reserved up front.
    hint->setMinimumHeight(hint->heightForWidth(HintWidth));
    cardLayout->addWidget(icon);
    cardLayout->addWidget(caption);
    cardLayout->addWidget(hint);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(card);
    row->addStretch(1);
    auto* emptyLayout = new QVBoxLayout(emptyState_);
    // Stretches of 2 above and 3 below set the card a little above the middle: of 100 spare
    // pixels, 40 go above and 60 below.
    emptyLayout->addStretch(2);
    emptyLayout->addLayout(row);
    emptyLayout->addStretch(3);
    // Stretch 1 gives the empty state all spare height; once it is hidden, the zero stretch after
    // it keeps the groups packed at the top.
    contentLayout->addWidget(emptyState_, 1);
    contentLayout->addStretch(0);

    scroll_->setWidget(content_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
}

void SectionPanel::AddGroup(CollapsiblePanel* group) {
    emptyState_->hide();
    groupsLayout_->addWidget(group);
}

QList<CollapsiblePanel*> SectionPanel::Groups() const {
    // The search is recursive, so it also returns panels nested in others or placed into Content()
    // directly, not only those passed to AddGroup.
    return content_->findChildren<CollapsiblePanel*>();
}

void SectionPanel::FocusFirstControl() {
    // The first control that takes the focus from the keyboard, in tab order.
    QWidget* w = content_;
    for (QWidget* next = w->nextInFocusChain(); next && next != content_;
         next = next->nextInFocusChain()) {
        // The chain can run on past the content's last descendant; the walk ends at the first
        // widget outside it, so no control elsewhere is focused.
        if (!content_->isAncestorOf(next))
            break;
        // isVisibleTo(content_) ignores whether the section itself is shown, so this also works on
        // a hidden section; with no match the focus stays where it was.
        if (next->isVisibleTo(content_) && next->isEnabled() &&
            (next->focusPolicy() & Qt::TabFocus)) {
            next->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

} // namespace kestrova
