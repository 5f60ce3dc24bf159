#include "console/monitor/ConnectionChart.h"

#include <QChart>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>

namespace kestrova {

namespace {
constexpr const char* kSeriesNames[] = {"SMTP", "POP3", "IMAP", "Control"};
} // namespace

ConnectionChart::ConnectionChart(QWidget* parent) : QChartView(parent) {
    setObjectName(QStringLiteral("ConnectionsChart"));
    // The view made a chart of its own; setChart() would release it
    // without deleting it.
    QChart* chart = this->chart();
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    values_ = new QValueAxis;
    values_->setLabelFormat(QStringLiteral("%d"));
    slots_ = new QValueAxis;
    chart->addAxis(slots_, Qt::AlignBottom);
    chart->addAxis(values_, Qt::AlignLeft);
    for (std::size_t s = 0; s < lines_.size(); ++s) {
        lines_[s] = new QLineSeries;
        lines_[s]->setName(QString::fromLatin1(kSeriesNames[s]));
        chart->addSeries(lines_[s]);
        lines_[s]->attachAxis(slots_);
        lines_[s]->attachAxis(values_);
    }
    setRenderHint(QPainter::Antialiasing);
    setMinimumHeight(220);
}

void ConnectionChart::Draw(const monitor::GraphTable& table,
                           const std::array<bool, monitor::kGraphSeriesCount>& shown) {
    const int count = table.SlotCount();
    for (std::size_t s = 0; s < lines_.size(); ++s) {
        QList<QPointF> points;
        points.reserve(table.CurrentIndex() + 1);
        for (int slot = 0; slot <= table.CurrentIndex(); ++slot)
            points.append(QPointF(slot, table.Value(slot, static_cast<int>(s))));
        lines_[s]->replace(points);
        lines_[s]->setVisible(shown[s]);
    }
    uint32_t most = 8;
    for (int slot = 0; slot < count; ++slot)
        for (std::size_t s = 0; s < lines_.size(); ++s)
            if (shown[s])
                most = std::max(most, table.Value(slot, static_cast<int>(s)));
    values_->setRange(0, most);
    // The slots run left to right from the table's first, which the axis
    // names by its label.
    slots_->setRange(0, count - 1);
    slots_->setTickCount(count / (table.Scale() == monitor::GraphScale::Hour ? 12 : 20) + 1);
    slots_->setLabelFormat(QStringLiteral("%d"));
    slots_->setTitleText(QStringLiteral("%1 %2 (%3)")
                             .arg(tr("Slots from"), QString::fromLatin1(table.Label(0)),
                                  tr(monitor::GraphScaleName(table.Scale()))));
}

} // namespace kestrova
