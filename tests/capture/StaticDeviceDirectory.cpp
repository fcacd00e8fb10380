/*
 * Serves a fixed, test-controlled list of cameras and microphones through the DeviceDirectory
 * interface. Each device's address picks how opening it behaves. "busy" fails with a device-in-use
 * error. "short" gives a camera stream that ends after one second. "slow" blocks the opening
 * thread for two seconds before opening. Tests call setDevices to set the lists quietly, or
 * changeDevices to replace them and notify every observer registered through observeDevices.
 */
#include "capture/StaticDeviceDirectory.h"

#include <thread>

#include "capture/devices/CameraInput.h"
#include "capture/devices/MicrophoneInput.h"

namespace orvanta::test {

using namespace capture;

// The identifier is built from the name alone, so two devices created with the same name get the
// same identifier.
CaptureDevicePtr StaticDeviceDirectory::camera(const std::string& name, const std::string& address) {
    return std::make_shared<const CaptureDevice>(CaptureDevice{"static:" + name, name, {MediaType::Video}, address});
}

CaptureDevicePtr StaticDeviceDirectory::microphone(const std::string& name, const std::string& address) {
    return std::make_shared<const CaptureDevice>(CaptureDevice{"static:" + name, name, {MediaType::Sound}, address});
}

// Replaces both lists under the mutex without notifying anyone, so it suits setup done before a
// recorder starts observing.
void StaticDeviceDirectory::setDevices(std::vector<CaptureDevicePtr> video, std::vector<CaptureDevicePtr> audio) {
    std::lock_guard lock(mutex_);
    video_ = std::move(video);
    audio_ = std::move(audio);
}

void StaticDeviceDirectory::changeDevices(std::vector<CaptureDevicePtr> video, std::vector<CaptureDevicePtr> audio) {
    // setDevices has released the lock by the time the signal fires, so an observer that calls
    // inputDevices from its callback does not block on the same mutex.
    setDevices(std::move(video), std::move(audio));
    changed_.emit();
}

// Returns a copy taken under the lock, so callers keep a stable snapshot even if changeDevices
// runs later; any media type other than video or sound gives an empty list.
std::vector<CaptureDevicePtr> StaticDeviceDirectory::inputDevices(MediaType type) {
    std::lock_guard lock(mutex_);
    if (type == MediaType::Video) return video_;
    if (type == MediaType::Sound) return audio_;
    return {};
}

CaptureDevicePtr StaticDeviceDirectory::defaultInputDevice(MediaType type) {
    // The first listed device counts as the default; an empty list gives nullptr.
    auto list = inputDevices(type);
    return list.empty() ? nullptr : list.front();
}

core::Subscription StaticDeviceDirectory::observeDevices(std::function<void()> changed) {
    return changed_.connect(std::move(changed));
}

std::unique_ptr<VideoInput> StaticDeviceDirectory::openVideoInput(const CaptureDevice& device,
                                                                  const CameraFormat& format, core::Error* error) {
    // The error pointer is written without a null check, so callers must pass one for a "busy"
    // device.
    if (device.address == "busy") {
        *error = core::Error(kCaptureErrorDomain, kCaptureDeviceInUse, "The camera is in use by another program.",
                             device.localizedDisplayName + " is busy.");
        return nullptr;
    }
    // For a 640 by 480 format this builds "testsrc2=size=640x480:rate=" followed by the format's
    // frame rate.
    std::string pattern = "testsrc2=size=" + std::to_string(format.width) + "x" + std::to_string(format.height) +
                          ":rate=" + std::to_string(format.frameRate);
    if (device.address == "short") pattern += ":duration=1";
    // The sleep runs on whatever thread called openVideoInput, which lets a test tell whether the
    // caller opens cameras off the main loop.
    if (device.address == "slow") std::this_thread::sleep_for(std::chrono::seconds(2));  // a camera slow to open
    return cameraOpener_.open("lavfi", pattern, format, true, std::chrono::seconds(5), error);
}

std::unique_ptr<AudioInput> StaticDeviceDirectory::openAudioInput(const CaptureDevice& device, core::Error* error) {
    if (device.address == "busy") {
        *error = core::Error(kCaptureErrorDomain, kCaptureDeviceInUse, "The microphone is in use.",
                             device.localizedDisplayName + " is busy.");
        return nullptr;
    }
    // Every microphone that is not "busy" opens as the same tone input, whatever its address.
    return openToneInput(440, 48000, 2);
}

}  // namespace orvanta::test
