#pragma once
// The Delivery section: relaying and antispam checks, delivery options, ETRN/ATRN
// and the connection type.

namespace kestrova {

class SectionPanel;
class SettingsPageBuilder;

void BuildDeliverySection(SectionPanel* section, SettingsPageBuilder& pages);

} // namespace kestrova
