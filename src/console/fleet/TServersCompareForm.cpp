/*
 * The side-by-side window opens two servers in a worker through RunAside and diffs them with
 * fleet::DiffServers. It shows each field change as a grid row, with the files' unified texts
 * below. Compare stores the diff and server A's settings record. Selecting a row whose UserRole
 * carries a settings field name enables Copy. PreviewCopy then builds a one-assignment
 * SettingsRollout for B and previews it, and ApplyCopy applies that same rollout and compares
 * again. copyRollout_ carries the preview over to the apply.
 */
#include "console/fleet/TServersCompareForm.h"

#include "console/fleet/RolloutView.h"
#include "fleet/SettingsRollout.h"
#include "store/settings/SettingsText.h"
#include "support/Strings.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kestrova {

namespace {

enum Column { ObjectColumn, FieldColumn, AColumn, BColumn, ColumnCount };

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// What a side holds for a change of another kind than a field's.
QString Presence(FieldChange::Kind kind, bool second) {
    switch (kind) {
    case FieldChange::Kind::Added:
        return second ? QObject::tr("present") : QObject::tr("absent");
    case FieldChange::Kind::Removed:
        return second ? QObject::tr("absent") : QObject::tr("present");
    default:
        return {};
    }
}

} // namespace

TServersCompareForm::TServersCompareForm(Options options, QWidget* parent)
    : QWidget(parent, Qt::Window), options_(std::move(options)) {
    setObjectName(QStringLiteral("ServersCompareForm"));
    setWindowTitle(tr("%1 and %2 side by side").arg(Text(options_.a.name), Text(options_.b.name)));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("CompareStatus"));
    refresh_ = new QPushButton(tr("&Compare again"), this);
    refresh_->setObjectName(QStringLiteral("CompareAgainButton"));
    top->addWidget(status_, 1);
    top->addWidget(refresh_);
    layout->addLayout(top);

    grid_ = new QTableWidget(0, ColumnCount, this);
    grid_->setObjectName(QStringLiteral("CompareGrid"));
    grid_->setHorizontalHeaderLabels(
        {tr("Object"), tr("Field"), Text(options_.a.name), Text(options_.b.name)});
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->verticalHeader()->hide();
    grid_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(grid_, 3);
    texts_ = new QPlainTextEdit(this);
    texts_->setObjectName(QStringLiteral("CompareTexts"));
    texts_->setReadOnly(true);
    layout->addWidget(texts_, 1);

    auto* buttons = new QHBoxLayout;
    copy_ = new QPushButton(tr("Copy this value to %1...").arg(Text(options_.b.name)), this);
    copy_->setObjectName(QStringLiteral("CopyToBButton"));
    copy_->setEnabled(false);
    apply_ = new QPushButton(tr("&Apply the copy"), this);
    apply_->setObjectName(QStringLiteral("ApplyCopyButton"));
    apply_->setEnabled(false);
    buttons->addStretch(1);
    buttons->addWidget(copy_);
    buttons->addWidget(apply_);
    layout->addLayout(buttons);
    result_ = new QPlainTextEdit(this);
    result_->setObjectName(QStringLiteral("CopyResult"));
    result_->setReadOnly(true);
    result_->setMaximumHeight(90);
    layout->addWidget(result_);

    connect(refresh_, &QPushButton::clicked, this, &TServersCompareForm::Compare);
    connect(copy_, &QPushButton::clicked, this, &TServersCompareForm::PreviewCopy);
    connect(apply_, &QPushButton::clicked, this, &TServersCompareForm::ApplyCopy);
    // Any change of selection makes the last preview stale, so Apply stays off until PreviewCopy
    // runs again. Copy needs a non-empty UserRole, which ShowResult sets only on copyable rows,
    // and A's settings from a successful compare.
    connect(grid_, &QTableWidget::itemSelectionChanged, this, [this] {
        apply_->setEnabled(false);
        const QList<QTableWidgetItem*> chosen = grid_->selectedItems();
        // Only a settings field of the global record has one value to copy.
        copy_->setEnabled(!chosen.isEmpty() &&
                          chosen.front()->data(Qt::UserRole).toString().size() > 0 &&
                          settingsA_.has_value());
    });
    resize(900, 520);
}

TServersCompareForm::~TServersCompareForm() = default;

