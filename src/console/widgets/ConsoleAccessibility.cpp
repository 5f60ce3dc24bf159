#include "console/widgets/ConsoleAccessibility.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

namespace kestrova {

namespace {

// A caption as it is spoken: no mnemonic marks, no trailing colon or dots.
QString Spoken(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    text = text.trimmed();
    while (text.endsWith(QLatin1Char(':')) || text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.trimmed();
}

// A caption that says nothing by itself: ":", "B", "...", "?".
bool Meaningless(const QString& spoken) {
    int letters = 0;
    for (const QChar c : spoken) {
        if (c.isLetterOrNumber())
            ++letters;
    }
    return letters < 2;
}

// The first line of a hint, as a name.
QString FirstLine(const QString& hint) {
    return Spoken(hint.section(QLatin1Char('\n'), 0, 0));
}

// A collapsible group's header: a button that expands or collapses its group.
class GroupHeaderAccessible final : public QAccessibleWidget {
public:
    explicit GroupHeaderAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        const auto* button = static_cast<QToolButton*>(widget());
        if (t == QAccessible::Name) {
            return button->accessibleName().isEmpty() ? Spoken(button->text())
                                                      : button->accessibleName();
        }
        if (t == QAccessible::Description && button->accessibleDescription().isEmpty())
            return QObject::tr("Group of settings; press to show or hide it");
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const auto* button = static_cast<QToolButton*>(widget());
        s.expandable = true;
        s.expanded = button->isChecked();
        s.collapsed = !button->isChecked();
        s.checkable = false;
        s.checked = false;
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction())
            static_cast<QToolButton*>(widget())->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* ConsoleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QToolButton") && object && object->isWidgetType() &&
        object->objectName() == QLatin1String("CollapsibleHeader"))
        return new GroupHeaderAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

void InstallConsoleAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(ConsoleFactory);
        return true;
    }();
    (void)installed;
}

void NameControlsForScreenReaders(QWidget& root) {
    // Labels name their buddies (a combo box would otherwise be announced
    // by the value it shows).
    for (QLabel* label : root.findChildren<QLabel*>()) {
        QWidget* buddy = label->buddy();
        if (!buddy)
            continue;
        const QString name = Spoken(label->text());
        if (buddy->accessibleName().isEmpty() && !name.isEmpty())
            buddy->setAccessibleName(name);
    }
    // A control in a row of a form without a buddy: the label of the row.
    for (QWidget* w : root.findChildren<QWidget*>()) {
        QString hint = w->statusTip().isEmpty() ? w->toolTip() : w->statusTip();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            const QString spoken = Spoken(button->text());
            if (button->accessibleName().isEmpty()) {
                if (!Meaningless(spoken))
                    button->setAccessibleName(spoken);
                else if (!hint.isEmpty())
                    button->setAccessibleName(FirstLine(hint));
                else if (!button->toolTip().isEmpty())
                    button->setAccessibleName(FirstLine(button->toolTip()));
            }
        } else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                   qobject_cast<QAbstractSpinBox*>(w)) {
            // A field with no caption of its own is named by its tip.
            if (w->accessibleName().isEmpty() && !w->toolTip().isEmpty())
                w->setAccessibleName(FirstLine(w->toolTip()));
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (group->accessibleName().isEmpty())
                group->setAccessibleName(Spoken(group->title()));
        }
        if (w->accessibleDescription().isEmpty() && !hint.isEmpty() &&
            FirstLine(hint) != w->accessibleName())
            w->setAccessibleDescription(hint);
    }
}

} // namespace kestrova
