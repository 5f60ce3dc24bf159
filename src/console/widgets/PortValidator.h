#pragma once
// The validator of every port field: digits of a number from 0 to 65535, so
// a port the 16-bit field cannot hold is refused as it is typed or pasted
// instead of being stored as its low bytes. An empty field stays allowed (it
// stores 0, as before).

#include <QValidator>

namespace kestrova {

class PortValidator final : public QValidator {
    Q_OBJECT
public:
    static constexpr int Maximum = 65535;

    explicit PortValidator(QObject* parent = nullptr) : QValidator(parent) {}
    State validate(QString& input, int& position) const override;
};

} // namespace kestrova
