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
class QStackedWidget;

namespace orvanta::control {
class ApplicationCore;
}

namespace orvanta::ui {

class CameraPreview;
class DevicePopUps;
class FolderSessionChooser;

// The view that sets up and runs a recording: the sources, the camera preview, the devices and the
// level, the folder and session (or, logged out, how to log in), the start/stop and pause buttons
// and the running duration. Every control follows the recording controller's observable state and
// hands the user's actions to it. The view's size follows its contents: the device box comes and
// goes with "Camera and microphone".
class RecordingView : public QWidget {
public:
    explicit RecordingView(control::ApplicationCore& core, QWidget* parent = nullptr);

    // The tool tips of the two buttons for their titles.
    static QString startStopToolTip(const std::string& title);
    static QString pauseToolTip(const std::string& title);

    CameraPreview* preview() const { return preview_; }
    FolderSessionChooser* chooser() const { return chooser_; }

private:
    void bind(control::ApplicationCore& core);

    QCheckBox* audioVideo_;
    QCheckBox* screen_;
    QCheckBox* presentations_;
    QWidget* deviceBox_;
    CameraPreview* preview_;
    DevicePopUps* devices_;
    QProgressBar* level_;
    QStackedWidget* destination_;
    FolderSessionChooser* chooser_;
    QWidget* loginPanel_;
    QLabel* message_;
    QLabel* duration_;
    QPushButton* cancel_;
    QPushButton* pause_;
    QPushButton* startStop_;
    std::vector<core::Subscription> subscriptions_;
};

}  // namespace orvanta::ui
