/*
 * Builds the User Statistics dialog with From, To and Filter fields. It asks the current
 * MonitorSource for the statistics text covering them, then writes that text to a file or shows it
 * in a read-only window. When set, the context's hooks for choosing a file, showing text and
 * reading the clock take the place of the file dialog, the built-in viewer and the system clock. A
 * failed export or write leaves its reason in lastError_.
 */
#include "console/monitor/TStatForm.h"

#include "monitor/services/ServiceCounters.h"
#include "monitor/stats/SessionRecord.h"
#include "support/FileSystem.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

namespace kestrova {

namespace {

// Formats as yyyy/mm/dd with zero padding; year 7, month 3, day 5 gives "0007/03/05". Sixteen
// bytes hold the ten characters of a four-digit year plus the terminator.
QString DateText(const monitor::DateTimeParts& p) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", p.year, p.month, p.day);
    return QString::fromLatin1(text);
}

QLineEdit* Edit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    // All three fields share this 255-character cap.
    edit->setMaxLength(255);
    return edit;
}

} // namespace

TStatForm::TStatForm(StatFormContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context)) {
    setObjectName(QStringLiteral("TStatForm"));
    setWindowTitle(tr("User Statistics"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    from_ = Edit(this, "FromEdit");
    to_ = Edit(this, "ToEdit");
    filter_ = Edit(this, "FilterEdit");
    filter_->setToolTip(tr("* for every domain, or domain names (with * and ?) and account "
                           "addresses separated by ;"));
    form->addRow(tr("&From (yyyy/mm/dd):"), from_);
    form->addRow(tr("&To (yyyy/mm/dd):"), to_);
    form->addRow(tr("Filter:"), filter_);
    layout->addLayout(form);
    auto* row = new QHBoxLayout;
    auto* save = new QPushButton(tr("&Save To File..."), this);
    save->setObjectName(QStringLiteral("SaveButton"));
    auto* view = new QPushButton(tr("&View Log File..."), this);
    view->setObjectName(QStringLiteral("ViewButton"));
    auto* close = new QPushButton(tr("&Close"), this);
    close->setObjectName(QStringLiteral("CloseButton"));
    row->addWidget(save);
    row->addWidget(view);
    row->addStretch();
    row->addWidget(close);
    layout->addLayout(row);
    connect(save, &QPushButton::clicked, this, [this] {
        // An empty name means the choice was cancelled, and nothing is written. A failed save is
        // shown here from lastError_, because SaveTo only records the reason.
        const QString file = context_.saveFileName
                                 ? context_.saveFileName(tr("Save User Statistics"))
                                 : QFileDialog::getSaveFileName(this, tr("Save User Statistics"));
        if (!file.isEmpty() && !SaveTo(file))
            QMessageBox::critical(this, tr("Error"), lastError_);
    });
    connect(view, &QPushButton::clicked, this, [this] { ViewLogFile(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // The filter starts at "*", which the tooltip gives as every domain.
    filter_->setText(QStringLiteral("*"));
    ResetDates();
}

void TStatForm::ResetDates() {
    const double now = context_.now ? context_.now() : monitor::DateTimeNow();
    monitor::DateTimeParts today = monitor::SplitDateTime(now);
    to_->setText(DateText(today));
    // Keeping year and month and setting day 1 gives the month's first day: today on the fifteenth
    // gives From the first and To the fifteenth.
    today.day = 1;
    from_->setText(DateText(today));
}

StoreResult<std::string> TStatForm::Export() {
    // The three texts go to the source as Latin-1 bytes, exactly as typed. Any check of the dates
    // is the source's, and a refusal comes back as the result's status.
    return context_.source().UserStatistics(from_->text().toLatin1().toStdString(),
                                            to_->text().toLatin1().toStdString(),
                                            filter_->text().toLatin1().toStdString());
}

bool TStatForm::SaveTo(const QString& hostFile) {
    auto text = Export();
    if (!text) {
        lastError_ = QString::fromLatin1(text.status().message().c_str());
        return false;
    }
    // The host path is passed as toStdString, that is, as UTF-8 bytes.
    if (!WriteFileReplacing(hostFile.toStdString(), *text)) {
        lastError_ = tr("Cannot write %1.").arg(hostFile);
        return false;
    }
    return true;
}

void TStatForm::ViewLogFile() {
    auto text = Export();
    if (!text) {
        lastError_ = QString::fromLatin1(text.status().message().c_str());
        QMessageBox::critical(this, tr("Error"), lastError_);
        return;
    }
    const QString caption = tr("User Statistics %1 - %2").arg(from_->text(), to_->text());
    // The exported bytes are read as Latin-1, one character per byte.
    const QString body = QString::fromLatin1(text->data(), static_cast<qsizetype>(text->size()));
    if (context_.viewText) {
        context_.viewText(caption, body);
        return;
    }
    // The viewer is modeless and deleted on close. Each View opens a new window, and this dialog
    // stays usable meanwhile.
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("StatisticsView"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(caption);
    auto* layout = new QVBoxLayout(dialog);
    auto* editor = new QPlainTextEdit(body, dialog);
    editor->setReadOnly(true);
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(editor);
    dialog->resize(760, 420);
    dialog->show();
}

} // namespace kestrova
