#pragma once
// The Server-State panel of the Server Monitor section: per service an "on"
// and an "off" lamp, the state and protocol texts and a Start/Stop pair; the
// Statistics panel; the antivirus lamps; and the buttons that open the log
// and instant-messaging archive directories. The panel shows what the
// ServiceMonitor holds and hands the buttons' clicks to it.

#include "monitor/services/ServiceMonitor.h"

#include <QWidget>
#include <array>
#include <functional>

class QButtonGroup;
class QLabel;
class QPushButton;
class QToolButton;

namespace kestrova {

// The lamp pictures: 16 lit green, 17 lit red, 18 dark.
QPixmap LampPicture(int picture, qreal devicePixelRatio = 1.0);

class ServerStatePanel final : public QWidget {
    Q_OBJECT
public:
    explicit ServerStatePanel(monitor::ServiceMonitor& monitor, QWidget* parent = nullptr);

    // After a refresh of the monitor: the four services (and the buttons
    // that work on local directories only) and the antivirus display.
    void ShowStates();
    void ShowServiceState(int index, bool running);
    void ShowAntivirusState();
    void ShowTrafficCounters();
    // The running time alone (every tick).
    void ShowRunningTime();

    // What the buttons do beyond the monitor: refresh after a start or stop
    // (the window waits one timer interval first), open a directory.
    void SetRefresh(std::function<void()> refresh) { refresh_ = std::move(refresh); }
    void SetOpenLogDirectory(std::function<void()> open) { openLogs_ = std::move(open); }
    void SetOpenIMArchive(std::function<void()> open) { openArchive_ = std::move(open); }

    // The Start/Stop buttons' shared handler; the tag chooses the service and
    // the action.
    void SMTPStopButtonClick(int tag);

private:
    struct Row {
        QLabel* onLed = nullptr;
        QLabel* offLed = nullptr;
        int onPicture = 0;
        int offPicture = 0;
        QLabel* state = nullptr;
        QLabel* protocols = nullptr;
        QToolButton* start = nullptr;
        QToolButton* stop = nullptr;
    };
    void SetLamp(QLabel* lamp, int& shown, int picture);

    monitor::ServiceMonitor& monitor_;
    std::array<Row, monitor::kServiceCount> rows_{};
    QLabel* avOn_ = nullptr;
    QLabel* avOff_ = nullptr;
    int avOnPicture_ = 0;
    int avOffPicture_ = 0;
    QLabel* avState_ = nullptr;
    QPushButton* openLogDir_ = nullptr;
    // Why the last Start or Stop did nothing; hidden while there is none.
    QLabel* controlMessage_ = nullptr;
    QPushButton* openArchiveButton_ = nullptr;
    std::array<QLabel*, 12> statistics_{};
    std::function<void()> refresh_;
    std::function<void()> openLogs_;
    std::function<void()> openArchive_;
};

} // namespace kestrova
