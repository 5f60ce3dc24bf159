#pragma once
// The antispam engine's window: its settings (spam.dat, every key kept),
// the state of the word database, the update schedule, the word stop list
// and the charset rules, and the antispam processing mode of the settings
// record. "Update Now" and "Index &Now" ask the services to act at once.

#include "policy/antispam/SpamSettings.h"

#include <QDialog>
#include <array>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace kestrova {

class Notifier;
class ConfigFileAccess;

struct SpamEngineFormContext {
    // Sends a service message (service index, message, parameters); true
    // when the service took it.
    std::function<bool(int service, int message, int first, int second)> sendServiceMessage;
    // Opens a text in the text editor window; true when it was changed there.
    std::function<bool(const std::string& title, std::string& text)> editText;
    // Opens a file of the installation in the text editor window.
    std::function<void(const std::string& path, const std::string& title)> editFile;
    // Runs the processing mode dialog on a mode byte; false on Cancel.
    std::function<bool(uint8_t& mode)> editMode;
};

class TSpamEngineForm final : public QDialog {
    Q_OBJECT
public:
    TSpamEngineForm(ConfigFileAccess& files, Notifier& notifier, SpamEngineFormContext context,
                    QWidget* parent = nullptr);

    // `path` is spam.dat; `databaseInfo` the word database's two texts
    // joined by a line break (empty when there is none); `mode` the
    // settings record's antispam mode byte.
    bool Open(const std::string& path, const std::string& databaseInfo, uint8_t mode);
    const policy::SpamSettings& Settings() const { return settings_; }
    uint8_t Mode() const { return mode_; }

    void UpdateNowClick();
    void IndexNowClick(bool control);
    void done(int result) override;

private:
    void ToControls();
    // False (after the message) when the time is not one.
    bool FromControls();
    void UpdateEnabling();

    ConfigFileAccess& files_;
    Notifier& notifier_;
    SpamEngineFormContext context_;
    std::string path_;
    // The file as it was read (empty when missing): OK writes only a change.
    std::string read_;
    policy::SpamSettings settings_;
    uint8_t mode_ = 0;
    QTabWidget* pages_ = nullptr;
    QCheckBox* autoIndex_ = nullptr;
    QSpinBox* deleteOlder_ = nullptr;
    QCheckBox* useFolder_ = nullptr;
    QCheckBox* addSubject_ = nullptr;
    QLineEdit* subject_ = nullptr;
    QComboBox* outgoing_ = nullptr;
    QLabel* lastUpdate_ = nullptr;
    QCheckBox* updateEnable_ = nullptr;
    QLineEdit* at_ = nullptr;
    std::array<QCheckBox*, 7> days_{};
    QPlainTextEdit* stopList_ = nullptr;
    QLineEdit* charsets_ = nullptr;
    QCheckBox* charsetSpam_ = nullptr;
    QCheckBox* missingCharset_ = nullptr;
};

} // namespace kestrova
