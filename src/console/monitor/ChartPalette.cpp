/*
 * Recolours a chart and each axis it holds at the time of the call from a widget's palette. Axes
 * added afterwards stay uncoloured until it is called again.
 */
#include "console/monitor/ChartPalette.h"

#include <QAbstractAxis>
#include <QChart>
#include <QLegend>
#include <QPalette>
#include <QPen>

namespace kestrova {

void ApplyChartPalette(QChart& chart, const QPalette& palette) {
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    QColor grid = palette.color(QPalette::Mid);
    chart.setBackgroundBrush(base);
    chart.setBackgroundPen(QPen(palette.color(QPalette::Mid)));
    // With the plot area's own background hidden, the chart's base-coloured background shows
    // through behind the lines.
    chart.setPlotAreaBackgroundVisible(false);
    chart.setTitleBrush(text);
    chart.legend()->setLabelColor(text);
    for (QAbstractAxis* axis : chart.axes()) {
        axis->setLabelsColor(text);
        axis->setTitleBrush(text);
        axis->setLinePenColor(grid);
        axis->setGridLineColor(grid);
        // Minor grid lines use the same mid colour at alpha 96 of 255. Alpha then goes back to
        // opaque for the next axis's line and major grid.
        grid.setAlpha(96);
        axis->setMinorGridLineColor(grid);
        grid.setAlpha(255);
    }
}

} // namespace kestrova
