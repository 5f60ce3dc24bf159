#pragma once
// "Find Accounts": the search of the Accounts tree. It edits the two filters,
// the number of accounts a domain shows and the position they start from;
// "&Find" keeps the values and closes with OK.

#include <QDialog>
#include <cstdint>
#include <string>

class QLineEdit;
class QSpinBox;

namespace kestrova {

struct AccountSearch {
    std::string userFilter;   // ";"-separated texts, matched in names and aliases
    std::string domainFilter; // ";"-separated texts, matched in domain names
    int32_t pageSize = 1000;  // accounts shown per domain
    int32_t start = 0;        // position of the first one

    bool Active() const { return !userFilter.empty() || !domainFilter.empty(); }
};

class TAccountSearchForm final : public QDialog {
    Q_OBJECT
public:
    // The longest filter kept.
    static constexpr int FilterLimit = 127;
    static constexpr int32_t DefaultPageSize = 1000;

    explicit TAccountSearchForm(QWidget* parent = nullptr);

    void SetValues(const AccountSearch& values);
    // What the dialog holds (filters cut to FilterLimit, not trimmed).
    AccountSearch Values() const;

    QLineEdit* FindUserEdit() const { return findUserEdit_; }
    QLineEdit* FindDomainEdit() const { return findDomainEdit_; }
    QSpinBox* ShowUsersEdit() const { return showUsersEdit_; }
    QSpinBox* PositionUsersEdit() const { return positionUsersEdit_; }

private:
    QLineEdit* findUserEdit_ = nullptr;
    QLineEdit* findDomainEdit_ = nullptr;
    QSpinBox* showUsersEdit_ = nullptr;
    QSpinBox* positionUsersEdit_ = nullptr;
};

} // namespace kestrova
