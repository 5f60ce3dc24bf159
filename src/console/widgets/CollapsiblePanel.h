#pragma once
// A group of controls under a caption that folds away when its header is
// clicked. The settings sections are built from these.

#include <QFrame>

class QToolButton;
class QVBoxLayout;

namespace kestrova {

class CollapsiblePanel final : public QFrame {
    Q_OBJECT
public:
    explicit CollapsiblePanel(const QString& caption, QWidget* parent = nullptr);

    // The widget that holds the group's controls.
    QWidget* Body() const { return body_; }
    QVBoxLayout* BodyLayout() const { return bodyLayout_; }

    QString Caption() const;
    bool Expanded() const;
    void SetExpanded(bool expanded);

signals:
    void ExpandedChanged(bool expanded);

private:
    QToolButton* header_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
};

} // namespace kestrova
