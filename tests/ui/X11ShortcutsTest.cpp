// The X server's key grabs on an Xvfb of the test's own: taken in every lock state, given back,
// and a key another client holds reported and left to it.
#include <xcb/xcb.h>

#include "support/XServer.h"
#include "ui/DesktopHarness.h"
#include "ui/X11GlobalShortcuts.h"

namespace orvanta::ui::test {
namespace {

// Another program on the same X server.
struct OtherClient {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection;
    xcb_window_t root = 0;
    explicit OtherClient(const std::string& display)
        : connection(xcb_connect(display.c_str(), nullptr), &xcb_disconnect) {
        root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    }
    xcb_keycode_t keycode(xcb_keysym_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(connection.get());
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* mapping = xcb_get_keyboard_mapping_reply(
            connection.get(), xcb_get_keyboard_mapping(connection.get(), setup->min_keycode, count), nullptr);
        xcb_keycode_t found = 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
        for (int i = 0; i < count && !found; ++i)
            if (syms[i * mapping->keysyms_per_keycode] == keysym) found = static_cast<xcb_keycode_t>(setup->min_keycode + i);
        std::free(mapping);
        return found;
    }
    // Whether the server lets this client grab the key with these modifiers (then gives it back).
    bool canGrab(xcb_keycode_t key, uint16_t modifiers) {
        auto* error = xcb_request_check(connection.get(), xcb_grab_key_checked(connection.get(), 1, root, modifiers, key,
                                                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool granted = error == nullptr;
        std::free(error);
        if (granted) {
            xcb_ungrab_key(connection.get(), key, root, modifiers);
            xcb_aux_sync_free(connection.get());
        }
        return granted;
    }
    bool hold(xcb_keycode_t key, uint16_t modifiers) {
        auto* error = xcb_request_check(connection.get(), xcb_grab_key_checked(connection.get(), 1, root, modifiers, key,
                                                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }
    static void xcb_aux_sync_free(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
};

constexpr uint16_t kCtrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

TEST(X11ShortcutsTest, BothKeysAreTakenInEveryLockStateAndGivenBack) {
    orvanta::test::XServer server(640, 480, 24);
    OtherClient other(server.display());
    const xcb_keycode_t r = other.keycode(0x72), p = other.keycode(0x70);
    ASSERT_NE(r, 0);
    ASSERT_NE(p, 0);

    X11GlobalShortcuts shortcuts(server.display());
    shortcuts.bind([](control::Hotkey) {});
    EXPECT_EQ(shortcuts.problem().get(), "");
    const auto masks = shortcuts.grabMasks();
    ASSERT_EQ(masks.size(), 4u) << "none, Caps Lock, Num Lock, both";
    for (uint16_t mask : masks) {
        EXPECT_FALSE(other.canGrab(r, mask)) << "Ctrl+Alt+R with modifiers " << mask;
        EXPECT_FALSE(other.canGrab(p, mask)) << "Ctrl+Alt+P with modifiers " << mask;
    }
    shortcuts.unbind();
    for (uint16_t mask : masks) {
        EXPECT_TRUE(other.canGrab(r, mask)) << "given back: Ctrl+Alt+R with modifiers " << mask;
        EXPECT_TRUE(other.canGrab(p, mask)) << "given back: Ctrl+Alt+P with modifiers " << mask;
    }
}

TEST(X11ShortcutsTest, AKeyAnotherClientHoldsIsLeftToItAndNamed) {
    orvanta::test::XServer server(640, 480, 24);
    OtherClient other(server.display());
    const xcb_keycode_t r = other.keycode(0x72), p = other.keycode(0x70);
    ASSERT_TRUE(other.hold(p, kCtrlAlt | XCB_MOD_MASK_LOCK));  // only with Caps Lock on

    X11GlobalShortcuts shortcuts(server.display());
    shortcuts.bind([](control::Hotkey) {});
    EXPECT_NE(shortcuts.problem().get().find("Ctrl+Alt+P is already used by another program"), std::string::npos)
        << shortcuts.problem().get();
    EXPECT_EQ(shortcuts.problem().get().find("Ctrl+Alt+R"), std::string::npos);
    // Half a key would act or not by the lock lights: the other states are given back too.
    EXPECT_TRUE(other.canGrab(p, kCtrlAlt));
    EXPECT_FALSE(other.canGrab(r, kCtrlAlt));

    // Without a server the text says so.
    X11GlobalShortcuts nowhere(":99999");
    nowhere.bind([](control::Hotkey) {});
    EXPECT_NE(nowhere.problem().get().find("could not be reached"), std::string::npos) << nowhere.problem().get();
}

}  // namespace
}  // namespace orvanta::ui::test
