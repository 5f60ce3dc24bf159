#pragma once
// The console's colour scheme: light, dark, or the desktop's. The choice is
// kept in the console's own key (the value "ColorScheme"), never in the
// preferences block. With "system" the console follows the desktop's scheme
// as it changes.

#include <QObject>
#include <QString>
#include <optional>

class QActionGroup;
class QApplication;
class QMenu;

namespace kestrova {

class ConsoleRegistry;

enum class ColorSchemeChoice { System, Light, Dark };

// "system", "light", "dark".
QString ColorSchemeName(ColorSchemeChoice choice);
std::optional<ColorSchemeChoice> ParseColorScheme(const QString& name);
// The stored choice; missing or unreadable: System.
ColorSchemeChoice ReadColorScheme(const ConsoleRegistry& registry);
bool WriteColorScheme(ConsoleRegistry& registry, ColorSchemeChoice choice);

// Whether the desktop asks for dark colours: the platform's colour scheme
// hint where Qt has one, otherwise the desktop's own palette (dark window
// behind light text), as it was before the console set its own.
bool SystemPrefersDark();
// Remembers the desktop's palette; called before the console sets its own.
void RememberSystemPalette();

// Whether the choice means the dark colours (System: what the desktop asks
// for, as remembered before the console set its own palette).
bool ColorSchemeIsDark(ColorSchemeChoice choice);
// Applies the choice to the application.
void ApplyColorScheme(QApplication& app, ColorSchemeChoice choice);

// The Options menu's "Colour Scheme" submenu: choosing stores the choice (when
// `store` is set) and applies it; with System the console follows desktop
// changes while it runs.
class ColorSchemeMenu final : public QObject {
    Q_OBJECT
public:
    ColorSchemeMenu(QMenu& options, ConsoleRegistry* store, ColorSchemeChoice current);

    ColorSchemeChoice Choice() const { return choice_; }
    void Choose(ColorSchemeChoice choice);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ConsoleRegistry* store_;
    ColorSchemeChoice choice_;
    QActionGroup* group_ = nullptr;
};

} // namespace kestrova
