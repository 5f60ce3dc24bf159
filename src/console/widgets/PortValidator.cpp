#include "console/widgets/PortValidator.h"

#include "console/widgets/FieldFault.h"

#include <QLineEdit>

namespace kestrova {

QValidator::State PortValidator::validate(QString& input, int& /*position*/) const {
    if (input.isEmpty())
        return Acceptable;
    long long value = 0;
    for (const QChar ch : input) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return Invalid;
        if (value <= Maximum)
            value = value * 10 + (ch.unicode() - '0');
    }
    if (value <= Maximum && input.size() <= 5)
        return Acceptable;
    // A number the port cannot hold is refused, and the field says so: the
    // field keeps what it held before the key, marked until its next change.
    if (auto* edit = qobject_cast<QLineEdit*>(parent()))
        MarkField(edit,
                  tr("Port: %1 is not a port; ports run from 0 to %2.").arg(input).arg(Maximum));
    return Invalid;
}

} // namespace kestrova
