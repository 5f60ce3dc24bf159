#pragma once
// "Digital Certificate": makes a key and a self-signed certificate for the
// secure services from the administrator's entries and writes both into one
// PEM file. It edits no settings.

#include "remote/crypto/CertificateCreator.h"

#include <QDialog>
#include <functional>

namespace kestrova {

class Notifier;

class TDigitalCertForm final : public QDialog {
    Q_OBJECT
public:
    explicit TDigitalCertForm(Notifier& notifier, QWidget* parent = nullptr);

    // Asks where to save ("cert.pem" offered); an empty text when nothing
    // was chosen. QFileDialog unless a test sets another.
    void SetSaveAsker(std::function<QString(QWidget* owner)> asker) { askSave_ = std::move(asker); }

    void CreateButtonClick();
    // The entries as a request (the validity is checked by the creator).
    CertificateRequest Request() const;

private:
    Notifier& notifier_;
    std::function<QString(QWidget*)> askSave_;
};

} // namespace kestrova
