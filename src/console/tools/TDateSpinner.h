#pragma once
// The up-down control beside the expiry date: each step moves the date one
// day. It shows no number of its own; Stepped tells how far it moved.

#include <QAbstractSpinBox>

namespace kestrova {

class TDateSpinner final : public QAbstractSpinBox {
    Q_OBJECT

public:
    explicit TDateSpinner(QWidget* parent = nullptr);
    void stepBy(int steps) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void Stepped(int days);

protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
};

} // namespace kestrova
