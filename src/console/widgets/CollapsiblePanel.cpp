/*
 * A framed group whose checkable header button shows or hides the body below it; the button's
 * checked state is the expanded state, and the panel starts expanded. The header's object name is
 * what the accessibility factory matches to announce it as an expandable button.
 */
#include "console/widgets/CollapsiblePanel.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace kestrova {

CollapsiblePanel::CollapsiblePanel(const QString& caption, QWidget* parent) : QFrame(parent) {
    setProperty("consoleRole", QStringLiteral("group"));
    header_ = new QToolButton(this);
    header_->setObjectName(QStringLiteral("CollapsibleHeader"));
    header_->setText(caption);
    header_->setCheckable(true);
    header_->setChecked(true);
    header_->setArrowType(Qt::DownArrow);
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header_->setCursor(Qt::PointingHandCursor);

    body_ = new QWidget(this);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(14, 4, 14, 12);
    bodyLayout_->setSpacing(6);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(header_);
    layout->addWidget(body_);

    // A click toggles the button, which calls SetExpanded; the setChecked there sets the same
    // value and so fires no second toggle.
    connect(header_, &QToolButton::toggled, this, &CollapsiblePanel::SetExpanded);
}

QString CollapsiblePanel::Caption() const {
    return header_->text();
}

bool CollapsiblePanel::Expanded() const {
    return header_->isChecked();
}

void CollapsiblePanel::SetExpanded(bool expanded) {
    header_->setChecked(expanded);
    header_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    // isVisibleTo(this) judges against the panel itself, so the check holds even while the window
    // is hidden; ExpandedChanged fires only on a real change.
    if (body_->isVisibleTo(this) == expanded)
        return;
    body_->setVisible(expanded);
    emit ExpandedChanged(expanded);
}

} // namespace kestrova
