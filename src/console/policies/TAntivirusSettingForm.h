#pragma once
// "Antivirus Settings": the antivirus part of the global settings record.
// The caller fills it with SetValues, and after OK takes Values() into the
// record and applies the settings. The integrated engine's update page is
// kept hidden; its values pass through unchanged.

#include "policy/antivirus/AntivirusSettings.h"

#include <QDialog>
#include <array>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace kestrova {

namespace platform {
class AntivirusPlugin;
}

struct AntivirusSettingFormContext {
    std::function<void()> externalFilters;       // opens the external scanners
    std::function<bool(uint8_t& mode)> editMode; // the processing mode dialog
    std::function<void(const std::string& file, const std::string& title)> editConfigFile;
    std::function<void()> openLogDirectory; // local mode only
    // Sends the EICAR test message and shows the result.
    std::function<void()> sendEicar;
    // The antivirus plug-in behind "Antivirus Plug-in Settings..." (it
    // outlives the window: the library stays loaded once used); null: none.
    platform::AntivirusPlugin* plugin = nullptr;
};

class TAntivirusSettingForm final : public QDialog {
    Q_OBJECT
public:
    explicit TAntivirusSettingForm(AntivirusSettingFormContext context, QWidget* parent = nullptr);

    // `engineAvailable`: whether the integrated engine can be used;
    // `engineText`: its information (version, count, date), may be empty.
    void SetValues(const policy::AntivirusSettings& values, bool engineAvailable,
                   const std::string& engineText, bool remote);
    policy::AntivirusSettings Values() const;
    // OK: a quarantine target Latin-1 cannot hold is refused, named and
    // marked, and the window stays open.
    void accept() override;

private:
    void UpdateEnabling();
    void PluginButtonClick();

    AntivirusSettingFormContext context_;
    policy::AntivirusSettings kept_;
    bool engineAvailable_ = false;
    QTabWidget* pages_ = nullptr;
    QCheckBox* integrated_ = nullptr;
    QCheckBox* external_ = nullptr;
    QPushButton* plugin_ = nullptr;
    QPushButton* filters_ = nullptr;
    QPushButton* mode_ = nullptr;
    QWidget* action_ = nullptr;
    QRadioButton* reject_ = nullptr;
    QRadioButton* remove_ = nullptr;
    QCheckBox* allParts_ = nullptr;
    QCheckBox* clean_ = nullptr;
    QCheckBox* admin_ = nullptr;
    QCheckBox* recipient_ = nullptr;
    QCheckBox* sender_ = nullptr;
    std::array<QPushButton*, 3> customize_{};
    QCheckBox* quarantine_ = nullptr;
    QLineEdit* quarantineEdit_ = nullptr;
    QCheckBox* attachments_ = nullptr;
    QComboBox* logging_ = nullptr;
    QSpinBox* deleteLogs_ = nullptr;
    QPushButton* openLogs_ = nullptr;
    QPushButton* bypass_ = nullptr;
    QLabel* engineInfo_ = nullptr;
    QPushButton* eicar_ = nullptr;
    uint8_t modeByte_ = 0;
};

} // namespace kestrova
