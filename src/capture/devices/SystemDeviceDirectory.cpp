/*
 * Builds the machine's device lists from the V4L2 camera scan and the sound server's listing,
 * appending the test devices after the real ones, and opens devices by their unique ID. Both back
 * ends report changes by emitting the one signal that observeDevices connects callers to. Opening
 * looks the device up in a fresh listing, so a device that has gone away ends in a not-connected
 * error. systemDeviceDirectory hands out a single shared instance.
 */
#include "capture/devices/SystemDeviceDirectory.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "capture/devices/CameraInput.h"
#include "capture/devices/InputErrors.h"
#include "capture/devices/MicrophoneInput.h"
#include "capture/devices/TestDevices.h"
#include "core/Log.h"

namespace orvanta::capture {

namespace {

// Used for real V4L2 cameras only; the test camera passes its own limit.
constexpr auto kCameraOpenTimeLimit = std::chrono::seconds(5);

// Matches on uniqueID alone, so a device object from an earlier listing still matches its entry in
// a fresh one even when its other fields differ.
bool listed(const std::vector<CaptureDevicePtr>& devices, const CaptureDevice& device) {
    return std::any_of(devices.begin(), devices.end(),
                       [&](const CaptureDevicePtr& d) { return d->uniqueID == device.uniqueID; });
}

bool hasPrefix(const std::string& text, std::string_view prefix) { return text.starts_with(prefix); }

// A null `error` leaves the caller with nothing but the null result. The message shown names the
// device, and `reason` carries the detail.
void fail(core::Error* error, CaptureErrorCode code, const CaptureDevice& device, const std::string& reason) {
    if (error)
        *error = captureDeviceError(code, "The device “" + device.localizedDisplayName + "” is not available.",
                                    reason);
}

// Logs even when the caller passed no error to fill.
void notConnected(core::Error* error, const CaptureDevice& device) {
    core::logf("Device %s (%s) is not connected", device.localizedDisplayName.c_str(), device.uniqueID.c_str());
    fail(error, kCaptureDeviceNotConnected, device, device.uniqueID + " is no longer connected.");
}

}  // namespace

// Both lambdas emit the same signal, so one subscriber hears camera and sound changes alike.
SystemDeviceDirectory::SystemDeviceDirectory(Options options)
    : cameras_(options.sysfsRoot, options.devRoot),
      sound_([this] { changed_.emit(); }, options.soundTimeLimit),
      cameraMonitor_([this] { changed_.emit(); }, options.cameraEvents, options.devRoot) {}

SystemDeviceDirectory::~SystemDeviceDirectory() = default;

// Muxed gives an empty list with no test device. The test device is null while switched off, so
// nothing is appended then.
std::vector<CaptureDevicePtr> SystemDeviceDirectory::inputDevices(MediaType type) {
    std::vector<CaptureDevicePtr> devices;
    CaptureDevicePtr testDevice;
    switch (type) {
        case MediaType::Video:
            devices = cameras_.list();
            testDevice = test_devices::camera();
            break;
        case MediaType::Sound:
            devices = sound_.list().sources;
            testDevice = test_devices::toneMicrophone();
            break;
        case MediaType::Muxed:
            break;
    }
    if (testDevice) devices.push_back(std::move(testDevice));
    return devices;
}

// Falls back to the test device, which is itself null while switched off, so this can return null
// for Video and Sound too.
CaptureDevicePtr SystemDeviceDirectory::defaultInputDevice(MediaType type) {
    switch (type) {
        case MediaType::Video: {
            auto cameras = cameras_.list();
            return cameras.empty() ? test_devices::camera() : cameras.front();
        }
        case MediaType::Sound: {
            auto listing = sound_.list();
            if (listing.defaultSource) return listing.defaultSource;
            return test_devices::toneMicrophone();
        }
        case MediaType::Muxed:
            break;
    }
    return nullptr;
}

core::Subscription SystemDeviceDirectory::observeDevices(std::function<void()> changed) {
    return changed_.connect(std::move(changed));
}

std::unique_ptr<VideoInput> SystemDeviceDirectory::openVideoInput(const CaptureDevice& device,
                                                                  const CameraFormat& format, core::Error* error) {
    // With the test devices off, the test ID falls through to the not-connected error.
    if (device.uniqueID == test_devices::kCameraID && test_devices::enabled())
        return test_devices::openCamera(cameraOpener_, format, error);
    // IDs without this prefix, or no longer in the current listing, end in the not-connected
    // error.
    if (hasPrefix(device.uniqueID, "v4l2:")) {
        const auto cameras = cameras_.list();
        const auto it = std::find_if(cameras.begin(), cameras.end(),
                                     [&](const CaptureDevicePtr& d) { return d->uniqueID == device.uniqueID; });
        // The node of a camera can change when it is plugged in again; open the one listed now.
        if (it != cameras.end())
            return cameraOpener_.open("video4linux2", (*it)->address, format, false, kCameraOpenTimeLimit, error);
    }
    notConnected(error, device);
    return nullptr;
}

std::unique_ptr<AudioInput> SystemDeviceDirectory::openAudioInput(const CaptureDevice& device, core::Error* error) {
    // Same gate as the test camera: off means not connected.
    if (device.uniqueID == test_devices::kToneID && test_devices::enabled()) return test_devices::openToneMicrophone();
    // The fresh listing only confirms the source is still there; the address opened is the one on
    // the device passed in.
    if (hasPrefix(device.uniqueID, "pulse:") && listed(sound_.list().sources, device))
        return openPulseInput(device.address, error);
    notConnected(error, device);
    return nullptr;
}

// The function-local static is built once, on the first call, even with concurrent callers; each
// call returns a copy of the same pointer.
std::shared_ptr<DeviceDirectory> systemDeviceDirectory() {
    // One directory per process: it holds the connection to the sound server and the camera
    // monitor's thread.
    static const std::shared_ptr<DeviceDirectory> directory = std::make_shared<SystemDeviceDirectory>();
    return directory;
}

}  // namespace orvanta::capture
