#pragma once
// "External Virus Scan Filters": the external scanners of scan.cfg, one
// 512-byte record each. The window edits the records in memory (their
// reserved bytes untouched) and writes the file at OK.

#include "policy/antivirus/ScanConfig.h"

#include <QDialog>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace kestrova {

class ListEditorProtocol;
class Notifier;
class ConfigFileAccess;

class TAntivirusForm final : public QDialog {
    Q_OBJECT
public:
    TAntivirusForm(ConfigFileAccess& files, Notifier& notifier, QWidget* parent = nullptr);

    bool Open(const std::string& path);
    const std::vector<policy::TScanRecord>& Records() const { return records_; }
    void ApplyPreset(std::size_t preset);

    void AddClick();
    void EditClick();
    void DeleteClick();
    void done(int result) override;

private:
    void ShowRow(int row);
    int Commit(bool adding, int row);
    policy::ScannerEntry FromEdits() const;

    ConfigFileAccess& files_;
    Notifier& notifier_;
    std::string path_;
    std::vector<policy::TScanRecord> records_;
    ListEditorProtocol* protocol_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLineEdit* program_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLineEdit* parameters_ = nullptr;
    QPushButton* presets_ = nullptr;
    QRadioButton* returnValues_ = nullptr;
    QLineEdit* values_ = nullptr;
    QRadioButton* deletion_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
};

} // namespace kestrova
