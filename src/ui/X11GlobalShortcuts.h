#pragma once

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/GlobalShortcuts.h"

class QSocketNotifier;

namespace orvanta::ui {

// The two keys grabbed on an X server's root window, on a connection of their own (the program's
// windows keep theirs). Each key is grabbed with Ctrl+Alt and every lock state (none, Caps Lock,
// Num Lock, both), so that it works whatever lock is on. A key another program holds already
// (the server refuses the grab) is given back in all its lock states and named in problem().
// Holding a key down acts once. The connection's file descriptor is watched by Qt's event loop.
class X11GlobalShortcuts final : public control::GlobalShortcuts {
public:
    // display: the X display to use; empty: $DISPLAY.
    explicit X11GlobalShortcuts(std::string display = {});
    ~X11GlobalShortcuts() override;
    X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
    X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

    void bind(std::function<void(control::Hotkey)> pressed) override;
    void unbind() override;

    // The modifier masks each key is grabbed with (for tests).
    std::vector<uint16_t> grabMasks() const;

private:
    struct Key {
        control::Hotkey id;
        uint32_t keysym;
        const char* name;
        xcb_keycode_t code = 0;
        bool grabbed = false;
        bool down = false;
    };
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
    };

    bool connect();
    void findKeys();
    // Grabs one key in every lock state; false when the server refused it (another client has it).
    bool grab(Key& key);
    void ungrab(Key& key);
    void readEvents();
    void handle(const xcb_generic_event_t& event);

    std::string display_;
    std::unique_ptr<xcb_connection_t, Disconnect> connection_;
    xcb_window_t root_ = 0;
    uint16_t numLock_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<Key> keys_;
    std::function<void(control::Hotkey)> pressed_;
};

}  // namespace orvanta::ui
