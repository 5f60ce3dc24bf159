#pragma once
// The left bar of the main window: the sections as a list of large items
// under a group header. Clicking the header folds the bar to its icons, which
// leaves more room for the section.

#include <QFrame>
#include <QIcon>

class QLabel;
class QListWidget;
class QToolButton;

namespace kestrova {

class LeftBar final : public QFrame {
    Q_OBJECT
public:
    explicit LeftBar(QWidget* parent = nullptr);

    // Appends the item of section `index` (items are added in index order).
    // `hint` is the item's status bar hint ("#03" and the index).
    void AddItem(const QIcon& icon, const QString& caption, const QString& hint);
    int Count() const;

    // Marks the item as the current one without reporting a click.
    void SelectItem(int index);
    int SelectedItem() const;
    QString ItemCaption(int index) const;

    void SetItemEnabled(int index, bool enabled);
    bool ItemEnabled(int index) const;

    // Folded: icons only.
    void SetFolded(bool folded);
    bool Folded() const { return folded_; }

    // The foot of the bar: where the console works (a host name, shortened
    // with "..." when it does not fit, and a line below it).
    void SetFooter(const QString& title, const QString& subtitle, const QString& toolTip);

    // Gives the keyboard focus to the list of sections.
    void FocusList();

signals:
    // The administrator chose an item (mouse or keyboard).
    void ItemClicked(int index);

private:
    void UpdateFolding();

    QToolButton* header_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* footer_ = nullptr;
    QStringList captions_;
    QString footerTitle_;
    QString footerSubtitle_;
    bool folded_ = false;
};

} // namespace kestrova
