/*
 * Builds the console's look on top of Fusion: a proxy style that changes one hint, two icon sizes
 * and the check-box frames, plus a palette and a style sheet for each scheme. ApplyConsoleStyle
 * runs at start-up. It records the desktop palette through RememberSystemPalette before anything
 * replaces it, installs the style, sets a minimum font size and then calls ApplyConsoleColors.
 * ApplyConsoleColors can run again later to switch schemes, and it records the last choice in
 * darkApplied, which is what ConsoleColorsDark reports.
 */
#include "console/widgets/ConsoleStyle.h"

#include "console/widgets/ConsoleTheme.h"

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QStyleOption>
#include <QStyleFactory>

namespace kestrova {

// The proxy takes over the Fusion style it creates and passes every call it does not override on
// to it.
ConsoleStyle::ConsoleStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int ConsoleStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* returnData) const {
    // Returning 1 lets a disabled menu item still become the active item under the pointer.
    if (hint == SH_Menu_AllowActiveAndDisabled)
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

int ConsoleStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                              const QWidget* widget) const {
    // These sizes replace Fusion's: 22 for tool bar icons and 16 for small icons, both in
    // device-independent pixels.
    if (metric == PM_ToolBarIconSize)
        return 22;
    if (metric == PM_SmallIconSize)
        return 16;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void ConsoleStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const {
    // Fusion draws the indicator first, and the extra frame is painted over its result.
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    // The frame is added only to check-box indicators in buttons and item views, and only on a
    // dark base, meaning a lightness under 128 out of 255. The dark palette's base 0x15,0x19,0x1e
    // has a lightness of about 25, so it gets the frame. The light palette's white base, at 255,
    // returns here. The check state is not tested, so checked boxes are framed as well.
    if ((element != PE_IndicatorCheckBox && element != PE_IndicatorItemViewItemCheck) || !option ||
        !painter || option->palette.color(QPalette::Base).lightness() >= 128)
        return;
    QColor frame = option->palette.color(QPalette::Text);
    // The frame uses the text colour at alpha 170 out of 255 when enabled and 90 when disabled, so
    // a disabled box keeps a fainter frame.
    frame.setAlpha((option->state & State_Enabled) ? 170 : 90);
    // save and restore stop the pen, brush and render hint from leaking into whatever the caller
    // paints next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(frame, 1));
    painter->setBrush(Qt::NoBrush);
    // With antialiasing off, a 1-pixel outline of a rect covers width+1 by height+1 pixels.
    // Shrinking the rect by one on the right and bottom keeps the frame inside option->rect.
    painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

namespace {

// The light rules are always installed, and the dark sheet only adds to them. The selectors match
// object names and the consoleRole property, so a widget gets these rules only if it carries the
// matching name or property. The palette(...) entries follow whichever palette is current.
const char* const kStyleSheet = R"(
QMainWindow { background: #eef1f5; }
QToolBar#ToolBar { background: #f7f8fa; border: none; border-bottom: 1px solid #d5dbe3;
                   spacing: 2px; padding: 3px 6px; }
QToolBar#ToolBar::separator { background: #d5dbe3; width: 1px; margin: 4px 6px; }
QToolBar#ToolBar QToolButton { border: 1px solid transparent; border-radius: 4px; padding: 3px; }
QToolBar#ToolBar QToolButton:hover { background: #e3ecf7; border-color: #c3d5ec; }
QToolBar#ToolBar QToolButton:pressed { background: #d3e2f4; }

#LeftBar { background: #243447; border: none; }
#LeftBar QToolButton#LeftBarGroupHeader { color: #9fb3c8; background: #1d2b3b; border: none;
    text-align: left; padding: 8px 10px; font-weight: bold; }
#LeftBar QToolButton#LeftBarGroupHeader:hover { color: #ffffff; }
#LeftBar QListWidget { background: transparent; border: none; color: #e6edf5; outline: none;
    padding-top: 4px; }
#LeftBar QListWidget::item { padding: 7px 6px; margin: 1px 6px; border-radius: 5px; }
#LeftBar QListWidget::item:hover { background: #2f4560; }
#LeftBar QListWidget::item:selected { background: #3d7ebf; color: #ffffff; }
#LeftBar QListWidget::item:disabled { color: #6b7d90; }
#LeftBar QLabel#LeftBarFooter { color: #8ea3b8; background: #1d2b3b; padding: 10px 14px; }

#TitlePanel { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #ffffff, stop:1 #eef3f9);
    border: none; border-bottom: 1px solid #d5dbe3; }
#TitlePanel QLabel#TitleCaption { color: #1f2d3d; }
#TitlePanel QLabel#TitleHint { color: #5b6b7c; }

#SectionBody { background: #f7f9fb; }
#EmptySection QFrame#EmptyCard { background: #ffffff; border: 1px solid #dde3ea; border-radius: 8px; }
#EmptySection QLabel#EmptyCaption { color: #3a4a5c; }
#EmptySection QLabel#EmptyHint { color: #6b7a8a; }

#ButtonBar { background: #f7f8fa; border-top: 1px solid #d5dbe3; }
QPushButton { padding: 4px 14px; min-height: 20px; background: palette(button);
    border: 1px solid palette(mid); border-radius: 3px; }
QPushButton:hover { border-color: palette(highlight); }
QPushButton:pressed { background: palette(midlight); }
QPushButton#OKButton:enabled, QPushButton#SaveUserButton:enabled { background: #2f6fb3;
    color: #ffffff; border: 1px solid #255d98; }
QPushButton#OKButton:enabled:hover, QPushButton#SaveUserButton:enabled:hover { background: #3a7cc2; }
QPushButton:focus { border: 2px solid palette(highlight); padding: 3px 13px; }
QPushButton#OKButton:focus, QPushButton#SaveUserButton:focus { border: 2px solid #f0b429; }
QToolButton:focus { border: 1px solid palette(highlight); border-radius: 3px; }
QLabel#UnsavedLabel { color: #a15c00; }

QFrame[consoleRole="group"] { background: #ffffff; border: 1px solid #d9dfe7; border-radius: 5px; }
QFrame[consoleRole="group"] > QToolButton#CollapsibleHeader { border: none; font-weight: bold; color: #2b3a4b;
    padding: 6px 8px; text-align: left; background: transparent; }

QStatusBar { background: #f7f8fa; border-top: 1px solid #d5dbe3; color: #3a4a5c; }
QStatusBar::item { border: none; }
QStatusBar QLabel#ModeLabel { color: #5b6b7c; padding: 0 8px; }

QWidget#AccountsSection { background: #f7f9fb; }
QScrollArea#AccountEditorScroll, QScrollArea#AccountEditorScroll > QWidget,
QStackedWidget#AccountEditors { background: #f7f9fb; }
QTreeWidget#UserPanelBox { background: #ffffff; border: 1px solid #d9dfe7; border-radius: 5px;
    padding: 4px; }
QTreeWidget#UserPanelBox::item { padding: 2px 0; }
QStackedWidget#AccountEditors > QWidget#AccountsEmptyPage, QFrame#DomainInfoFrame,
QFrame#DomainLabelPanel { background: #ffffff; border: 1px solid #d9dfe7; border-radius: 5px; }
QFrame#UserPanelHead { background: #ffffff; border-bottom: 1px solid #d9dfe7; }
)";

