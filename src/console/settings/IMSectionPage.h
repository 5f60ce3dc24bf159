#pragma once
// The Instant Messaging section: the instant messaging server and message archiving.

namespace kestrova {

class SectionPanel;
class SettingsPageBuilder;

void BuildIMSection(SectionPanel* section, SettingsPageBuilder& pages);

} // namespace kestrova
