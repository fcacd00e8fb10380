#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "capture/CompressionOptionController.h"
#include "core/AppUserInterface.h"
#include "core/Settings.h"

namespace orvanta::control {

// The preferences window's logic: what it edits and the rules of Save and Cancel, without the
// window. While the window is open every change goes into a buffered editor (edits()); Save writes
// the whole batch to the settings at once, Cancel drops it, and both leave the settings as the
// rest of the program sees them: changed only by a Save.
//
// It edits AutoUpload, RecordingFolder (through its own text, recordingFolderTextbox), the camera and
// microphone compression choices, ScreenCaptureFrameRate, VideoFrameRate and HOTKEYS_ENABLED. The
// hot keys themselves belong to whoever registers them; Save asks them through the hooks to follow
// HOTKEYS_ENABLED.
//
// Main loop's thread.
class PreferencesController {
public:
    struct Hooks {
        // Whether a recording runs now: the preferences are not opened then.
        std::function<bool()> isRecording;
        // The global hot keys: whether they are registered, and registering or dropping them.
        std::function<bool()> isRegistered;
        std::function<void()> registerHotkeys;
        std::function<void()> unregisterHotkeys;
        // A line saying how the hot keys stand now (registered, taken by another program, not
        // available on this desktop…), shown under their check box; empty: nothing shown.
        std::function<std::string()> hotkeyStatus;
    };

    // Frame rates the window offers.
    static constexpr int64_t kMinimumFrameRate = 1;
    static constexpr int64_t kMaximumScreenFrameRate = 30;
    static constexpr int64_t kMaximumVideoFrameRate = 60;

    PreferencesController(core::Settings& settings, core::AppUserInterface& ui);
    PreferencesController(const PreferencesController&) = delete;
    PreferencesController& operator=(const PreferencesController&) = delete;

    Hooks& hooks() { return hooks_; }

    // Once at launch, after the defaults were written: takes the recording folder as it is now and
    // sets up the two choosers.
    void awakeFromNib();

    // Opens the preferences: false (and the "Cannot Change Preferences" alert) while recording;
    // otherwise the editor starts empty, the text box and the choosers show what is stored, and true.
    bool showPreferences();
    bool isOpen() const { return open_; }
    // Save: writes the buffered changes with the folder and both choices, then makes the hot keys
    // follow HOTKEYS_ENABLED. Cancel: drops them and shows the stored values again.
    void savePreferences();
    void revertPreferences();

    // What the window edits, seen through the buffer while it is open.
    core::SettingsEditor& edits() { return editor_; }
    capture::CompressionOptionController& videoOptions() { return video_; }
    capture::CompressionOptionController& audioOptions() { return audio_; }

    const std::string& recordingFolderTextbox() const { return recordingFolderTextbox_; }
    void setRecordingFolderTextbox(std::string folder) { recordingFolderTextbox_ = std::move(folder); }
    const std::string& originalRecordFolder() const { return originalRecordFolder_; }

    bool autoUpload() const;
    void setAutoUpload(bool on);
    bool hotkeysEnabled() const;
    void setHotkeysEnabled(bool on);
    int64_t screenCaptureFrameRate() const;
    void setScreenCaptureFrameRate(int64_t rate);
    int64_t videoFrameRate() const;
    void setVideoFrameRate(int64_t rate);

    std::string hotkeyStatus() const { return hooks_.hotkeyStatus ? hooks_.hotkeyStatus() : std::string(); }

private:
    void logChoosers(const char* method) const;

    core::Settings& settings_;
    core::AppUserInterface& ui_;
    core::SettingsEditor editor_;
    capture::CompressionOptionController video_;
    capture::CompressionOptionController audio_;
    Hooks hooks_;
    std::string recordingFolderTextbox_;
    std::string originalRecordFolder_;
    bool open_ = false;
};

}  // namespace orvanta::control
