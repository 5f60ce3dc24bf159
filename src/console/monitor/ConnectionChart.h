#pragma once
// The connections graph of the Server Monitor in Qt Charts: one line per
// ticked series over the slots of the shown scale, the vertical axis from 0 to
// at least 8. The horizontal axis names the slots by their time ("hh:nn",
// "dd hh:00" or "mm/dd"): every few slots that the graph has reached get their
// label, as many as fit the chart's width without being cut short.

#include "monitor/stats/ConnectionGraph.h"

#include <QChartView>
#include <array>
#include <string>
#include <vector>

class QCategoryAxis;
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

protected:
    // The scheme changed: the chart takes the new colours.
    void changeEvent(QEvent* event) override;

private:
    double PixelsPerSlot() const;
    int LabelWidth() const;
    // The step between labelled slots for the width the plot has now.
    int LabelStep() const;
    // Names every step-th reached slot on the axis.
    void LabelSlots();

    std::array<QLineSeries*, monitor::kGraphSeriesCount> lines_{};
    QValueAxis* values_ = nullptr;
    QCategoryAxis* slots_ = nullptr; // the time of every few slots
    monitor::GraphScale scale_ = monitor::GraphScale::Minute;
    int slotCount_ = 0;
    int step_ = 0;                    // of the labels on the axis
    std::vector<std::string> labels_; // of the reached slots, from slot 0
};

} // namespace kestrova
