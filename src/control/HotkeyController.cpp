/*
 * Turns presses of the two global keys, and their command-line equivalents, into calls on the
 * recording controller. It also holds or releases the keys to follow the hotkeys setting. The
 * constructor watches both that setting and the shortcut service's problem. registerHotkeys and
 * unregisterHotkeys flip registered_, bind or unbind the service and recompute the status text.
 * That text is derived from registered_, whether there is a service, and the service's problem.
 */
#include "control/HotkeyController.h"

#include "control/CreateRecordingController.h"
#include "core/Log.h"
#include "core/SettingsKeys.h"

namespace orvanta::control {

// The lambdas fill Actions by position, in the order of its fields. They hold the recorder by
// reference, so the recorder must outlive every copy of these actions.
HotkeyController::Actions HotkeyController::recorderActions(CreateRecordingController& recorder) {
    return {
        [&recorder] { return recorder.processHotkeys(); },
        [&recorder] { return recorder.isRecording().get(); },
        [&recorder] { return recorder.startStopEnabled().get(); },
        [&recorder] { recorder.startStopRecording(); },
        [&recorder] { return recorder.pauseEnabled().get(); },
        [&recorder] { recorder.pauseRecording(); },
    };
}

HotkeyController::HotkeyController(core::Settings& settings, core::RunLoop& loop, Actions actions,
                                   std::unique_ptr<GlobalShortcuts> shortcuts)
    : settings_(settings), actions_(std::move(actions)), shortcuts_(std::move(shortcuts)) {
    settingChanges_ = settings_.observe(
        core::kHotkeysEnabled,
        [this](const std::string&) {
            // A setting that was never written counts as on. Only a change from the current state
            // binds or unbinds, so repeated notifications with the same value do nothing.
            const bool enabled = !settings_.contains(core::kHotkeysEnabled) || settings_.boolForKey(core::kHotkeysEnabled);
            if (enabled && !registered_)
                registerHotkeys();
            else if (!enabled && registered_)
                unregisterHotkeys();
        },
        loop);
    if (shortcuts_) problemChanges_ = shortcuts_->problem().observe([this](const std::string&) { updateStatus(); });
}

HotkeyController::~HotkeyController() {
    // The observers go first, so no setting or problem change calls back into a half-destroyed
    // object. The keys are given back only if they were taken.
    settingChanges_.reset();
    problemChanges_.reset();
    if (registered_ && shortcuts_) shortcuts_->unbind();
}

void HotkeyController::registerHotkeys() {
    core::logf("%s registering hotkeys", ORV_FUNC);
    // This is set even without a service, so the status then explains how to bind the command-line
    // actions instead of saying the keys are off.
    registered_ = true;
    if (shortcuts_) shortcuts_->bind([this](Hotkey key) { hotKeyPressed(key); });
    updateStatus();
}

void HotkeyController::unregisterHotkeys() {
    core::logf("%s unregistering hotkeys", ORV_FUNC);
    registered_ = false;
    if (shortcuts_) shortcuts_->unbind();
    updateStatus();
}

void HotkeyController::hotKeyPressed(Hotkey key) {
    core::logf("%s %d", ORV_FUNC, static_cast<int>(key));
    // Only where the recording view could start (or is running) a recording.
    if (!actions_.processHotkeys || !actions_.processHotkeys()) return;
    switch (key) {
        case Hotkey::StartStop:
            // A recording that is still starting or already stopping is left to finish that.
            if (actions_.isRecording() && !actions_.startStopEnabled()) return;
            actions_.startStopRecording();
            return;
        case Hotkey::Pause:
            if (actions_.pauseEnabled()) actions_.pauseRecording();
            return;
    }
}

void HotkeyController::updateStatus() {
    std::string text;
    if (!registered_)
        text = kHotkeysOff;
    else if (!shortcuts_)
        text = kBindCommandsHint;
    else if (auto problem = shortcuts_->problem().get(); !problem.empty())
        text = problem;
    else
        text = kHotkeysWorking;
    // Unchanged text is neither set nor logged, so the log gets one line per actual change of
    // status.
    if (text == statusText_.get()) return;
    core::logf("Hot keys: %s", text.c_str());
    statusText_.set(text);
}

}  // namespace orvanta::control
