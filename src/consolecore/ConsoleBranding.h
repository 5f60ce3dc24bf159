#pragma once
// The contact texts and web addresses of the console's About panel and Help
// menu: built-in values, optionally overridden by "info.xml" in the program
// directory (a reseller's branding).

#include <array>
#include <string>
#include <string_view>

namespace kestrova {

// The web links by the tag of the control that opens them.
enum class WebLink : int {
    SalesEmail = 0,   // EmailLabel ("mailto:")
    MakerSite = 1,    // WWWLabel, the Help menu's item about the maker
    OnlineShop = 2,   // OnlineReg, PurchaseOnline
    SupportPage = 3,  // SupportEmail, OnlineSupport
    LogoSite = 4,     // ImageLogo: a second copy of the maker's site, never overridden
    ReleaseNotes = 5, // WhatsNew
    ProductPage = 6,  // the Help menu's item about the product
};
constexpr int WebLinkCount = 7;

struct ConsoleBranding {
    std::string title;    // AddrName
    std::string phone;    // FaxLab
    std::string email;    // EmailLabel
    std::string support;  // SupportEmail
    std::string web;      // WWWLabel
    std::string purchase; // OnlineReg and the PurchaseOnline menu item
    std::string about;    // the Help menu's first item (about the maker)
    std::array<std::string, WebLinkCount> links;

    // The address of a link tag; "" for an unknown tag (which opens nothing).
    std::string Link(int tag) const;

    static ConsoleBranding BuiltIn();
};

// Reads "info.xml" (the path given) and overrides each text or address whose
// element is present and not empty: TITLE, PHONE, EMAIL, SUPPORT, WEB,
// PURCHASE, ABOUT; EMAILURL, WEBURL, PURCHASEURL, SUPPORTURL, ABOUTPRODUCTURL.
// Element contents are taken as they stand, not unescaped. False, with nothing
// changed, when the file is missing or unreadable.
bool LoadBranding(ConsoleBranding& branding, std::string_view infoXmlPath);

} // namespace kestrova
