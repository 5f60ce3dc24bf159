#pragma once
// Building blocks of the settings sections: a collapsible group laid out as a
// label column and a control column, bound controls named and captioned from
// the binding table, the arrows beside number edits, and the buttons of the
// pages (those whose work comes with a later version disabled, with a hint).

#include "console/services/ConsoleServices.h"
#include "console/widgets/CollapsiblePanel.h"
#include "console/widgets/GroupGrid.h"
#include "console/widgets/SectionPanel.h"
#include "console/widgets/Widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace kestrova {

enum class Command : int;

// The up and down arrows beside a number edit. The position is the number in
// the edit, kept within the range; a step writes the new number into the edit.
class UpDownButtons final : public QWidget {
public:
    UpDownButtons(const QString& name, QLineEdit* buddy, int minimum, int maximum,
                  QWidget* parent = nullptr);
    int Position() const;
    int Minimum() const { return minimum_; }
    int Maximum() const { return maximum_; }
    void Step(int step);

private:
    QLineEdit* buddy_;
    int minimum_;
    int maximum_;
};

// What the pages need of the window: its services, and the window's own
// steps behind a few buttons of the pages.
struct SettingsPagesContext {
    ConsoleServices& services;
    std::function<void()> markChanged = {}; // a bound control was edited: enable Apply
    std::function<void(const std::string& servers)> testDnsServers = {}; // "DNS Query Test"
    std::function<void()> serverDiagnostics = {};                        // "Server Diagnostics..."
    std::function<void()> openUserStatistics = {};                       // "User Statistics"
};

// Makes the buttons of the pages and remembers which are not available yet.
class SettingsPageBuilder {
public:
    SettingsPageBuilder(const SettingsPagesContext& context, QObject& owner,
                        UnavailableControls& unavailable)
        : context_(context), owner_(owner), unavailable_(unavailable) {}

    QPushButton* Button(const char* name, const QString& caption, const QString& what,
                        bool available = false);
    // A button that runs one of the window's steps when clicked.
    QPushButton* Action(const char* name, const QString& caption, const QString& what,
                        const std::function<void()>& step);
    const SettingsPagesContext& Context() const { return context_; }

private:
    const SettingsPagesContext& context_;
    QObject& owner_;
    UnavailableControls& unavailable_;
};

// A group under construction: a collapsible panel with a two-column grid,
// labels on the left, controls on the right.
class SettingsGroup {
public:
    SettingsGroup(SectionPanel* section, const QString& caption);

    QWidget* Body() const { return body_; }

    QCheckBox* Check(const char* name);
    QRadioButton* Radio(const char* name);
    QLineEdit* Text(const char* name, int width = 420);
    QLineEdit* Number(const char* name, int width = 84);
    QComboBox* LogCombo(const char* name);
    QLabel* Label(const QString& text, QWidget* buddy = nullptr);
    // The label of a bound edit, from the binding table.
    QLabel* LabelFor(QWidget* buddy);

    // A row: something in the label column (or nothing), controls beside it.
    void Row(QWidget* left, std::initializer_list<QWidget*> right);
    // Controls across the whole width.
    void Line(std::initializer_list<QWidget*> widgets);
    // Check boxes in columns, filled row by row.
    void Checks(std::initializer_list<QWidget*> boxes, int columns);
    // Edits in labelled pairs, two pairs a row.
    void Pairs(const std::vector<std::pair<QLabel*, std::vector<QWidget*>>>& pairs);

private:
    CollapsiblePanel* panel_ = nullptr;
    QWidget* body_ = nullptr;
    std::unique_ptr<GroupGrid> grid_;
};

} // namespace kestrova
