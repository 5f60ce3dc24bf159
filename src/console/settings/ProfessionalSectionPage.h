#pragma once
// The Professional section: account storage and its database back end, database
// logging, the directory service, watchdog, multiple processors, tasks and the tunnel.

namespace kestrova {

class SectionPanel;
class SettingsPageBuilder;

void BuildProfessionalSection(SectionPanel* section, SettingsPageBuilder& pages);

} // namespace kestrova
