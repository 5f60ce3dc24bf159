#pragma once
// "Header/Footer": the files whose text is added to the top and the bottom
// of messages, and the directions of mail they are added to. The window
// edits a copy of "tags.dat"; the two lines it does not show are carried.

#include "console/settingsdialogs/SettingsDialog.h"
#include "store/settings/HeaderFooterTags.h"

namespace kestrova {

class THeaderFooterForm final : public SettingsDialog {
    Q_OBJECT
public:
    explicit THeaderFooterForm(Notifier& notifier, QWidget* parent = nullptr);

    void SetTags(const HeaderFooterTags& tags);
    // The shown tags with the carried lines.
    HeaderFooterTags Tags() const;
    // The content filter's use of the window has no directions.
    void SetDirectionsVisible(bool visible);
    // OK refuses a name the Latin-1 file cannot hold, naming the character.
    void done(int result) override;

private:
    HeaderFooterTags tags_;
};

} // namespace kestrova
