#pragma once
// The band above the sections: the icon and caption of the section shown and
// a line about what it holds.

#include <QFrame>

class QLabel;

namespace kestrova {

class TitlePanel final : public QFrame {
    Q_OBJECT
public:
    explicit TitlePanel(QWidget* parent = nullptr);

    void SetSection(const QPixmap& icon, const QString& caption, const QString& hint);
    // The caption shown (empty before the first section).
    QString Text() const;

private:
    QLabel* icon_ = nullptr;
    QLabel* caption_ = nullptr;
    QLabel* hint_ = nullptr;
};

} // namespace kestrova
