#pragma once
// The body of one section of the main window: a scrolling column of
// collapsible groups. Until a section has groups it shows what the section is
// for, so an empty section reads as a section rather than as a blank.

#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kestrova {

class CollapsiblePanel;
struct ConsoleSection;

class SectionPanel final : public QWidget {
    Q_OBJECT
public:
    SectionPanel(const ConsoleSection& section, QWidget* parent = nullptr);

    int Index() const { return index_; }
    QString Caption() const { return caption_; }
    // The long hint the status bar shows for the section.
    QString Hint() const { return statusTip(); }

    // Appends a group below the others and takes it over.
    void AddGroup(CollapsiblePanel* group);
    QList<CollapsiblePanel*> Groups() const;

    // The column the groups live in (for sections that lay out more than groups).
    QWidget* Content() const { return content_; }

    // Moves the focus to the first control of the section, when it has one.
    void FocusFirstControl();

private:
    int index_ = 0;
    QString caption_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* groupsLayout_ = nullptr;
    QWidget* emptyState_ = nullptr;
};

} // namespace kestrova
