#pragma once
// The About window: the product, its version and the contact texts of the
// About panel (built in, or from the branding file). Clicking a contact label
// or the logo opens its web link.

#include <QDialog>

class QLabel;

namespace kestrova {

struct ConsoleBranding;

class TAboutForm final : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);

    // Fills the contact labels: AddrName, FaxLab, EmailLabel, SupportEmail,
    // WWWLabel and OnlineReg.
    void SetBranding(const ConsoleBranding& branding);
    // ImagePic: the splash picture.
    void SetPicture(const QPixmap& picture);

signals:
    // A contact label or the logo was clicked; `tag` names its web link.
    void LinkClicked(int tag);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* LinkLabel(const QString& name, int tag);
    static void SetLink(QLabel* label, const QString& text, int tag);

    QLabel* imageLogo_ = nullptr;
    QLabel* imagePic_ = nullptr;
    QLabel* addrName_ = nullptr;
    QLabel* faxLab_ = nullptr;
    QLabel* emailLabel_ = nullptr;
    QLabel* supportEmail_ = nullptr;
    QLabel* wwwLabel_ = nullptr;
    QLabel* onlineReg_ = nullptr;
};

} // namespace kestrova
