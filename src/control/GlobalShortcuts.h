#pragma once

#include <functional>
#include <string>

#include "core/Observable.h"

namespace orvanta::control {

// The two system-wide keys of the recorder.
enum class Hotkey {
    StartStop = 1,  // Ctrl+Alt+R: start or stop the recording
    Pause = 2,      // Ctrl+Alt+P: pause or resume it
};

// A desktop's way of delivering keys pressed while another program is in front (an X server's key
// grabs, the desktop's global shortcuts service). One object asks for both keys at once.
//
// Threads: everything on the main loop's thread, the calls of `pressed` too.
class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;

    // Asks for both keys; each press of one calls `pressed`. Returns at once: whether the keys could
    // be had shows in problem() (now, or when the desktop has answered).
    virtual void bind(std::function<void(Hotkey)> pressed) = 0;
    // Gives the keys back; `pressed` is not called any more.
    virtual void unbind() = 0;

    // Empty while both keys work (or nothing was asked for); otherwise what keeps a key from
    // working and what the user can do about it, as one or two sentences.
    const core::Property<std::string>& problem() const { return problem_; }

protected:
    core::Property<std::string> problem_;
};

}  // namespace orvanta::control
