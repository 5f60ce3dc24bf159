#pragma once
// What the main window's units share: the registry value names, the timer,
// the window's own size and the service numbers.

#include <QSize>
#include <QString>

namespace kestrova::config_form {

inline const QString kSettingsValue = QStringLiteral("Settings");
inline const QString kSplashValue = QStringLiteral("Splash");

inline constexpr int TimerIntervalMs = 1000;
// The window's own size before anything was saved.
inline constexpr QSize DesignSize(1180, 760);

inline constexpr int ServiceCount = 4; // SMTP, POP3, Control, instant messaging
inline constexpr int ServerMonitorSection = 1;
inline constexpr int ServersSection = 8;
// Entering the Servers section looks again at servers last looked at longer ago.
inline constexpr int ServersFreshSeconds = 10;

} // namespace kestrova::config_form
