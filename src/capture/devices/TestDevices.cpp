/*
 * Creates the records for the test camera and tone microphone and opens them. Each record is gated
 * by `enabled`, which reads the environment on every call.
 */
#include "capture/devices/TestDevices.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "capture/devices/CameraInput.h"
#include "capture/devices/MicrophoneInput.h"

namespace orvanta::capture::test_devices {

namespace {

// A new object on each call, so two calls give distinct objects with equal IDs.
CaptureDevicePtr makeDevice(const char* uniqueID, const char* name, MediaType type, std::string address) {
    auto device = std::make_shared<CaptureDevice>();
    device->uniqueID = uniqueID;
    device->localizedDisplayName = name;
    device->mediaTypes = {type};
    device->address = std::move(address);
    return device;
}

}  // namespace

// Only the exact string "1" switches them on; unset, "0", "true" or "1 " leave them off.
bool enabled() {
    const char* value = std::getenv(kEnvironmentVariable);
    return value && std::string_view(value) == "1";
}

CaptureDevicePtr camera() {
    return enabled() ? makeDevice(kCameraID, kCameraName, MediaType::Video, "testsrc2") : nullptr;
}

CaptureDevicePtr toneMicrophone() {
    return enabled() ? makeDevice(kToneID, kToneName, MediaType::Sound, "sine=440") : nullptr;
}

// The asked format becomes lavfi filter options; for example, a 640 by 480 format gives
// "size=640x480" in the pattern.
std::unique_ptr<VideoInput> openCamera(CameraOpener& opener, const CameraFormat& format, core::Error* error) {
    const std::string pattern = "testsrc2=size=" + std::to_string(format.width) + "x" +
                                std::to_string(format.height) + ":rate=" + std::to_string(format.frameRate);
    return opener.open("lavfi", pattern, format, true, std::chrono::seconds(5), error);
}

std::unique_ptr<AudioInput> openToneMicrophone() { return openToneInput(440, 48000, 2); }

}  // namespace orvanta::capture::test_devices
