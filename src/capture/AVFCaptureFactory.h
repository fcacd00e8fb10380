#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureExtras.h"
#include "capture/ScreenCaptureFactory.h"

namespace orvanta::core {
class RunLoop;
class SettingsAccess;
}  // namespace orvanta::core

namespace orvanta::capture {

class SharedLibrary;

// The factory of the add-on library's screen capture (libCaptureExtras.so, for Wayland sessions).
// The library is loaded when the factory is made, and only in a Wayland session; its table (see
// CaptureExtras.h) is checked then. Without the library, without its makeAVScreenCapture, or with
// a table of another version or too small, the factory yields no handler and says why in the log.
//
// Handlers wrap the table's functions; each keeps the library loaded for as long as it lives,
// also after the factory is gone, hands the add-on's stop reports to the main loop, and lends the
// add-on the program's log and settings.
class AVFCaptureFactory final : public ScreenCaptureFactory {
public:
    // Looks for the library where the program's libraries lie (core/ProgramFiles.h: the installed
    // add-on folder, or the build folder), then on the library search path.
    // settings: what the add-on reads and keeps; mainLoop: where handlers report that a capture
    // stopped. Both must outlive the handlers.
    AVFCaptureFactory(core::SettingsAccess& settings, core::RunLoop& mainLoop);
    // Tries these paths in order (a bare file name goes through the library search path).
    AVFCaptureFactory(core::SettingsAccess& settings, core::RunLoop& mainLoop,
                      const std::vector<std::string>& libraryCandidates);
    ~AVFCaptureFactory() override;

    bool supportsScreenCapture() const override;  // a Wayland session, with the library's table
    std::shared_ptr<ScreenCaptureHandler> createScreenCaptureHandler() override;

    // Whether a usable table was found.
    bool hasMaker() const { return table_ != nullptr; }
    // Where the default search looks, in order.
    static std::vector<std::string> defaultLibraryCandidates();

private:
    void loadLibrary(const std::vector<std::string>& candidates);
    // Whether the table can be used; logs why not.
    bool accept(const OrvantaCaptureExtrasTable* table) const;

    core::SettingsAccess& settings_;
    core::RunLoop& mainLoop_;
    std::shared_ptr<SharedLibrary> library_;
    const OrvantaCaptureExtrasTable* table_ = nullptr;
};

}  // namespace orvanta::capture
