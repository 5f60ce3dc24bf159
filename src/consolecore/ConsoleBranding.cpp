/*
 * Supplies the texts and link addresses of the About panel and the Help menu. BuiltIn fills every
 * field with fixed values, and LoadBranding then overwrites single fields from an XML file when
 * their element is present and not empty. Call BuiltIn first, so fields the file leaves out still
 * hold a value; Link then maps a control's tag to one of the seven addresses.
 */
#include "consolecore/ConsoleBranding.h"

#include "support/FileSystem.h"
#include "support/Xml.h"

namespace kestrova {

std::string ConsoleBranding::Link(int tag) const {
    // A tag outside 0..6, such as -1 or 7, gives an empty address instead of indexing past the
    // array.
    if (tag < 0 || tag >= WebLinkCount)
        return {};
    return links[static_cast<std::size_t>(tag)];
}

ConsoleBranding ConsoleBranding::BuiltIn() {
    ConsoleBranding b;
    b.title = "Brenmoral Software";
    b.phone = "Phone: +1 555 0142";
    b.email = "sales@kestrova.example";
    b.support = "support@kestrova.example";
    b.web = "www.kestrova.example";
    b.purchase = "Secure OnLine Purchase...";
    b.about = "Brenmoral on the &Web";
    // LogoSite and ReleaseNotes are set only here: LoadBranding reads no element for them, so they
    // keep these values.
    b.links[static_cast<std::size_t>(WebLink::SalesEmail)] = "mailto:sales@kestrova.example";
    b.links[static_cast<std::size_t>(WebLink::MakerSite)] = "https://www.kestrova.example/";
    b.links[static_cast<std::size_t>(WebLink::OnlineShop)] =
        "https://www.kestrova.example/purchase/";
    b.links[static_cast<std::size_t>(WebLink::SupportPage)] =
        "https://www.kestrova.example/support/";
    b.links[static_cast<std::size_t>(WebLink::LogoSite)] = "https://www.kestrova.example/";
    b.links[static_cast<std::size_t>(WebLink::ReleaseNotes)] =
        "https://www.kestrova.example/mailserver/releasenotes/";
    b.links[static_cast<std::size_t>(WebLink::ProductPage)] =
        "https://www.kestrova.example/mailserver/";
    return b;
}

bool LoadBranding(ConsoleBranding& branding, std::string_view infoXmlPath) {
    if (!FileExists(infoXmlPath))
        return false;
    TXMLType document;
    if (!XmlLoadFile(document, infoXmlPath))
        return false;
    // A missing element or one with empty content leaves the target as it was, so a file holding
    // an empty PHONE element keeps the built-in phone text.
    const auto take = [&](std::string_view element, std::string& target) {
        std::string value;
        if (XmlFindElement(document, element, value, false, false) && !value.empty())
            target = value;
    };
    // Applies the same rule to the links slot of the tag, whose enum value is its array index.
    const auto link = [&](std::string_view element, WebLink tag) {
        take(element, branding.links[static_cast<std::size_t>(tag)]);
    };
    take("TITLE", branding.title);
    take("PHONE", branding.phone);
    take("EMAIL", branding.email);
    take("SUPPORT", branding.support);
    take("WEB", branding.web);
    take("PURCHASE", branding.purchase);
    take("ABOUT", branding.about);
    link("EMAILURL", WebLink::SalesEmail);
    link("SUPPORTURL", WebLink::SupportPage);
    link("WEBURL", WebLink::MakerSite);
    link("PURCHASEURL", WebLink::OnlineShop);
    link("ABOUTPRODUCTURL", WebLink::ProductPage);
    XmlFree(document);
    // True once the file was read, even when it held none of the elements.
    return true;
}

} // namespace kestrova
