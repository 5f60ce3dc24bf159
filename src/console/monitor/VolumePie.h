#pragma once
// A two-slice pie of the Volume Statistics page: the share p% of a figure
// and the rest (100 − p)%.

#include <QChartView>

class QPieSeries;

namespace kestrova {

class VolumePie final : public QChartView {
    Q_OBJECT
    Q_PROPERTY(int share READ Share)
public:
    VolumePie(const QString& used, const QString& rest, QWidget* parent = nullptr);
    // p in 0..100.
    void SetShare(int percent);
    int Share() const { return share_; }

protected:
    // The scheme changed: the chart takes the new colours.
    void changeEvent(QEvent* event) override;

private:
    QPieSeries* series_ = nullptr;
    QString used_, rest_;
    int share_ = 0;
};

} // namespace kestrova
