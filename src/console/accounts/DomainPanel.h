#pragma once
// The domain editor on the right of the Accounts tree: the title line
// (DomainLabelPanel), "&Save" (SaveDomainButton) and the pages "Domain",
// "Options", "Miscellaneous" and "Info" (DomainPageControl). It shows one
// domain's TDomainConfig with its name and virtual IP bindings, checks the
// input in the editor's order and stores it through the store access layer,
// locally or remotely. DomainInfoPage is the "Info" page, also shown alone
// for a category node.

#include "store/domains/DomainConfig.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace kestrova {

class Installation;
class Notifier;
class SettingsSession;
class RecordBinder;
class StoreAccess;

// The "Info" page: what a domain is, at a glance.
class DomainInfoPage final : public QWidget {
    Q_OBJECT
public:
    explicit DomainInfoPage(QWidget* parent = nullptr);
    void Show(const std::string& name, const TDomainConfig& record, int32_t accountTotal);
    QString Value(const QString& objectName) const;

private:
    QLabel* AddRow(const QString& caption, const QString& objectName);
    QFormLayout* form_ = nullptr;
};

struct DomainEditorContext {
    Installation* installation = nullptr;
    SettingsSession* session = nullptr;
    Notifier* notifier = nullptr;
    std::function<StoreAccess&()> store;
    // Reports a failed store operation (the file or the remote error).
    std::function<void()> reportFailure;
    // The number of accounts of the domain at an index.
    std::function<int32_t(int32_t index)> accountTotal;
    // A save starts (true) and ends (false).
    std::function<void(bool busy)> busy;
    // Opens the domain's antispam filter list ("Spam Filter..."); null
    // leaves the button disabled.
    std::function<void(const std::string& domain)> openSpamFilter;
};

class DomainPanel final : public QWidget {
    Q_OBJECT
public:
    explicit DomainPanel(QWidget* parent = nullptr);
    ~DomainPanel() override;

    void SetContext(DomainEditorContext context);

protected:
    // The global antispam filter may have been switched on or off on the
    // settings pages meanwhile: the buttons that follow it are set again.
    void showEvent(QShowEvent* event) override;

public:
    // Reads the settings of the domain at `index`: the cached copy when it is
    // that domain's, otherwise from the store (the defaults for a domain that
    // has none, or whose settings cannot be read).
    TDomainConfig ReadDomainRecord(int32_t index);

    // Opens the editor on the domain at `index`; with `newDomain` on a domain
    // that is not in the table yet (index = the number of domains).
    void LoadDomainEditor(int32_t index, bool newDomain);
    // The change handler of the editor's controls (sender may be null).
    void DomainChange(QObject* sender);
    // "Virtual IP Binding...".
    void IPBindButtonClick();
    // Checks and stores the domain; true when it was stored and the editor is
    // clean again.
    bool SaveDomainButtonClick();
    // Fills the "Info" page for the domain at `index`.
    void ShowDomainInfo(int32_t index);

    bool Dirty() const { return dirty_; }
    // Discards the edits (the caller loads another domain next).
    void Discard() { SetDirty(false); }
    int32_t CurrentDomain() const { return currentDomain_; }
    bool NewDomain() const { return newDomain_; }
    const std::string& NewBindings() const { return newBindings_; }
    QTabWidget* PageControl() const { return pages_; }
    QLineEdit* NameEdit() const { return domainNameEdit_; }
    QPushButton* SaveButton() const { return saveButton_; }
    DomainInfoPage* InfoPage() const { return infoPage_; }
    QString TitleText() const;

    // An edit whose store went away (a broken remote link): the values as
    // typed, kept in view marked as not saved until another domain opens.
    struct HeldEdit {
        TDomainConfig record;
        QString name;
        bool newDomain = false;
    };
    std::optional<HeldEdit> TakeUnsavedEdit() const;
    void ShowHeldEdit(const HeldEdit& edit, const QString& why);
    bool ShowsHeldEdit() const { return held_; }

    // Seam: asks for the binding list (an input box); nothing when cancelled.
    using BindingAsker = std::function<std::optional<QString>(const QString& current)>;
    void SetBindingAsker(BindingAsker asker) { askBindings_ = std::move(asker); }

signals:
    void DirtyChanged(bool dirty);
    // A new domain was stored at `index` of the table.
    void DomainAppended(int index);
    // The domain at `index` was stored (its name may have changed).
    void DomainSaved(int index);

private:
    void BuildDomainPage(QWidget* page);
    void BuildOptionsPage(QWidget* page);
    void BuildMiscellaneousPage(QWidget* page);
    void RecordToControls(const TDomainConfig& record);
    void ControlsToRecord(TDomainConfig& record) const;
    void UpdateEnabling();
    void UpdateTitle();
    void UpdateBindingsLabel();
    void SetDirty(bool dirty);
    void Warn(std::string_view text);
    bool Save();
    void ClearHeldEdit();

    DomainEditorContext context_;
    BindingAsker askBindings_;
    // The domain settings' controls.
    std::unique_ptr<RecordBinder> binder_;
    TDomainConfig record_;
    int32_t currentDomain_ = 0;
    bool newDomain_ = false;
    std::string oldBindings_;
    std::string newBindings_;
    bool dirty_ = false;
    bool loading_ = false;
    bool held_ = false;
    QLabel* heldLabel_ = nullptr;

    QLabel* titleLabel_ = nullptr;
    QLabel* titleIcon_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QTabWidget* pages_ = nullptr;
    DomainInfoPage* infoPage_ = nullptr;
    // Domain
    QLineEdit* domainNameEdit_ = nullptr;
    QLineEdit* descriptionEdit_ = nullptr;
    QComboBox* domainType_ = nullptr;
    QLineEdit* domainToEdit_ = nullptr;
    QLineEdit* adminForwardEdit_ = nullptr;
    QLineEdit* defaultAlias_ = nullptr;
    QRadioButton* rejectRadio_ = nullptr;
    QRadioButton* forwardRadio_ = nullptr;
    QLineEdit* forwardToEdit_ = nullptr;
    QCheckBox* infoToAdminBox_ = nullptr;
    // Options
    QLineEdit* accountNumberEdit_ = nullptr;
    QLineEdit* diskQuotaEdit_ = nullptr;
    QLineEdit* domainMBLimit_ = nullptr;
    QLineEdit* domainNumberLimit_ = nullptr;
    QLineEdit* domainMaxMsgLimit_ = nullptr;
    QLineEdit* domainMailboxSize_ = nullptr;
    QCheckBox* disableAllUsers_ = nullptr;
    // Miscellaneous
    QCheckBox* domainAVScanning_ = nullptr;
    QCheckBox* domainAntiSpam_ = nullptr;
    QPushButton* ipBindButton_ = nullptr;
    QPushButton* domainFilterButton_ = nullptr;
    QLabel* bindingsLabel_ = nullptr;
};

} // namespace kestrova
