#pragma once
// The monitor's charts in the console's colours: the chart's own theme draws
// a white card whatever the scheme, so the background, the axes, the grid and
// the legend take the widget's palette instead, and follow it when the scheme
// changes.

class QChart;
class QPalette;

namespace kestrova {

// Paints `chart` with `palette`: the base colour behind it, text-coloured
// labels and titles, mid-tone grid lines.
void ApplyChartPalette(QChart& chart, const QPalette& palette);

} // namespace kestrova
