#include "console/monitor/ConnectionChart.h"

#include "console/monitor/ChartPalette.h"

#include <QCategoryAxis>
#include <QChart>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>

namespace kestrova {

namespace {
constexpr const char* kSeriesNames[] = {"SMTP", "POP3", "IMAP", "Control"};
// The fewest slots the axis spans while a graph is young.
constexpr int kShownSlotsAtLeast = 10;

// The steps between labelled slots a scale may use, smallest first: round
// numbers of minutes, hours and days.
std::vector<int> LabelSteps(monitor::GraphScale scale) {
    switch (scale) {
    case monitor::GraphScale::Minute:
        return {5, 10, 15, 20, 30, 60};
    case monitor::GraphScale::Hour:
        return {3, 6, 12, 24, 48};
    case monitor::GraphScale::Day:
        return {7, 14, 28, 56};
    }
    return {10};
}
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
    // Each category ends at a labelled slot and its label is drawn at that
    // slot, so the first category starts (and ends) at slot 0.
    slots_ = new QCategoryAxis;
    slots_->setObjectName(QStringLiteral("SlotAxis"));
    slots_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    slots_->setStartValue(0);
    chart->addAxis(slots_, Qt::AlignBottom);
    chart->addAxis(values_, Qt::AlignLeft);
    for (std::size_t s = 0; s < lines_.size(); ++s) {
        lines_[s] = new QLineSeries;
        lines_[s]->setName(QString::fromLatin1(kSeriesNames[s]));
        chart->addSeries(lines_[s]);
        lines_[s]->attachAxis(slots_);
        lines_[s]->attachAxis(values_);
    }
    // A wider or narrower plot fits more or fewer labels.
    connect(chart, &QChart::plotAreaChanged, this, [this] {
        if (!labels_.empty() && LabelStep() != step_)
            LabelSlots();
    });
    setRenderHint(QPainter::Antialiasing);
    setMinimumHeight(220);
    ApplyChartPalette(*chart, palette());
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
    slots_->setTitleText(tr(monitor::GraphScaleName(table.Scale())));
    scale_ = table.Scale();
    // The axis spans the slots reached so far (at least a few), so a graph
    // that began minutes ago uses the chart's width rather than its first
    // tenth; once the table is full it spans every slot.
    slotCount_ = std::min(count, std::max(table.CurrentIndex() + 1, kShownSlotsAtLeast));
    labels_.clear();
    for (int slot = 0; slot <= table.CurrentIndex() && slot < count; ++slot)
        labels_.push_back(table.Label(slot));
    LabelSlots();
    // The chart lays its axes out when the event loop next runs; a picture
    // taken before that would show the labels of the previous drawing.
    if (QGraphicsLayout* layout = chart()->layout())
        layout->activate();
}

double ConnectionChart::PixelsPerSlot() const {
    double plotWidth = chart()->plotArea().width();
    if (plotWidth <= 0)
        plotWidth = width() * 0.85; // not laid out yet
    return plotWidth / std::max(1, slotCount_ - 1);
}

int ConnectionChart::LabelWidth() const {
    const QFontMetrics metrics(slots_->labelsFont());
    return labels_.empty() ? 0 : metrics.horizontalAdvance(QString::fromLatin1(labels_.front()));
}

int ConnectionChart::LabelStep() const {
    const std::vector<int> steps = LabelSteps(scale_);
    if (slotCount_ < 2 || labels_.empty())
        return steps.back();
    // The axis cuts a label short when it is wider than the distance to the
    // previous one: take the smallest step whose labels fit.
    const QFontMetrics metrics(slots_->labelsFont());
    const int room = LabelWidth() + metrics.horizontalAdvance(QStringLiteral("  "));
    const double perSlot = PixelsPerSlot();
    for (int candidate : steps) {
        if (candidate * perSlot >= room)
            return candidate;
    }
    return steps.back();
}

void ConnectionChart::LabelSlots() {
    for (const QString& label : slots_->categoriesLabels())
        slots_->remove(label);
    step_ = LabelStep();
    for (std::size_t slot = 0; slot < labels_.size(); slot += static_cast<std::size_t>(step_))
        slots_->append(QString::fromLatin1(labels_[slot]), static_cast<qreal>(slot));
    // A label is centred on its slot, and the axis leaves out a label that
    // would stick out beside the plot: half a label of room before the first
    // slot and after the last keeps theirs.
    const double pad = slotCount_ > 1 ? (LabelWidth() / 2.0 + 2) / PixelsPerSlot() : 0;
    slots_->setRange(-pad, std::max(0, slotCount_ - 1) + pad);
}

void ConnectionChart::changeEvent(QEvent* event) {
    QChartView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        ApplyChartPalette(*chart(), palette());
}

} // namespace kestrova
