#pragma once

#include <memory>
#include <optional>
#include <string>

#include <xcb/xcb.h>

#include "capture/screen/CursorImage.h"
#include "capture/screen/Monitors.h"
#include "capture/screen/XcbHandles.h"

namespace orvanta::capture {

// The screen grabs' connection to the X display. The display recorded is one monitor of the
// default screen (RandR): the one asked for by name, else the primary one; without RandR monitors,
// the whole root window. The connection is shared by the readers of a capture; the library
// serialises requests from several threads itself, so no further lock is needed around it.
class DisplayContext {
public:
    struct Options {
        // Off: grabs are copied through the connection even where shared memory works.
        bool allowSharedMemory = true;
        // Off: changes on the screen are not followed, every frame is a whole grab.
        bool trackDamage = true;
        // The monitor to record; empty: the primary one.
        std::string monitor;
    };

    // Connects to the display (empty name: $DISPLAY). Null, with *error describing why, when
    // there is no usable connection.
    static std::shared_ptr<DisplayContext> open(const std::string& displayName, std::string* error);
    static std::shared_ptr<DisplayContext> open(const std::string& displayName, const Options& options,
                                                std::string* error);

    ~DisplayContext();
    DisplayContext(const DisplayContext&) = delete;
    DisplayContext& operator=(const DisplayContext&) = delete;

    xcb_connection_t* connection() const { return connection_.get(); }
    xcb_window_t root() const { return root_; }
    const std::string& displayName() const { return displayName_; }

    // Bits per pixel of the root window's pixels in images (32 for depth 24 and 32).
    int bitsPerPixel() const { return bitsPerPixel_; }
    // Whether image pixels come least significant byte first (B, G, R, X in memory).
    bool imageLsbFirst() const { return imageLsbFirst_; }
    // Whether grabs can go through shared memory (MIT-SHM).
    bool hasSharedMemory() const { return hasSharedMemory_; }
    // Whether the cursor image can be asked for (XFixes).
    bool hasCursorImages() const { return hasCursorImages_; }
    // Refresh rate of the screen in Hz as the server reports it; 0 when unknown.
    double refreshRate() const { return refreshRate_; }
    // Whether the server tells what changed on the screen (X Damage).
    bool hasDamage() const { return damage_ != 0; }

    // Whether anything on the screen changed since the last call (also the very first call, and
    // every call when the server cannot tell). The changes are taken: the next call reports only
    // what changes after this one. The pointer moving does not count; see cursor(). From one
    // thread at a time.
    bool takeDamage();
    // The cursor as it is now; empty when the server cannot say.
    CursorImage cursor() const;

    // The recorded monitor's bounds now, on the root window; nothing when the server does not
    // answer.
    std::optional<DisplayRect> mainDisplayBounds() const;
    // The root window's bounds now.
    std::optional<DisplayRect> rootBounds() const;
    // The recorded monitor's bounds when the context was opened: grabs read this area, and cursor
    // places are given relative to its top-left corner.
    const DisplayRect& area() const { return area_; }
    // The name of the recorded monitor ("screen" without RandR monitors).
    const std::string& monitorName() const { return monitorName_; }
    // True once the connection has broken (the server went away).
    bool connectionLost() const;

private:
    DisplayContext() = default;

    xcb::ConnectionPtr connection_;
    xcb_window_t root_ = 0;
    std::string displayName_;
    int bitsPerPixel_ = 0;
    bool imageLsbFirst_ = true;
    bool hasSharedMemory_ = false;
    bool hasCursorImages_ = false;
    double refreshRate_ = 0;
    xcb_atom_t monitorAtom_ = XCB_NONE;  // the monitor asked for, when the server knows its name
    bool hasMonitors_ = false;
    DisplayRect area_;
    std::string monitorName_ = "screen";
    std::uint32_t damage_ = 0;  // the root window's damage object; 0 without Damage
    bool damageTaken_ = false;  // the first call of takeDamage() has been
};

}  // namespace orvanta::capture
