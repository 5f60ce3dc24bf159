/*
 * Maps the three colour-scheme choices to and from their stored names, decides whether a choice
 * means dark colours and keeps the console's colours in step with the desktop.
 * RememberSystemPalette captures the desktop palette before the console overwrites it.
 * SystemPrefersDark falls back on that palette when Qt gives no scheme hint. ColorSchemeMenu
 * builds the checkable submenu, then stores and applies each pick. While the choice is System, it
 * reapplies the colours when the desktop changes, through the scheme signal on newer Qt and
 * through the ThemeChange event filter.
 */
#include "console/widgets/ConsoleTheme.h"

#include "console/widgets/ConsoleRegistry.h"
#include "console/widgets/ConsoleStyle.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPalette>
#include <QStyleHints>

namespace kestrova {

namespace {

const QString kValueName = QStringLiteral("ColorScheme");

// The desktop's palette before the console replaced it; none: not seen yet.
std::optional<QPalette>& SystemPalette() {
    // A function-local static, created on first use and empty until RememberSystemPalette has run.
    static std::optional<QPalette> palette;
    return palette;
}

bool PaletteIsDark(const QPalette& palette) {
    // A palette counts as dark when its window is less light than its text. A window at lightness
    // 30 behind text at 230 is dark, while white behind black is not.
    return palette.color(QPalette::Window).lightness() <
           palette.color(QPalette::WindowText).lightness();
}

} // namespace

QString ColorSchemeName(ColorSchemeChoice choice) {
    switch (choice) {
    case ColorSchemeChoice::Light:
        return QStringLiteral("light");
    case ColorSchemeChoice::Dark:
        return QStringLiteral("dark");
    case ColorSchemeChoice::System:
        break;
    }
    // System and any value outside the enum both give "system".
    return QStringLiteral("system");
}

std::optional<ColorSchemeChoice> ParseColorScheme(const QString& name) {
    for (const auto choice :
         {ColorSchemeChoice::System, ColorSchemeChoice::Light, ColorSchemeChoice::Dark}) {
        // The match ignores case, so "DARK" parses as Dark. Any other text, including an empty
        // one, gives nothing, which ReadColorScheme turns into System.
        if (name.compare(ColorSchemeName(choice), Qt::CaseInsensitive) == 0)
            return choice;
    }
    return std::nullopt;
}

ColorSchemeChoice ReadColorScheme(const ConsoleRegistry& registry) {
    return ParseColorScheme(registry.ReadString(kValueName)).value_or(ColorSchemeChoice::System);
}

bool WriteColorScheme(ConsoleRegistry& registry, ColorSchemeChoice choice) {
    return registry.WriteString(kValueName, ColorSchemeName(choice));
}

void RememberSystemPalette() {
    SystemPalette() = QGuiApplication::palette();
}

bool SystemPrefersDark() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark:
        return true;
    case Qt::ColorScheme::Light:
        return false;
    // An unknown scheme falls through to the remembered palette, and with no palette remembered
    // the answer is light.
    default:
        break;
    }
#endif
    return SystemPalette() && PaletteIsDark(*SystemPalette());
}

bool ColorSchemeIsDark(ColorSchemeChoice choice) {
    return choice == ColorSchemeChoice::Dark ||
           (choice == ColorSchemeChoice::System && SystemPrefersDark());
}

void ApplyColorScheme(QApplication& app, ColorSchemeChoice choice) {
    const bool dark = ColorSchemeIsDark(choice);
    // Nothing is redone when the installed colours already match. For example, switching from
    // Light to System on a light desktop changes nothing.
    if (dark != ConsoleColorsDark())
        ApplyConsoleColors(app, dark);
}

ColorSchemeMenu::ColorSchemeMenu(QMenu& options, ConsoleRegistry* store, ColorSchemeChoice current)
    : QObject(&options), store_(store), choice_(current) {
    QMenu* menu = options.addMenu(tr("Colour Sche&me"));
    menu->setObjectName(QStringLiteral("ColorSchemeMenu"));
    group_ = new QActionGroup(this);
    group_->setExclusive(true);
    const struct {
        ColorSchemeChoice choice;
        QString text;
        QString hint;
    } items[] = {
        {ColorSchemeChoice::System, tr("&System"), tr("Follows the colour scheme of the desktop")},
        {ColorSchemeChoice::Light, tr("&Light"), tr("Light colours whatever the desktop uses")},
        {ColorSchemeChoice::Dark, tr("&Dark"), tr("Dark colours whatever the desktop uses")},
    };
    for (const auto& item : items) {
        QAction* action = menu->addAction(item.text);
        action->setObjectName(QStringLiteral("ColorScheme-") + ColorSchemeName(item.choice));
        action->setCheckable(true);
        action->setChecked(item.choice == current);
        action->setStatusTip(item.hint);
        group_->addAction(action);
        const ColorSchemeChoice choice = item.choice;
        connect(action, &QAction::triggered, this, [this, choice] { Choose(choice); });
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // Only a choice of System reacts to the signal. Light and Dark ignore desktop changes.
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, [this] {
        if (choice_ == ColorSchemeChoice::System)
            ApplyColorScheme(*qApp, choice_);
    });
#endif
    // Older Qt: the desktop's theme change arrives as an event to the application.
    qApp->installEventFilter(this);
}

void ColorSchemeMenu::Choose(ColorSchemeChoice choice) {
    choice_ = choice;
    for (QAction* action : group_->actions())
        action->setChecked(action->objectName().endsWith(ColorSchemeName(choice)));
    // A failed write is ignored, and the choice still applies for this run.
    if (store_)
        (void)WriteColorScheme(*store_, choice);
    ApplyColorScheme(*qApp, choice);
}

bool ColorSchemeMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ThemeChange &&
        choice_ == ColorSchemeChoice::System) {
        // The desktop's palette is the one Qt derives when the application
        // sets none; the console's own goes back on at once.
        QGuiApplication::setPalette(QPalette());
        RememberSystemPalette();
        // ApplyConsoleColors is called directly, bypassing the skip in ApplyColorScheme, because
        // the palette was just reset and must be installed again even when the light-or-dark
        // answer is unchanged.
        ApplyConsoleColors(*qApp, SystemPrefersDark());
    }
    // Returning false lets the event carry on to the application and to any other filters.
    return false;
}

} // namespace kestrova
