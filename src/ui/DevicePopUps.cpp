/*
 * Keeps two combo boxes in step with the recorder's camera and microphone lists. Each Choice pairs
 * a combo box with a vector of the device behind each item, index for index, with null at 0 for
 * "None". showDevices rebuilds both together, and an activated index is mapped back through that
 * vector to the recorder's setter. Bindings on each list key and selection key rebuild the
 * matching pop-up on the loop.
 */
#include "ui/DevicePopUps.h"

#include <QComboBox>
#include <QFormLayout>
#include <QSignalBlocker>

#include "capture/camera/VideoRecorder.h"
#include "ui/Bindings.h"

namespace orvanta::ui {

DevicePopUps::DevicePopUps(capture::VideoRecorder& recorder, core::RunLoop& loop, QWidget* parent)
    : QWidget(parent),
      recorder_(recorder),
      camera_(new QComboBox(this)),
      microphone_(new QComboBox(this)),
      form_(new QFormLayout(this)) {
    camera_->setObjectName("cameraPopUp");
    microphone_->setObjectName("microphonePopUp");
    // A width of their own, not their devices': the recording view keeps its size as devices come and go.
    for (QComboBox* popUp : {camera_, microphone_}) {
        popUp->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // Twenty characters wide, whatever the device names.
        popUp->setMinimumContentsLength(20);
    }
    form_->setContentsMargins(0, 0, 0, 0);
    form_->addRow(tr("Camera:"), camera_);
    form_->addRow(tr("Microphone:"), microphone_);
    cameras_.popUp = camera_;
    microphones_.popUp = microphone_;

    connect(camera_, &QComboBox::activated, this, [this](int index) {
        // The bounds check keeps the index inside devices; picking "None" (index 0) hands the
        // recorder a null device.
        if (index >= 0 && index < static_cast<int>(cameras_.devices.size()))
            recorder_.setSelectedVideoDevice(cameras_.devices[static_cast<std::size_t>(index)]);
    });
    connect(microphone_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(microphones_.devices.size()))
            recorder_.setSelectedAudioDevice(microphones_.devices[static_cast<std::size_t>(index)]);
    });
    for (const char* key : {"videoDevices", "selectedVideoDevice"})
        subscriptions_.push_back(bindKey(recorder_, key, loop, [this] { showCameras(); }));
    for (const char* key : {"audioDevices", "selectedAudioDevice"})
        subscriptions_.push_back(bindKey(recorder_, key, loop, [this] { showMicrophones(); }));
}

void DevicePopUps::addRow(const QString& label, QWidget* field) { form_->addRow(label, field); }

void DevicePopUps::showCameras() { showDevices(cameras_, recorder_.videoDevices(), recorder_.selectedVideoDevice()); }

void DevicePopUps::showMicrophones() {
    showDevices(microphones_, recorder_.audioDevices(), recorder_.selectedAudioDevice());
}

void DevicePopUps::showDevices(Choice& choice, const std::vector<capture::CaptureDevicePtr>& devices,
                               const capture::CaptureDevicePtr& selected) {
    // The combo box's signals stay blocked for the whole rebuild and are released when quiet goes
    // out of scope.
    QSignalBlocker quiet(choice.popUp);
    choice.popUp->clear();
    choice.devices.clear();
    choice.popUp->addItem(tr("None"));
    choice.devices.push_back(nullptr);
    int current = 0;
    for (const auto& device : devices) {
        // Null devices get no item, so items and entries in devices stay aligned.
        if (!device) continue;
        // Devices are matched by uniqueID rather than by pointer. current is the size before the
        // push, that is, the index of the item about to be added: when the first device matches,
        // size is 1, so item 1 is selected. With no match, "None" stays current.
        if (selected && device->uniqueID == selected->uniqueID) current = static_cast<int>(choice.devices.size());
        choice.popUp->addItem(qt(device->localizedDisplayName));
        choice.devices.push_back(device);
    }
    choice.popUp->setCurrentIndex(current);
}

}  // namespace orvanta::ui
