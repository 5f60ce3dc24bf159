#pragma once
// "Export" / "Import": the filters with check boxes, to choose which are
// written to or read from an exchange document.

#include <QDialog>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QListWidget;
class QPushButton;

namespace kestrova {

class TContentExportImportForm final : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Export, Import };
    explicit TContentExportImportForm(QWidget* parent = nullptr);

    // Titles (Latin-1) with their checks; "Select &All" as given.
    void Fill(Mode mode, const std::vector<std::pair<std::string, bool>>& items, bool selectAll);
    // The positions of the checked items.
    std::vector<int> Checked() const;

    QListWidget* FilterList() const { return list_; }
    QCheckBox* SelectAllCheck() const { return selectAll_; }
    QPushButton* OkButton() const { return ok_; }

private:
    QListWidget* list_ = nullptr;
    QCheckBox* selectAll_ = nullptr;
    QPushButton* ok_ = nullptr;
};

} // namespace kestrova
