/*
 * A separate top-level help window built on a QTextBrowser, keeping its own back and forward
 * history. It shows local HTML pages, other files as text, directory listings, and notes for
 * missing or non-local targets. Open and Step both move through history_ and at_, then call Show,
 * which chooses the rendering by the kind of target. Link clicks are caught by LinkClicked,
 * resolved against the shown file in shown_, and passed to Open.
 */
#include "console/main/HelpViewer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QShortcut>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrova {

namespace {

bool IsPage(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The suffix comparison ignores case, so "Index.HTM" counts as a page.
    return suffix == QStringLiteral("html") || suffix == QStringLiteral("htm");
}

} // namespace

HelpViewer::HelpViewer(QUrl contents, QWidget* parent)
    : QWidget(parent, Qt::Window), contents_(std::move(contents)) {
    setObjectName(QStringLiteral("HelpViewer"));
    setWindowTitle(tr("Help"));
    setAccessibleName(tr("Help viewer"));
    // Every button uses its tooltip as its accessible name.
    const auto button = [this](const QString& name, const QString& text, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        return b;
    };
    back_ = button(QStringLiteral("HelpBackButton"), tr("&Back"), tr("Back (Alt+Left)"));
    forward_ =
        button(QStringLiteral("HelpForwardButton"), tr("&Forward"), tr("Forward (Alt+Right)"));
    QToolButton* home =
        button(QStringLiteral("HelpContentsButton"), tr("&Contents"), tr("The manual's contents"));
    where_ = new QLabel(this);
    where_->setObjectName(QStringLiteral("HelpWhereLabel"));
    where_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain-text format keeps the shown path from being read as markup.
    where_->setTextFormat(Qt::PlainText);
    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("HelpBrowser"));
    browser_->setAccessibleName(tr("Help text"));
    // Links are followed here, so a directory, a text file and a missing
    // launcher are handled the same way as a page.
    browser_->setOpenLinks(false);
    connect(browser_, &QTextBrowser::anchorClicked, this, &HelpViewer::LinkClicked);
    connect(back_, &QToolButton::clicked, this, [this] { Step(-1); });
    connect(forward_, &QToolButton::clicked, this, [this] { Step(1); });
    connect(home, &QToolButton::clicked, this, [this] { Open(contents_); });
    const auto key = [this](QKeySequence::StandardKey which, auto action) {
        auto* shortcut = new QShortcut(QKeySequence(which), this);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    key(QKeySequence::Back, [this] { Step(-1); });
    key(QKeySequence::Forward, [this] { Step(1); });
    key(QKeySequence::Close, [this] { close(); });

    auto* bar = new QHBoxLayout;
    bar->addWidget(back_);
    bar->addWidget(forward_);
    bar->addWidget(home);
    bar->addWidget(where_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addLayout(bar);
    layout->addWidget(browser_, 1);
    resize(760, 620);
}

void HelpViewer::Open(const QUrl& url) {
    // Going somewhere new drops the pages ahead of the one shown.
    if (!history_.empty())
        history_.resize(at_ + 1);
    history_.push_back(url);
    at_ = history_.size() - 1;
    Show(url);
    show();
    raise();
    activateWindow();
}

void HelpViewer::Step(int by) {
    // The arithmetic is signed so that Back at index 0 gives -1 instead of wrapping the size_t. An
    // out-of-range step changes nothing.
    const auto target = static_cast<long long>(at_) + by;
    if (target < 0 || target >= static_cast<long long>(history_.size()))
        return;
    at_ = static_cast<std::size_t>(target);
    Show(history_[at_]);
}

void HelpViewer::Show(const QUrl& url) {
    shown_ = url;
    // The button states are refreshed on every Show from the new at_.
    back_->setEnabled(at_ > 0);
    forward_->setEnabled(at_ + 1 < history_.size());
    // Non-local addresses are never opened. ShowNote puts the address in the label and the page
    // for copying.
    if (!url.isLocalFile()) {
        ShowNote(tr("This address opens in a web browser"),
                 tr("No program to open web addresses was found on this machine. Copy the "
                    "address into a browser on a machine that has one:"),
                 url.toString());
        return;
    }
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    where_->setText(QDir::toNativeSeparators(path));
    setWindowTitle(tr("Help - %1").arg(info.fileName()));
    // The order matters: a directory, then a missing path, then an HTML page by suffix, and
    // anything else is read as text.
    if (info.isDir()) {
        ShowDirectory(path);
    } else if (!info.isFile()) {
        ShowNote(tr("Not found"), tr("There is no file or directory %1.")
                                      .arg(QDir::toNativeSeparators(path).toHtmlEscaped()));
    } else if (IsPage(path)) {
        // The search path is the page's own directory, so relative images and links in it resolve.
        browser_->setSearchPaths({info.absolutePath()});
        browser_->setSource(url, QTextDocument::HtmlResource);
        if (!url.fragment().isEmpty())
            browser_->scrollToAnchor(url.fragment());
    } else {
        ShowText(path);
    }
}

void HelpViewer::ShowDirectory(const QString& path) {
    const QDir dir(path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                          QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    QString html =
        QStringLiteral("<h1>%1</h1>").arg(QDir::toNativeSeparators(path).toHtmlEscaped());
    if (entries.isEmpty()) {
        html += tr("<p>The directory is empty.</p>");
    } else {
        html += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"3\">");
        const QLocale locale;
        for (const QFileInfo& entry : entries) {
            // A link that leaves the directory is listed, not followed.
            const bool link = entry.isSymLink();
            const QString name = entry.fileName().toHtmlEscaped() +
                                 (entry.isDir() ? QStringLiteral("/") : QString());
            const QString shown = link ? name + tr(" (a link, not followed)")
                                       : QStringLiteral("<a href=\"%1\">%2</a>")
                                             .arg(QUrl::fromLocalFile(entry.absoluteFilePath())
                                                      .toString(QUrl::FullyEncoded),
                                                  name);
            html +=
                QStringLiteral("<tr><td>%1</td><td align=\"right\">%2</td><td>%3</td></tr>")
                    .arg(shown, entry.isDir() ? QString() : locale.formattedDataSize(entry.size()),
                         locale.toString(entry.lastModified(), QLocale::ShortFormat));
        }
        html += QStringLiteral("</table>");
    }
    browser_->setHtml(html);
}

void HelpViewer::ShowText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowNote(
            tr("Cannot be read"),
            tr("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()).toHtmlEscaped());
        return;
    }
    QString note;
    // Only the last TextLimit bytes of a larger file are read. A file of TextLimit plus 10 bytes
    // seeks to offset 10, and a note above the text gives both sizes.
    if (file.size() > TextLimit) {
        (void)file.seek(file.size() - TextLimit);
        note = tr("[The last %1 of %2 are shown.]\n\n")
                   .arg(QLocale().formattedDataSize(TextLimit),
                        QLocale().formattedDataSize(file.size()));
    }
    const QByteArray bytes = file.read(TextLimit);
    // The suite writes its texts and logs in Latin-1; UTF-8 reads as such
    // when it is valid.
    QString text = QString::fromUtf8(bytes);
    // A replacement character from the UTF-8 decode makes the bytes be read again as Latin-1.
    if (text.contains(QChar::ReplacementCharacter))
        text = QString::fromLatin1(bytes);
    browser_->setPlainText(note + text);
}

void HelpViewer::ShowNote(const QString& heading, const QString& text, const QString& address) {
    where_->setText(address);
    // The heading is escaped here but the text is not. Callers escape their own text, as Show does
    // for the path and ShowText does for the whole message.
    QString html = QStringLiteral("<h1>%1</h1><p>%2</p>").arg(heading.toHtmlEscaped(), text);
    if (!address.isEmpty())
        html += QStringLiteral("<p><tt>%1</tt></p>").arg(address.toHtmlEscaped());
    browser_->setHtml(html);
}

void HelpViewer::LinkClicked(const QUrl& url) {
    // A link within the page shown only moves to its anchor.
    if (url.isRelative() && url.path().isEmpty() && !url.fragment().isEmpty()) {
        browser_->scrollToAnchor(url.fragment());
        return;
    }
    QUrl target = url;
    // A relative link is resolved against the shown file's directory. With "/h/a.html" shown,
    // "b.html#x" becomes "/h/b.html#x". When the shown address is not local, the link is opened as
    // it came.
    if (url.isRelative() && shown_.isLocalFile())
        target =
            QUrl::fromLocalFile(QFileInfo(shown_.toLocalFile()).absolutePath() + QLatin1Char('/'))
                .resolved(url);
    Open(target);
}

} // namespace kestrova
