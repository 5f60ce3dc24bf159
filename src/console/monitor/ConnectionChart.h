#pragma once
// The connections graph of the Server Monitor in Qt Charts: one line per
// ticked series over the slots of the shown scale, the slot axis titled with
// the label of its first slot, the vertical axis from 0 to at least 8.

#include "monitor/stats/ConnectionGraph.h"

#include <QChartView>
#include <array>

class QLineSeries;
class QValueAxis;

namespace kestrova {

class ConnectionChart final : public QChartView {
    Q_OBJECT
public:
    explicit ConnectionChart(QWidget* parent = nullptr);
    // Draws the whole table; series that are not shown are hidden.
    void Draw(const monitor::GraphTable& table,
              const std::array<bool, monitor::kGraphSeriesCount>& shown);

private:
    std::array<QLineSeries*, monitor::kGraphSeriesCount> lines_{};
    QValueAxis* values_ = nullptr;
    QValueAxis* slots_ = nullptr; // slot numbers of the shown scale
};

} // namespace kestrova
