#pragma once
// The console's key: the values "Settings" (the preferences block), "Splash"
// and "InstallDir", kept in an INI file through QSettings. By default it is the
// user's file of the product; the command line or KESTROVA_CONSOLE_SETTINGS can
// point it at another file, which is how tests keep away from the real one.

#include <QString>
#include <memory>
#include <optional>
#include <string>

class QSettings;

namespace kestrova {

class ConsoleRegistry {
public:
    // `file` empty: the user's own settings file of the product.
    explicit ConsoleRegistry(const QString& file = {});
    ~ConsoleRegistry();
    ConsoleRegistry(const ConsoleRegistry&) = delete;
    ConsoleRegistry& operator=(const ConsoleRegistry&) = delete;

    QString FileName() const;

    // The binary value; nothing when it is missing or unreadable.
    std::optional<std::string> ReadBinary(const QString& name) const;
    // A missing or unreadable value reads as false.
    bool ReadBool(const QString& name) const;
    QString ReadString(const QString& name) const;

    // Writes are flushed at once; false when the file could not be written.
    bool WriteBinary(const QString& name, const std::string& bytes);
    bool WriteBool(const QString& name, bool value);
    bool WriteString(const QString& name, const QString& value);

private:
    bool Flush();
    std::unique_ptr<QSettings> settings_;
};

// The environment variable that names another settings file.
inline constexpr const char* ConsoleSettingsEnvironment = "KESTROVA_CONSOLE_SETTINGS";

} // namespace kestrova
