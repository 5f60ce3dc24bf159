/*
 * Accepts an empty field, or up to five decimal digits whose value is at most Maximum; anything
 * else is refused as it is typed.
 */
#include "console/main/PortValidator.h"

namespace kestrova {

QValidator::State PortValidator::validate(QString& input, int& /*position*/) const {
    if (input.isEmpty())
        return Acceptable;
    if (input.size() > 5)
        return Invalid;
    int value = 0;
    for (const QChar ch : input) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return Invalid;
        value = value * 10 + (ch.unicode() - '0');
    }
    return value <= Maximum ? Acceptable : Invalid;
}

} // namespace kestrova
