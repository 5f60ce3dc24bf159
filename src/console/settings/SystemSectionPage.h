#pragma once
// The System section: host name, delivery through DNS or a relay server, server state
// and the ports of every service.

namespace kestrova {

class SectionPanel;
class SettingsPageBuilder;

void BuildSystemSection(SectionPanel* section, SettingsPageBuilder& pages);

} // namespace kestrova
