/*
 * Builds a modal About dialog: the logo, product name and version, then the splash picture beside
 * a grid of contact labels, then a Close button. The labels and the picture start empty;
 * SetBranding and SetPicture fill them after construction. Each clickable item reports only an
 * integer tag through LinkClicked, and the receiver turns that tag into an address.
 */
#include "console/main/TAboutForm.h"

#include "console/widgets/ConsoleIcons.h"
#include "console/widgets/ConsoleText.h"
#include "consolecore/ConsoleBranding.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace kestrova {

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(tr("About Kestrova MailServer Administration"));
    setModal(true);

    imageLogo_ = new QLabel(this);
    imageLogo_->setObjectName(QStringLiteral("ImageLogo"));
    imageLogo_->setPixmap(ConsolePixmap(QStringLiteral("kestrova"), 48, devicePixelRatioF()));
    imageLogo_->setCursor(Qt::PointingHandCursor);
    imageLogo_->setToolTip(tr("Visit the maker's web site"));
    // A label that shows a pixmap has no link to activate, so clicks on the logo are caught in
    // eventFilter instead.
    imageLogo_->installEventFilter(this);

    auto* product = new QLabel(tr("Kestrova MailServer Administration"), this);
    QFont productFont = product->font();
    // Scales the label's inherited point size; for example, a 9 pt font becomes 12.15 pt bold.
    productFont.setPointSizeF(productFont.pointSizeF() * 1.35);
    productFont.setBold(true);
    product->setFont(productFont);
    auto* version = new QLabel(tr("Version %1").arg(QApplication::applicationVersion()), this);
    version->setObjectName(QStringLiteral("VersionLabel"));

    imagePic_ = new QLabel(this);
    imagePic_->setObjectName(QStringLiteral("ImagePic"));
    imagePic_->setFixedSize(300, 200);

    addrName_ = new QLabel(this);
    addrName_->setObjectName(QStringLiteral("AddrName"));
    QFont nameFont = addrName_->font();
    nameFont.setBold(true);
    addrName_->setFont(nameFont);
    faxLab_ = new QLabel(this);
    faxLab_->setObjectName(QStringLiteral("FaxLab"));
    // Each tag here must equal the tag SetBranding later passes to SetLink for the same label (0,
    // 3, 1, 2). A click emits the tag captured here, not the href.
    emailLabel_ = LinkLabel(QStringLiteral("EmailLabel"), 0);
    supportEmail_ = LinkLabel(QStringLiteral("SupportEmail"), 3);
    wwwLabel_ = LinkLabel(QStringLiteral("WWWLabel"), 1);
    onlineReg_ = LinkLabel(QStringLiteral("OnlineReg"), 2);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(12);
    heading->addWidget(imageLogo_, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->addWidget(product);
    names->addWidget(version);
    heading->addLayout(names, 1);

    auto* contacts = new QGridLayout;
    contacts->setHorizontalSpacing(14);
    contacts->setVerticalSpacing(6);
    // The row counter advances after each full-width line and after each caption/link pair. This
    // places the Sales, Support and Web captions in column 0, beside their links in column 1.
    int row = 0;
    contacts->addWidget(addrName_, row++, 0, 1, 2);
    contacts->addWidget(faxLab_, row++, 0, 1, 2);
    contacts->addWidget(new QLabel(tr("Sales:"), this), row, 0);
    contacts->addWidget(emailLabel_, row++, 1);
    contacts->addWidget(new QLabel(tr("Support:"), this), row, 0);
    contacts->addWidget(supportEmail_, row++, 1);
    contacts->addWidget(new QLabel(tr("Web:"), this), row, 0);
    contacts->addWidget(wwwLabel_, row++, 1);
    contacts->addWidget(onlineReg_, row++, 0, 1, 2);
    // The empty stretch row takes the spare height, which keeps the contacts at the top beside the
    // picture.
    contacts->setRowStretch(row, 1);

    auto* body = new QHBoxLayout;
    body->setSpacing(18);
    body->addWidget(imagePic_, 0, Qt::AlignTop);
    body->addLayout(contacts, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(16);
    layout->addLayout(heading);
    layout->addLayout(body);
    layout->addWidget(buttons);
}

QLabel* TAboutForm::LinkLabel(const QString& name, int tag) {
    auto* label = new QLabel(this);
    label->setObjectName(name);
    label->setProperty("linkTag", tag);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The activated link string is ignored.
    connect(label, &QLabel::linkActivated, this, [this, tag] { emit LinkClicked(tag); });
    return label;
}

void TAboutForm::SetLink(QLabel* label, const QString& text, int tag) {
    // The text is HTML-escaped, so an ampersand or angle bracket in the branding shows as typed.
    // The href is a hash followed by the tag; for example, tag 3 gives #3.
    label->setText(QStringLiteral("<a href=\"#%1\">%2</a>").arg(tag).arg(text.toHtmlEscaped()));
}

void TAboutForm::SetBranding(const ConsoleBranding& branding) {
    addrName_->setText(FromLatin1(branding.title));
    faxLab_->setText(FromLatin1(branding.phone));
    SetLink(emailLabel_, FromLatin1(branding.email), 0);
    SetLink(supportEmail_, FromLatin1(branding.support), 3);
    SetLink(wwwLabel_, FromLatin1(branding.web), 1);
    SetLink(onlineReg_, FromLatin1(branding.purchase), 2);
}

void TAboutForm::SetPicture(const QPixmap& picture) {
    imagePic_->setPixmap(picture);
}

bool TAboutForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == imageLogo_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // A left-button release on the logo emits tag 4 and is consumed. Every other event, and
        // every other watched object, goes to the base filter.
        emit LinkClicked(4);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace kestrova
