#pragma once
// The Security section: SMTP and web restrictions, content filter, antivirus,
// service watchdog, tarpitting, static filters, firewall and the antispam filters.

namespace kestrova {

class SectionPanel;
class SettingsPageBuilder;

void BuildSecuritySection(SectionPanel* section, SettingsPageBuilder& pages);

} // namespace kestrova
