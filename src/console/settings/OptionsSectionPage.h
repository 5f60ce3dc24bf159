#pragma once
// The Options section: logging, account statistics, directories, proxy,
// header and footer, the disk space monitor, other options, archive and backup.

namespace kestrova {

class SectionPanel;
class SettingsPageBuilder;

void BuildOptionsSection(SectionPanel* section, SettingsPageBuilder& pages);

} // namespace kestrova