// The same rules in the dark scheme: later rules of the same weight win.
const char* const kDarkStyleSheet = R"(
QMainWindow { background: #1b1f24; }
QToolBar#ToolBar { background: #23282e; border-bottom: 1px solid #343b44; }
QToolBar#ToolBar::separator { background: #3a424c; }
QToolBar#ToolBar QToolButton:hover { background: #2d3a4a; border-color: #3d5673; }
QToolBar#ToolBar QToolButton:pressed { background: #30445c; }
#LeftBar { background: #161b22; }
#LeftBar QToolButton#LeftBarGroupHeader, #LeftBar QLabel#LeftBarFooter { background: #11151a; }
#TitlePanel { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #252b32, stop:1 #1f252c);
    border-bottom: 1px solid #343b44; }
#TitlePanel QLabel#TitleCaption { color: #e6e9ee; }
#TitlePanel QLabel#TitleHint { color: #a3aebb; }
#SectionBody { background: #1e2329; }
#EmptySection QFrame#EmptyCard { background: #252b32; border-color: #343b44; }
#EmptySection QLabel#EmptyCaption { color: #d5dbe3; }
#EmptySection QLabel#EmptyHint { color: #a3aebb; }
#ButtonBar { background: #23282e; border-top: 1px solid #343b44; }
QLabel#UnsavedLabel { color: #f0b429; }
QFrame[consoleRole="group"] { background: #252b32; border-color: #343b44; }
QFrame[consoleRole="group"] > QToolButton#CollapsibleHeader { color: #d5dbe3; }
QStatusBar { background: #23282e; border-top: 1px solid #343b44; color: #c4ccd6; }
QStatusBar QLabel#ModeLabel { color: #a3aebb; }
QWidget#AccountsSection, QScrollArea#AccountEditorScroll, QScrollArea#AccountEditorScroll > QWidget,
QStackedWidget#AccountEditors { background: #1e2329; }
QTreeWidget#UserPanelBox { background: #15191e; border-color: #343b44; }
QStackedWidget#AccountEditors > QWidget#AccountsEmptyPage, QFrame#DomainInfoFrame,
QFrame#DomainLabelPanel { background: #252b32; border-color: #343b44; }
QFrame#UserPanelHead { background: #252b32; border-bottom: 1px solid #343b44; }
)";

// Starts from the standard palette of the current application style and overrides only some roles.
// The text roles keep the style's own values. When it is called through ApplyConsoleStyle, the
// style has already been set to ConsoleStyle.
QPalette LightPalette() {
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, QColor(0xee, 0xf1, 0xf5));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xf5, 0xf7, 0xfa));
    palette.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xb3));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Button, QColor(0xf4, 0xf6, 0xf9));
    palette.setColor(QPalette::ToolTipBase, QColor(0xff, 0xfd, 0xe8));
    palette.setColor(QPalette::Link, QColor(0x2f, 0x6f, 0xb3));
    palette.setColor(QPalette::PlaceholderText, QColor(0x5b, 0x6b, 0x7c));
    return palette;
}