// Passwords are taken on the window's thread before the worker starts. The worker writes only the
// locals captured by reference. diff_ and settingsA_ are replaced only after it has finished with
// success. A failure keeps the previous grid, shows just the message, and leaves Copy and Apply
// off.
void TServersCompareForm::Compare() {
    copy_->setEnabled(false);
    apply_->setEnabled(false);
    const std::string passwordA = options_.password ? options_.password(options_.a) : std::string();
    const std::string passwordB = options_.password ? options_.password(options_.b) : std::string();
    Status compared = Status::Ok();
    StateDiffResult diff;
    std::optional<TServerSettings> settingsA;
    RunAside(*this, [&] {
        fleet::ServerSession a(options_.a, options_.programDir);
        fleet::ServerSession b(options_.b, options_.programDir);
        // If A cannot be reached, B is never opened, and the message names A alone.
        if (a.Open(passwordA, options_.deadlineMs) != fleet::Reach::Reached) {
            compared = Status::Failure(options_.a.name + ": " + a.Why());
            return;
        }
        if (b.Open(passwordB, options_.deadlineMs) != fleet::Reach::Reached) {
            compared = Status::Failure(options_.b.name + ": " + b.Why());
            return;
        }
        compared = fleet::DiffServers(a, b, fleet::DiffScope::All, diff);
        // A's settings come from the same session the diff read, so a later copy sends the value
        // that was compared.
        if (compared)
            settingsA = a.Copy().Settings();
    });
    if (!compared) {
        status_->setText(Text(compared.message()));
        return;
    }
    diff_ = std::move(diff);
    settingsA_ = std::move(settingsA);
    ShowResult();
}

// Rebuilds every row from diff_, in diff_'s order. setRowCount drops or adds rows to match the
// number of changes.
void TServersCompareForm::ShowResult() {
    grid_->clearSelection();
    grid_->setRowCount(static_cast<int>(diff_.changes.size()));
    for (int row = 0; row < static_cast<int>(diff_.changes.size()); ++row) {
        const FieldChange& change = diff_.changes[static_cast<std::size_t>(row)];
        // A Changed row shows before under A and after under B. Added and Removed rows show
        // present or absent. A Renamed row shows the new name under B and leaves A empty.
        const bool field = change.kind == FieldChange::Kind::Changed;
        const QString cells[ColumnCount] = {
            Text(change.object), Text(change.field),
            field ? Text(change.before) : Presence(change.kind, false),
            field                                       ? Text(change.after)
            : change.kind == FieldChange::Kind::Renamed ? Text(change.after)
                                                        : Presence(change.kind, true)};
        // The row of a settings field carries the field's name for the copy.
        const bool copyable = field && change.object == SettingsObjectName() &&
                              FindSettingsField(change.field) != nullptr;
        // Every cell of the row carries the field name, so whichever item selectedItems lists
        // first has it.
        for (int column = 0; column < ColumnCount; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setData(Qt::UserRole, copyable ? Text(change.field) : QString());
            grid_->setItem(row, column, item);
        }
    }
    grid_->resizeColumnsToContents();
    QString texts;
    // Each file's unified text goes through Latin1ToUtf8 and is appended with no separator between
    // files.
    for (const FileTextDiff& file : diff_.files)
        texts += Text(Latin1ToUtf8(file.unified));
    texts_->setPlainText(texts);
    // The count adds field changes and file diffs. For example, 3 changes and 1 file give "4
    // difference(s)".
    status_->setText(diff_.Empty()
                         ? tr("%1 and %2 hold the same configuration")
                               .arg(Text(options_.a.name), Text(options_.b.name))
                         : tr("%n difference(s)", nullptr,
                              static_cast<int>(diff_.changes.size() + diff_.files.size())));
}

// Any earlier copy rollout is replaced, and the preview reads B as it is at this moment. The early
// returns leave Apply off and the old rollout in place.
void TServersCompareForm::PreviewCopy() {
    apply_->setEnabled(false);
    const QList<QTableWidgetItem*> chosen = grid_->selectedItems();
    if (chosen.isEmpty() || !settingsA_)
        return;
    const std::string name = chosen.front()->data(Qt::UserRole).toString().toStdString();
    const SettingsField* field = FindSettingsField(name);
    if (!field)
        return;
    // A's value as its record holds it, not as the grid shows it.
    std::vector<fleet::SettingsAssignment> assignments = {
        {field, SettingsValueText(*settingsA_, *field)}};
    copyRollout_ = std::make_unique<fleet::SettingsRollout>(
        std::move(assignments), options_.programDir, options_.deadlineMs);
    // B's password is read once on the window's thread. The preview's callback then returns that
    // same string.
    const std::string password = options_.password ? options_.password(options_.b) : std::string();
    RunAside(*this, [this, &password] {
        copyRollout_->Preview({options_.b},
                              [&password](const fleet::ServerEntry&) { return password; });
    });
    bool any = false;
    QString text = PlansText(copyRollout_->Plans(), true, &any);
    text += tr("nothing was changed yet");
    result_->setPlainText(text);
    // Apply is enabled only when B's plan would change. A value that B already holds leaves it
    // off.
    apply_->setEnabled(any);
}

// The plans' text is taken before the rollout is dropped, because the plans belong to it. Compare
// then refreshes the grid, so it shows B with the copied value.
void TServersCompareForm::ApplyCopy() {
    if (!copyRollout_)
        return;
    apply_->setEnabled(false);
    RunAside(*this, [this] { copyRollout_->Apply(); });
    const QString text = PlansText(copyRollout_->Plans(), false).trimmed();
    // With no rollout left, another Apply click returns at once until a new preview is made.
    copyRollout_.reset();
    Compare();
    result_->setPlainText(text);
}

} // namespace kestrova
