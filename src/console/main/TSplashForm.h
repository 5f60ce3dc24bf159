#pragma once
// The splash window: borderless, on top, centred, 300 x 200, showing the
// splash picture while the main window is built.

#include <QPixmap>
#include <QWidget>

namespace kestrova {

class TSplashForm final : public QWidget {
    Q_OBJECT
public:
    explicit TSplashForm(QWidget* parent = nullptr);

    // The splash picture (also shown in the About window).
    static QPixmap Picture(qreal devicePixelRatio = 1.0);

    // Shows the window centred on the screen and paints it at once.
    void ShowNow();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture_;
};

} // namespace kestrova
