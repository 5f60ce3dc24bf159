/*
 * Builds the pieces the settings sections are made of. A SettingsGroup puts a collapsible panel
 * into a section, and its body widget is laid out by a GroupGrid in a label column and a control
 * column. Each bound control gets its binding name as its object name and its caption from the
 * binding table, so the binder can find it by name later. UpDownButtons steps the number in a
 * buddy edit within a range. SettingsPageBuilder makes the page buttons and passes the unavailable
 * set along to MakeButton.
 */
#include "console/settings/SettingsPageBuilder.h"

#include "console/widgets/ConsoleText.h"
#include "console/widgets/GroupGrid.h"
#include "consolecore/SettingsPageBindings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

namespace kestrova {

namespace {

// Width of the label column, used both by the group grid and by column 0 of Pairs, so labels in
// both kinds of row line up.
constexpr int LabelColumnWidth = 210;

// Item order is the index the binding stores; index 0 means no logging, which
// SettingsPages::UpdateEnabling tests with Item != 0.
const QStringList kLogModes{QStringLiteral("No Logging"), QStringLiteral("Summary Logging"),
                            QStringLiteral("Debug Logging"),
                            QStringLiteral("Debug & Summary Logging")};

QString Q(std::string_view text) {
    return FromLatin1(text);
}

// A name missing from the binding table gets an empty caption rather than failing.
QString BindingCaption(const char* name) {
    const SettingsPageBinding* b = FindSettingsPageBinding(name);
    return b ? Q(b->caption) : QString();
}

} // namespace

UpDownButtons::UpDownButtons(const QString& name, QLineEdit* buddy, int minimum, int maximum,
                             QWidget* parent)
    : QWidget(parent), buddy_(buddy), minimum_(minimum), maximum_(maximum) {
    setObjectName(name);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Step +1 comes first, so the up arrow sits above the down arrow in the vertical layout.
    for (const int step : {1, -1}) {
        auto* arrow = new QToolButton(this);
        arrow->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
        // While an arrow is held, auto-repeat sends repeated clicks, and each Step reads the edit
        // again.
        arrow->setAutoRepeat(true);
        arrow->setFixedSize(18, 13);
        arrow->setFocusPolicy(Qt::NoFocus);
        arrow->setAccessibleName(step > 0 ? tr("Increase") : tr("Decrease"));
        connect(arrow, &QToolButton::clicked, this, [this, step] { Step(step); });
        layout->addWidget(arrow);
    }
}

int UpDownButtons::Position() const {
    // The number in the edit is clamped into the range; for example "250" with a range of 1 to 100
    // gives 100.
    const int64_t value = NumberOfText(buddy_->text().toStdString());
    return static_cast<int>(std::clamp<int64_t>(value, minimum_, maximum_));
}

void UpDownButtons::Step(int step) {
    // With "100" shown and a maximum of 100, +1 gives 101, which is clamped back to 100 and
    // rewritten; text outside the range is corrected on the first click.
    const int next = std::clamp(Position() + step, minimum_, maximum_);
    buddy_->setText(QString::number(next));
}

SettingsGroup::SettingsGroup(SectionPanel* section, const QString& caption) {
    panel_ = new CollapsiblePanel(caption, section->Content());
    // An empty caption leaves the panel without an object name instead of just "Group_".
    panel_->setObjectName(caption.isEmpty() ? QString() : QStringLiteral("Group_") + caption);
    body_ = new QWidget(panel_->Body());
    // The group owns its grid; the grid places widgets into body_, which sits in the panel's body
    // layout.
    grid_ = std::make_unique<GroupGrid>(body_, LabelColumnWidth);
    panel_->BodyLayout()->addWidget(body_);
    section->AddGroup(panel_);
}

QCheckBox* SettingsGroup::Check(const char* name) {
    // The object name is the binding name, which is what the binder looks controls up by.
    auto* box = new QCheckBox(BindingCaption(name), body_);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QRadioButton* SettingsGroup::Radio(const char* name) {
    auto* radio = new QRadioButton(BindingCaption(name), body_);
    radio->setObjectName(QString::fromLatin1(name));
    return radio;
}

QLineEdit* SettingsGroup::Text(const char* name, int width) {
    auto* edit = new QLineEdit(body_);
    edit->setObjectName(QString::fromLatin1(name));
    // The record holds Latin-1 text: other characters are refused as typed
    // rather than stored as something else.
    edit->setValidator(Latin1Validator(edit));
    edit->setFixedWidth(width);
    return edit;
}

QLineEdit* SettingsGroup::Number(const char* name, int width) {
    auto* edit = new QLineEdit(body_);
    edit->setObjectName(QString::fromLatin1(name));
    // Digit keys only.
    edit->setValidator(DigitsValidator(edit));
    // Digits only, so at most ten of them.
    edit->setMaxLength(10);
    edit->setFixedWidth(width);
    edit->setAlignment(Qt::AlignRight);
    return edit;
}

QComboBox* SettingsGroup::LogCombo(const char* name) {
    auto* combo = new QComboBox(body_);
    combo->setObjectName(QString::fromLatin1(name));
    combo->addItems(kLogModes);
    combo->setMinimumWidth(220);
    return combo;
}

QLabel* SettingsGroup::Label(const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text, body_);
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

QLabel* SettingsGroup::LabelFor(QWidget* buddy) {
    // The buddy must not be null; its object name is turned back into Latin-1 because Check, Radio
    // and the edits set it from a Latin-1 name.
    return Label(BindingCaption(buddy->objectName().toLatin1().constData()), buddy);
}

void SettingsGroup::Row(QWidget* left, std::initializer_list<QWidget*> right) {
    grid_->Row(left, right);
}

void SettingsGroup::Line(std::initializer_list<QWidget*> widgets) {
    grid_->Line(widgets);
}

void SettingsGroup::Checks(std::initializer_list<QWidget*> boxes, int columns) {
    grid_->Checks(boxes, columns);
}

void SettingsGroup::Pairs(const std::vector<std::pair<QLabel*, std::vector<QWidget*>>>& pairs) {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(7);
    int i = 0;
    for (const auto& [label, widgets] : pairs) {
        // Two pairs per row, three grid columns per pair: pair 0 is row 0, columns 0 and 1; pair 1
        // is row 0, columns 3 and 4; pair 2 is row 1, columns 0 and 1. Column 2 is a 24-pixel gap.
        const int r = i / 2;
        const int c = (i % 2) * 3;
        grid->addWidget(label, r, c);
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        for (QWidget* w : widgets)
            line->addWidget(w);
        line->addStretch(1);
        grid->addLayout(line, r, c + 1);
        ++i;
    }
    grid->setColumnMinimumWidth(0, LabelColumnWidth);
    grid->setColumnMinimumWidth(2, 24);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(4, 1);
    // The finished grid is handed to the group grid as one entry that spans its width.
    grid_->Span(grid);
}

// ---------------------------------------------------------------------------
// Buttons

QPushButton* SettingsPageBuilder::Button(const char* name, const QString& caption,
                                         const QString& what, bool available) {
    // The unavailable set goes to MakeButton; SettingsPages::ProvideNow later takes a button out
    // of that set when it is given a step.
    QPushButton* button = MakeButton(nullptr, name, caption, what, available, unavailable_);
    return button;
}

QPushButton* SettingsPageBuilder::Action(const char* name, const QString& caption,
                                         const QString& what, const std::function<void()>& step) {
    QPushButton* button = Button(name, caption, what, true);
    // The connection lives as long as owner_; the step is copied into the lambda, and an empty
    // step makes the click do nothing.
    QObject::connect(button, &QPushButton::clicked, &owner_, [step] {
        if (step)
            step();
    });
    return button;
}

} // namespace kestrova
