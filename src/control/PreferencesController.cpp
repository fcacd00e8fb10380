/*
 * Keeps the preferences window's edits in a SettingsEditor over the settings and writes them only
 * on Save. The two compression choosers are built on the same editor, so their selections join the
 * batch that savePreferences writes in one save. revertPreferences and showPreferences discard the
 * batch and reload the folder text and choices from the stored settings. The getters and setters
 * go through the editor, clamping frame rates on the way in and defaulting them on the way out.
 * Hot-key registration is reconciled through optional hooks after a save.
 */
#include "control/PreferencesController.h"

#include <algorithm>

#include "core/Log.h"
#include "core/SettingsKeys.h"

namespace orvanta::control {

// Member order matters here: editor_ is declared before video_ and audio_, so it is already built
// when they are handed it.
PreferencesController::PreferencesController(core::Settings& settings, core::AppUserInterface& ui)
    : settings_(settings), ui_(ui), editor_(settings), video_(editor_), audio_(editor_) {}

void PreferencesController::logChoosers(const char* method) const {
    // A chooser with no option selected logs as "(none)".
    auto description = [](const capture::CompressionOptionController& chooser) {
        auto option = chooser.compressionOption();
        return option ? option->localizedDisplayName : std::string("(none)");
    };
    core::logf("%s Video:%s %s Audio:%s %s", method, video_.mediaType().c_str(), description(video_).c_str(),
               audio_.mediaType().c_str(), description(audio_).c_str());
}

void PreferencesController::awakeFromNib() {
    // Taken once here; later showPreferences and Save calls do not update originalRecordFolder_.
    // An absent folder gives an empty string.
    originalRecordFolder_ = settings_.stringForKey(core::kRecordingFolder).value_or("");
    recordingFolderTextbox_ = originalRecordFolder_;
    video_.setMediaType(capture::kMediaTypeVideo);
    audio_.setMediaType(capture::kMediaTypeSound);
    logChoosers("-[PreferencesController awakeFromNib]");
}

bool PreferencesController::showPreferences() {
    // Each hook may be unset, and an unset isRecording counts as not recording.
    if (hooks_.isRecording && hooks_.isRecording()) {
        core::logf("There is a recording going on, therefore we can't change preferences");
        ui_.runModalAlert(core::Alert{core::Alert::Style::Warning, "Cannot Change Preferences",
                                      "There is a recording in progress, therefore you cannot change preferences.",
                                      {"OK"}});
        return false;
    }
    logChoosers("-[PreferencesController showPreferences:]");
    // Whatever a window closed otherwise left behind is not this session's.
    editor_.discard();
    // The text box and the choosers are reloaded from the stored settings, not from the editor, so
    // edits left from an earlier unsaved session do not show.
    recordingFolderTextbox_ = settings_.stringForKey(core::kRecordingFolder).value_or("");
    video_.resetSelectedIdentifier();
    audio_.resetSelectedIdentifier();
    open_ = true;
    return true;
}

void PreferencesController::savePreferences() {
    // One write with everything the window changed.
    video_.saveSelectedIdentifier();
    audio_.saveSelectedIdentifier();
    editor_.setString(core::kRecordingFolder, recordingFolderTextbox_);
    editor_.save();
    open_ = false;
    core::logf("%s folder: %s", "-[PreferencesController savePreferences:]", recordingFolderTextbox_.c_str());

    // Read after the save, so wanted is the value just written. Nothing happens when registration
    // already matches, and an unset hook makes its side a no-op.
    const bool registered = hooks_.isRegistered && hooks_.isRegistered();
    const bool wanted = settings_.boolForKey(core::kHotkeysEnabled);
    if (registered && !wanted) {
        if (hooks_.unregisterHotkeys) hooks_.unregisterHotkeys();
    } else if (!registered && wanted) {
        if (hooks_.registerHotkeys) hooks_.registerHotkeys();
    }
}

// Ends the session as Save does but drops the batch, so the folder text and choosers show the
// stored values again.
void PreferencesController::revertPreferences() {
    editor_.discard();
    recordingFolderTextbox_ = settings_.stringForKey(core::kRecordingFolder).value_or("");
    video_.resetSelectedIdentifier();
    audio_.resetSelectedIdentifier();
    open_ = false;
}

bool PreferencesController::autoUpload() const { return editor_.boolForKey(core::kAutoUpload); }
void PreferencesController::setAutoUpload(bool on) { editor_.setBool(core::kAutoUpload, on); }

bool PreferencesController::hotkeysEnabled() const {
    // Absent counts as on, as at launch.
    return !editor_.contains(core::kHotkeysEnabled) || editor_.boolForKey(core::kHotkeysEnabled);
}
void PreferencesController::setHotkeysEnabled(bool on) { editor_.setBool(core::kHotkeysEnabled, on); }

int64_t PreferencesController::screenCaptureFrameRate() const {
    const int64_t rate = editor_.integerForKey(core::kScreenCaptureFrameRate);
    // A stored rate of zero or below falls back to the default, so the window never shows 0.
    return rate > 0 ? rate : core::kDefaultScreenCaptureFrameRate;
}
void PreferencesController::setScreenCaptureFrameRate(int64_t rate) {
    // Example: 45 is stored as 30, and 0 as 1.
    editor_.setInteger(core::kScreenCaptureFrameRate, std::clamp(rate, kMinimumFrameRate, kMaximumScreenFrameRate));
}

// A stored rate of zero or below reads as the default video rate.
int64_t PreferencesController::videoFrameRate() const {
    const int64_t rate = editor_.integerForKey(core::kVideoFrameRate);
    return rate > 0 ? rate : static_cast<int64_t>(core::kDefaultVideoFrameRate);
}
// Example: a request for 120 is clamped to 60 and stored as 60.0.
void PreferencesController::setVideoFrameRate(int64_t rate) {
    // Stored as a double, as the camera recorder reads it.
    editor_.setDouble(core::kVideoFrameRate,
                      static_cast<double>(std::clamp(rate, kMinimumFrameRate, kMaximumVideoFrameRate)));
}

}  // namespace orvanta::control
