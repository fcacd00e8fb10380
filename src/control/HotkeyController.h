#pragma once

#include <functional>
#include <memory>
#include <string>

#include "control/GlobalShortcuts.h"
#include "core/Observable.h"
#include "core/RunLoop.h"
#include "core/Settings.h"

namespace orvanta::control {

class CreateRecordingController;

// What the status text says while the keys work.
inline constexpr const char* kHotkeysWorking =
    "Ctrl+Alt+R starts and stops recording and Ctrl+Alt+P pauses and resumes it, also while another "
    "application is in front.";
inline constexpr const char* kHotkeysOff = "The global hot keys are turned off.";
// What the status text says where the desktop lets no program have keys of its own.
inline constexpr const char* kBindCommandsHint =
    "This desktop does not give programs global hot keys. To start and stop recording from any "
    "application, add keyboard shortcuts in the desktop's keyboard settings that run "
    "\"orvanta-recorder --toggle-recording\" and \"orvanta-recorder --toggle-pause\".";

// The recorder's system-wide keys: Ctrl+Alt+R starts and stops the recording, Ctrl+Alt+P pauses and
// resumes it (only while the pause button works). A press counts only while the recording view is
// shown and a recording can be made (the recording controller's processHotkeys). The same actions
// come from the command line of a second launch (`orvanta-recorder --toggle-recording`), which a
// desktop without a shortcut service lets the user bind to keys.
//
// The keys are held while the setting HOTKEYS_ENABLED is on (or absent) and given back when it is
// turned off; registerHotkeys is called at load (AppController::awakeFromNib), later changes of the
// setting are followed by themselves.
//
// Threads: main loop only.
class HotkeyController {
public:
    // What a hot key acts on; the recording controller's actions (see recorderActions).
    struct Actions {
        std::function<bool()> processHotkeys;
        std::function<bool()> isRecording;
        std::function<bool()> startStopEnabled;
        std::function<void()> startStopRecording;
        std::function<bool()> pauseEnabled;
        std::function<void()> pauseRecording;
    };
    static Actions recorderActions(CreateRecordingController& recorder);

    // `shortcuts`: the desktop's service (null where the desktop has none: then only the
    // command-line actions, and the status text says how to bind them to keys).
    HotkeyController(core::Settings& settings, core::RunLoop& loop, Actions actions,
                     std::unique_ptr<GlobalShortcuts> shortcuts);
    ~HotkeyController();
    HotkeyController(const HotkeyController&) = delete;
    HotkeyController& operator=(const HotkeyController&) = delete;

    void registerHotkeys();
    void unregisterHotkeys();
    bool isRegistered() const { return registered_; }

    // A key was pressed, or its command-line action arrived.
    void hotKeyPressed(Hotkey key);

    // For the preferences window: whether the keys work, and if not, why and what to do. Logged as
    // "Hot keys: <text>" at each change.
    const core::Property<std::string>& statusText() const { return statusText_; }

private:
    void updateStatus();

    core::Settings& settings_;
    Actions actions_;
    std::unique_ptr<GlobalShortcuts> shortcuts_;
    bool registered_ = false;
    core::Property<std::string> statusText_{kHotkeysOff};
    core::Subscription settingChanges_, problemChanges_;
};

}  // namespace orvanta::control
