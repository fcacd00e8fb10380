/*
 * Lists the cameras and microphones the recorder offers and the monitors of the X display, one
 * tab-separated line each, and marks the ones a recording would use now. It first runs the main
 * loop until the recorder has listed its devices, and exits with 130 if an interrupt comes first.
 * The monitor marked as selected is worked out here from the ScreenCaptureMonitor setting, while
 * the recorder itself marks the camera and the microphone.
 */
#include <cstdio>

#include "capture/camera/VideoRecorder.h"
#include "capture/screen/Monitors.h"
#include "cli/Commands.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"

namespace orvanta::cli {

int runDevices(CommandContext& context, const std::vector<std::string>& argv) {
    auto args = parseArguments(argv, {}, {});
    if (!args.error.empty()) return usageError("devices", args.error);
    if (!args.positional.empty()) return usageError("devices", "unexpected argument '" + args.positional[0] + "'");
    // The lists as the recorder sees them: checked by the device validator, with the devices a
    // recording would use now marked.
    auto& recorder = context.core().videoRecorder();
    // Device listing is asynchronous; any SIGINT or SIGTERM ends the wait, because count() then
    // rises above 0.
    context.runUntil([&] { return recorder.devicesAreListed() || context.interrupts().count() > 0; });
    if (!recorder.devicesAreListed()) return kExitInterrupted;
    auto print = [](const char* kind, const std::vector<capture::CaptureDevicePtr>& devices,
                    const capture::CaptureDevicePtr& selected) {
        for (const auto& device : devices)
            std::printf("%s\t%s%s\n", kind, device->localizedDisplayName.c_str(),
                        capture::sameDevice(device, selected) ? "\tselected" : "");
    };
    print("camera", recorder.videoDevices(), recorder.selectedVideoDevice());
    print("microphone", recorder.audioDevices(), recorder.selectedAudioDevice());
    // The monitors of the X display; the screen capture records the one selected.
    std::string error;
    const std::vector<capture::Monitor> monitors = capture::listMonitors("", &error);
    const std::string wanted = context.settings().stringForKey(core::kScreenCaptureMonitor).value_or("");
    const capture::Monitor* selected = nullptr;
    // The monitor named by the setting wins, else the primary one, else the first one; with no
    // monitors none is marked. If two monitors share the wanted name, the last of them wins.
    for (const auto& m : monitors)
        if (m.name == wanted) selected = &m;
    for (const auto& m : monitors)
        if (!selected && m.primary) selected = &m;
    if (!selected && !monitors.empty()) selected = &monitors.front();
    for (const auto& m : monitors)
        std::printf("screen\t%s\t%gx%g+%g+%g%s%s\n", m.name.c_str(), m.bounds.width, m.bounds.height, m.bounds.x,
                    m.bounds.y, m.primary ? "\tprimary" : "", &m == selected ? "\tselected" : "");
    // An empty listing still exits with 0.
    if (recorder.videoDevices().empty() && recorder.audioDevices().empty() && monitors.empty())
        std::printf("no devices\n");
    return kExitOk;
}

}  // namespace orvanta::cli
