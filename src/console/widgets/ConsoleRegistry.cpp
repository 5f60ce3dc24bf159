/*
 * Wraps one INI-format QSettings object so the console can read and write a few named values. Each
 * write is synced to disk at once and reports whether the file could be written. Reads never fail:
 * a missing or mistyped value comes back as nothing, false or an empty string.
 */
#include "console/widgets/ConsoleRegistry.h"

#include <QSettings>

namespace kestrova {

namespace {

// The product key: maker "Brenmoral", product "Kestrova MailServer".
const QString kOrganisation = QStringLiteral("Brenmoral");
const QString kProduct = QStringLiteral("Kestrova MailServer");

} // namespace

// An empty path selects the user-scope INI file that QSettings places by the organisation and
// product names above. Any other path is opened as INI, whatever its extension.
ConsoleRegistry::ConsoleRegistry(const QString& file)
    : settings_(file.isEmpty()
                    ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                  kOrganisation, kProduct)
                    : std::make_unique<QSettings>(file, QSettings::IniFormat)) {}

ConsoleRegistry::~ConsoleRegistry() = default;

QString ConsoleRegistry::FileName() const {
    return settings_->fileName();
}

std::optional<std::string> ConsoleRegistry::ReadBinary(const QString& name) const {
    const QVariant value = settings_->value(name);
    // Only a value QSettings returns as a byte array counts, so a plain text entry in the INI file
    // reads as nothing.
    if (!value.isValid() || value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const QByteArray bytes = value.toByteArray();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool ConsoleRegistry::ReadBool(const QString& name) const {
    const QVariant value = settings_->value(name);
    if (!value.isValid())
        return false;
    // Case and surrounding spaces are ignored, so " TRUE" and "1" read true, while "yes" or "2"
    // read false.
    const QString text = value.toString().trimmed().toLower();
    return text == QStringLiteral("true") || text == QStringLiteral("1");
}

QString ConsoleRegistry::ReadString(const QString& name) const {
    return settings_->value(name).toString();
}

bool ConsoleRegistry::WriteBinary(const QString& name, const std::string& bytes) {
    settings_->setValue(name, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return Flush();
}

bool ConsoleRegistry::WriteBool(const QString& name, bool value) {
    settings_->setValue(name, value);
    return Flush();
}

bool ConsoleRegistry::WriteString(const QString& name, const QString& value) {
    settings_->setValue(name, value);
    return Flush();
}

bool ConsoleRegistry::Flush() {
    // sync writes pending changes and rereads the file; status then tells whether that write
    // failed.
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

} // namespace kestrova
