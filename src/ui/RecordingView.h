#pragma once

#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "core/Observable.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace orvanta::control {
class ApplicationCore;
}

namespace orvanta::ui {

// The view that sets up and runs a recording: the sources, the devices and the level, the folder
// and session, the start/stop and pause buttons and the running duration. Every control follows the
// recording controller's observable state and hands the user's actions to it.
class RecordingView : public QWidget {
public:
    explicit RecordingView(control::ApplicationCore& core, QWidget* parent = nullptr);

    // The tool tips of the two buttons for their titles.
    static QString startStopToolTip(const std::string& title);
    static QString pauseToolTip(const std::string& title);

private:
    void bind(control::ApplicationCore& core);

    QCheckBox* audioVideo_;
    QCheckBox* screen_;
    QCheckBox* presentations_;
    QProgressBar* level_;
    QLabel* message_;
    QLabel* duration_;
    QPushButton* pause_;
    QPushButton* startStop_;
    std::vector<core::Subscription> subscriptions_;
};

}  // namespace orvanta::ui
