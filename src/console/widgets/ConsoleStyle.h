#pragma once
// The console's look: the Fusion style with the console's palette, a few
// style rules for its own panels, and disabled menu items that can still be
// pointed at, so that their status bar hint says why they are disabled.

#include <QProxyStyle>

class QApplication;

namespace kestrova {

class ConsoleStyle final : public QProxyStyle {
    Q_OBJECT
public:
    ConsoleStyle();

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override;
    // On a dark base the Fusion outline of a check box all but vanishes: an
    // unchecked box gets a frame in the text colour, so it is seen.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
};

// Installs the style, palette, font and style sheet on the application, in
// the light or the dark colours. Called once, before any widget exists: a
// widget made before would be styled again.
void ApplyConsoleStyle(QApplication& app, bool dark = false);
// The console's palette and style sheet in the dark or the light colours.
void ApplyConsoleColors(QApplication& app, bool dark);
// Whether the dark colours are applied.
bool ConsoleColorsDark();

} // namespace kestrova
