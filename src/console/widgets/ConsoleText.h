#pragma once
// The one place where the store's Latin-1 texts meet the widgets' QString.

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

inline QString FromLatin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Nothing when the text holds a character Latin-1 cannot represent.
inline std::optional<std::string> ToLatin1(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return std::nullopt;
    }
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Host paths are UTF-8 on this machine.
inline QString FromHostPath(const std::string& path) {
    return QString::fromStdString(path);
}

} // namespace kestrova
