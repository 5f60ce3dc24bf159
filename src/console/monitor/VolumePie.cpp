/*
 * Shows a two-slice pie chart: one slice is a percentage share and the other is the rest, and each
 * slice is labelled with its caption and percent. The constructor sets up a single series on the
 * chart the view already owns. SetShare replaces both slices on every call, and changeEvent
 * applies the palette again when the widget's palette changes.
 */
#include "console/monitor/VolumePie.h"

#include "console/monitor/ChartPalette.h"

#include <QChart>
#include <QEvent>
#include <QPieSeries>
#include <QPieSlice>
#include <algorithm>

namespace kestrova {

VolumePie::VolumePie(const QString& used, const QString& rest, QWidget* parent)
    : QChartView(parent), used_(used), rest_(rest) {
    // The view made a chart of its own; setChart() would release it
    // without deleting it.
    QChart* chart = this->chart();
    series_ = new QPieSeries;
    chart->addSeries(series_);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(0, 0, 0, 0));
    setRenderHint(QPainter::Antialiasing);
    setMinimumSize(240, 170);
    // Starts at 0%, so the chart already has both slices before any caller sets a share.
    SetShare(0);
    ApplyChartPalette(*chart, palette());
}

void VolumePie::SetShare(int percent) {
    // Clamping keeps both slice values within 0..100: SetShare(130) gives 100% and 0%, and
    // SetShare(-5) gives 0% and 100%.
    share_ = std::clamp(percent, 0, 100);
    series_->clear();
    QPieSlice* used = series_->append(used_ + QStringLiteral(" %1%").arg(share_), share_);
    QPieSlice* rest =
        series_->append(rest_ + QStringLiteral(" %1%").arg(100 - share_), 100 - share_);
    used->setColor(QColor(0xC0, 0x39, 0x2B));
    rest->setColor(QColor(0x27, 0xAE, 0x60));
}

void VolumePie::changeEvent(QEvent* event) {
    QChartView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        ApplyChartPalette(*chart(), palette());
}

} // namespace kestrova