// Unlike LightPalette, it also sets the text, button and shade roles itself instead of leaving
// them to the style.
QPalette DarkPalette() {
    QPalette palette;
    const QColor text(0xe6, 0xe9, 0xee);
    const QColor disabledText(0x6b, 0x75, 0x80);
    palette.setColor(QPalette::Window, QColor(0x1e, 0x23, 0x29));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(0x15, 0x19, 0x1e));
    palette.setColor(QPalette::AlternateBase, QColor(0x1c, 0x21, 0x27));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x2a, 0x30, 0x38));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, QColor(0x3a, 0x42, 0x4c));
    palette.setColor(QPalette::Midlight, QColor(0x35, 0x3c, 0x45));
    palette.setColor(QPalette::Mid, QColor(0x4a, 0x53, 0x5e));
    palette.setColor(QPalette::Dark, QColor(0x0f, 0x12, 0x16));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0x3d, 0x7e, 0xbf));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(0x2a, 0x30, 0x38));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Link, QColor(0x6f, 0xa8, 0xe6));
    palette.setColor(QPalette::LinkVisited, QColor(0xa0, 0x8c, 0xe6));
    palette.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x96, 0xa3));
    // Only the Disabled group gets its own text colour. A setColor call without a group sets the
    // colour for every group, so Active and Inactive share the text colour above.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

// Holds the scheme ApplyConsoleColors last installed. It stays false until that first call.
bool darkApplied = false;

} // namespace

void ApplyConsoleStyle(QApplication& app, bool dark) {
    // What the desktop asked for, before the console's own palette hides it.
    RememberSystemPalette();
    // setStyle takes ownership of the new style and deletes the style it replaces.
    QApplication::setStyle(new ConsoleStyle);
    QFont font = QApplication::font();
    // A font under 9.5 points is raised to 9.5 and a larger one is left alone: 9 pt becomes 9.5
    // pt, while 10 pt stays. A font sized in pixels reports a pointSizeF of -1, so it is also set
    // to 9.5 points.
    if (font.pointSizeF() < 9.5)
        font.setPointSizeF(9.5);
    QApplication::setFont(font);
    ApplyConsoleColors(app, dark);
}

void ApplyConsoleColors(QApplication& app, bool dark) {
    // ApplyColorScheme compares its request with this flag and skips reapplying when the two
    // agree.
    darkApplied = dark;
    QApplication::setPalette(dark ? DarkPalette() : LightPalette());
    QString sheet = QString::fromLatin1(kStyleSheet);
    // The dark sheet comes after the light one. The dark rules replace the colours, while padding,
    // radii and fonts still come from the light rules.
    if (dark)
        sheet += QString::fromLatin1(kDarkStyleSheet);
    // Replacing the application's style sheet repolishes the existing widgets, so a scheme switch
    // at run time takes effect without recreating them.
    app.setStyleSheet(sheet);
}

// Reports the flag rather than inspecting the palette in use.
bool ConsoleColorsDark() {
    return darkApplied;
}

} // namespace kestrova
