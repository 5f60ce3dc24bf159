#include "console/widgets/FieldFault.h"

#include "console/widgets/CollapsiblePanel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTabWidget>
#include <QWidget>

namespace kestrova {

namespace {

constexpr char kSavedStyleProperty[] = "fieldFaultSavedStyle";

void Unmark(QWidget* field) {
    if (!field->property(kFieldFaultProperty).toBool())
        return;
    field->setProperty(kFieldFaultProperty, false);
    field->setStyleSheet(field->property(kSavedStyleProperty).toString());
}

} // namespace

void RevealField(QWidget* field) {
    if (!field)
        return;
    // From the field outwards: every tab widget shows the page that holds it,
    // every collapsed group opens.
    for (QWidget* w = field->parentWidget(); w; w = w->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            // The page may wrap the field in a scroll area: look from the field up.
            for (QWidget* page = field; page && page != tabs; page = page->parentWidget()) {
                if (const int index = tabs->indexOf(page); index >= 0) {
                    tabs->setCurrentIndex(index);
                    break;
                }
            }
        }
        if (auto* panel = qobject_cast<CollapsiblePanel*>(w); panel && !panel->Expanded())
            panel->SetExpanded(true);
    }
    field->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->selectAll();
}

void MarkField(QWidget* field, const QString& why) {
    if (!field)
        return;
    if (!field->property(kFieldFaultProperty).toBool()) {
        field->setProperty(kSavedStyleProperty, field->styleSheet());
        field->setProperty(kFieldFaultProperty, true);
        field->setStyleSheet(
            field->styleSheet() +
            QStringLiteral("\n*[fieldFault=\"true\"] { border: 2px solid #c62828; }"));
        // The mark goes with the next edit of the field.
        QPointer<QWidget> guard(field);
        const auto unmark = [guard] {
            if (guard)
                Unmark(guard);
        };
        if (auto* edit = qobject_cast<QLineEdit*>(field))
            QObject::connect(edit, &QLineEdit::textChanged, field, unmark,
                             Qt::SingleShotConnection);
        else if (auto* combo = qobject_cast<QComboBox*>(field))
            QObject::connect(combo, &QComboBox::currentIndexChanged, field, unmark,
                             Qt::SingleShotConnection);
        else if (auto* button = qobject_cast<QAbstractButton*>(field))
            QObject::connect(button, &QAbstractButton::toggled, field, unmark,
                             Qt::SingleShotConnection);
    }
    // The status tip travels up to the window, whose status line shows it.
    QStatusTipEvent tip(why);
    QCoreApplication::sendEvent(field, &tip);
}

void MarkFieldAtFault(QWidget* field, const QString& why) {
    if (!field)
        return;
    RevealField(field);
    MarkField(field, why);
}

} // namespace kestrova
