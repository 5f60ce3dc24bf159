// The baseline of kestrova_console_start_bench: the smallest Qt Widgets
// program that shows one window, ended at the window's first paint.

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace {

class Window : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window window;
    window.resize(1024, 700);
    window.show();
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(3); });
    return QApplication::exec();
}
