/*
 * Checks a window's fields for characters Latin-1 cannot hold, and turns checked text into Latin-1
 * bytes. CheckLatin1Fields reads each field through FieldText and walks its text by code point. At
 * the first character above 0xFF it builds a refusal with Latin1Refusal from the name FieldName
 * finds, warns through the notifier, marks the field and stops. Latin1Text is for text that has
 * already passed that check.
 */
#include "console/widgets/Latin1Fields.h"

#include "console/widgets/FieldFault.h"
#include "consolecore/Latin1Refusal.h"
#include "support/Notifier.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

namespace kestrova {

namespace {

// A widget of any other type yields an empty string, so such a field always passes the check.
QString FieldText(const QWidget* field) {
    if (const auto* edit = qobject_cast<const QLineEdit*>(field))
        return edit->text();
    if (const auto* memo = qobject_cast<const QPlainTextEdit*>(field))
        return memo->toPlainText();
    if (const auto* combo = qobject_cast<const QComboBox*>(field))
        return combo->currentText();
    return {};
}

// The name the window shows for the field: its spoken name or the label
// that names it, without the mnemonic "&" and a closing ":".
QString FieldName(const QWidget* field) {
    QString name = field->accessibleName();
    if (name.isEmpty()) {
        // Searches every label in the field's window for one whose buddy is this field; the first
        // match wins.
        for (const QLabel* label : field->window()->findChildren<QLabel*>()) {
            if (label->buddy() == field) {
                name = label->text();
                break;
            }
        }
    }
    if (name.isEmpty())
        name = field->objectName();
    // For example "&Host name:" becomes "Host name".
    name.remove(QLatin1Char('&'));
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name.trimmed();
}

} // namespace

bool CheckLatin1Fields(std::initializer_list<QWidget*> fields, Notifier* notifier) {
    for (QWidget* field : fields) {
        if (!field)
            continue;
        const QString text = FieldText(field);
        std::size_t position = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A surrogate pair is joined into one code point, so an emoji counts as one character.
            // A high surrogate at the end of the text is taken by itself and refused, since it is
            // above 0xFF.
            const char32_t c = text.at(i).isHighSurrogate() && i + 1 < text.size()
                                   ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                                   : text.at(i).unicode();
            const qsizetype width = c > 0xFFFF ? 2 : 1;
            // The position counts code points from 1, not UTF-16 units. In "😀€" the euro sign is
            // at position 2 although its index is 2 only after the pair is skipped.
            ++position;
            if (c > 0xFF) {
                const QByteArray name = FieldName(field).toLatin1();
                const std::string why = Latin1Refusal(
                    std::string_view(name.constData(), static_cast<std::size_t>(name.size())),
                    static_cast<uint32_t>(c), position);
                if (notifier)
                    notifier->Message(NoticeKind::Warning, why);
                // The status line can show the character itself beside its number.
                MarkFieldAtFault(field,
                                 QString::fromLatin1(why.data(), static_cast<qsizetype>(why.size()))
                                     .replace(QStringLiteral(" (position"),
                                              QStringLiteral(" \u201C") + text.mid(i, width) +
                                                  QStringLiteral("\u201D (position")));
                // Only the first bad character of the first bad field is reported; later fields
                // are not checked.
                return false;
            }
            // Skips the low half of a surrogate pair already taken into c.
            i += width - 1;
        }
    }
    return true;
}

std::string Latin1Text(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    // Works on UTF-16 units, so each half of a surrogate pair, being above 0xFF, is dropped.
    for (const QChar c : text) {
        if (c.unicode() <= 0xFF)
            out += static_cast<char>(c.unicode());
    }
    return out;
}

} // namespace kestrova
