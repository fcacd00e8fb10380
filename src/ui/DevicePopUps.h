#pragma once

#include <vector>

#include <QWidget>

#include "capture/devices/CaptureDevice.h"
#include "core/Observable.h"

class QComboBox;
class QFormLayout;

namespace orvanta::capture {
class VideoRecorder;
}

namespace orvanta::ui {

// The camera and microphone pop-ups: the recorder's device lists with "None" first, its selection
// shown, and the user's pick handed back to it. They follow the lists as devices come and go.
class DevicePopUps : public QWidget {
public:
    DevicePopUps(capture::VideoRecorder& recorder, core::RunLoop& loop, QWidget* parent = nullptr);

    QComboBox* cameraPopUp() const { return camera_; }
    QComboBox* microphonePopUp() const { return microphone_; }
    // One more labelled row below the two pop-ups (the level meter).
    void addRow(const QString& label, QWidget* field);

private:
    struct Choice {
        QComboBox* popUp = nullptr;
        std::vector<capture::CaptureDevicePtr> devices;  // one per item; null for "None"
    };
    void showDevices(Choice& choice, const std::vector<capture::CaptureDevicePtr>& devices,
                     const capture::CaptureDevicePtr& selected);
    void showCameras();
    void showMicrophones();

    capture::VideoRecorder& recorder_;
    QComboBox* camera_;
    QComboBox* microphone_;
    QFormLayout* form_;
    Choice cameras_, microphones_;
    std::vector<core::Subscription> subscriptions_;
};

}  // namespace orvanta::ui
