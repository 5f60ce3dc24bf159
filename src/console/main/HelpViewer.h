#pragma once
// The console's own viewer for what a desktop would open in another program
// when this machine has no launcher for it: the manual's pages, the readme
// and the release notes, a directory of logs (a list of its files, each
// opening as text), and a web address it cannot show (it says so and gives
// the address to copy). One window, with Back, Forward and Contents.

#include <QString>
#include <QUrl>
#include <QWidget>
#include <vector>

class QLabel;
class QTextBrowser;
class QToolButton;

namespace kestrova {

class HelpViewer final : public QWidget {
    Q_OBJECT
public:
    // The largest part of a text file shown: its end, where a log's newest
    // lines are.
    static constexpr qint64 TextLimit = 2 * 1024 * 1024;

    // `contents`: the manual's first page (Contents goes there).
    HelpViewer(QUrl contents, QWidget* parent = nullptr);

    // Shows `url` and brings the window to the front.
    void Open(const QUrl& url);

    QTextBrowser* Browser() const { return browser_; }
    // What is shown: the page, text file or directory, or the web address.
    QUrl Shown() const { return shown_; }

private:
    void Show(const QUrl& url);
    void Step(int by);
    void ShowDirectory(const QString& path);
    void ShowText(const QString& path);
    void ShowNote(const QString& heading, const QString& text, const QString& address = {});
    void LinkClicked(const QUrl& url);

    QUrl contents_;
    QUrl shown_;
    std::vector<QUrl> history_;
    std::size_t at_ = 0; // the entry of history_ shown
    QTextBrowser* browser_ = nullptr;
    QLabel* where_ = nullptr;
    QToolButton* back_ = nullptr;
    QToolButton* forward_ = nullptr;
};

} // namespace kestrova
