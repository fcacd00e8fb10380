/*
 * Grabs Ctrl+Alt+R and Ctrl+Alt+P on the X root window over a connection of its own and reports
 * each press as a hotkey. bind connects, finds the key codes and the Num Lock modifier, grabs each
 * key under every lock combination, and sets problem_ to name the keys it could not get; unbind
 * releases the grabs. A socket notifier on the connection's descriptor calls readEvents, which
 * drains the events and turns a lost connection into a problem message. A held key is reported
 * once, on its first press after a release.
 */
#include "ui/X11GlobalShortcuts.h"

// The XKB header names a field "explicit"; it is renamed while the header is read.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include "core/Log.h"

namespace orvanta::ui {

namespace {

constexpr uint32_t kKeysymR = 0x0072;        // XK_r
constexpr uint32_t kKeysymP = 0x0070;        // XK_p
constexpr uint32_t kKeysymNumLock = 0xff7f;  // XK_Num_Lock
// Control with Mod1, the modifier Alt usually sits on; lock bits are added per grab in grabMasks.
constexpr uint16_t kCtrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

// XCB hands out replies, errors and events in memory the caller frees with free; Reply does that
// at scope end and holds null when a request failed.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* value) {
    return Reply<T>(value, &std::free);
}

}  // namespace

X11GlobalShortcuts::X11GlobalShortcuts(std::string display) : display_(std::move(display)) {
    keys_ = {{control::Hotkey::StartStop, kKeysymR, "Ctrl+Alt+R"}, {control::Hotkey::Pause, kKeysymP, "Ctrl+Alt+P"}};
}

X11GlobalShortcuts::~X11GlobalShortcuts() {
    unbind();
    notifier_.reset();
}

bool X11GlobalShortcuts::connect() {
    // A live connection is reused; a failed one is replaced by a new one.
    if (connection_ && !xcb_connection_has_error(connection_.get())) return true;
    notifier_.reset();
    connection_.reset();
    int screenNumber = 0;
    // An empty display name passes null, so XCB uses $DISPLAY; screenNumber receives the screen it
    // names, whose root window receives the grabs.
    connection_.reset(xcb_connect(display_.empty() ? nullptr : display_.c_str(), &screenNumber));
    if (xcb_connection_has_error(connection_.get())) {
        connection_.reset();
        return false;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_.get()));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    root_ = screens.data->root;

    // A key held down then arrives as presses and one release, rather than release-press pairs.
    auto xkb = reply(xcb_xkb_use_extension_reply(connection_.get(), xcb_xkb_use_extension(connection_.get(), 1, 0),
                                                 nullptr));
    // Without XKB the flag stays unset and a held key may repeat as release-press pairs, each of
    // which handle reports as a new press.
    if (xkb && xkb->supported) {
        const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        // The reply is waited for and then freed without being checked.
        reply(xcb_xkb_per_client_flags_reply(
            connection_.get(),
            xcb_xkb_per_client_flags(connection_.get(), XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
    }

    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_.get()), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    return true;
}

void X11GlobalShortcuts::findKeys() {
    xcb_connection_t* c = connection_.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    // Example: keycodes 8 to 255 give 248 entries, each holding keysyms_per_keycode keysyms.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto mapping = reply(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr));
    auto modifiers = reply(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    // Reset first, so a key missing from a remapped keyboard reads 0 and bind reports it.
    for (auto& key : keys_) key.code = 0;
    xcb_keycode_t numLockCode = 0;
    if (mapping) {
        const int perCode = mapping->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        for (int i = 0; i < count; ++i) {
            const auto code = static_cast<xcb_keycode_t>(setup->min_keycode + i);
            for (int column = 0; column < perCode; ++column) {
                const xcb_keysym_t sym = syms[i * perCode + column];
                for (auto& key : keys_)
                    if (sym == key.keysym && key.code == 0 && column == 0) key.code = code;
                if (sym == kKeysymNumLock && numLockCode == 0) numLockCode = code;
            }
        }
    }
    // Num Lock is whichever modifier its key is mapped to (Mod2 on most servers).
    numLock_ = 0;
    if (modifiers && numLockCode != 0) {
        const int perModifier = modifiers->keycodes_per_modifier;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
        // Eight modifier rows (Shift, Lock, Control, Mod1 to Mod5), each keycodes_per_modifier
        // wide; the row holding the Num Lock code gives its bit. Example: row 4 gives 1 << 4,
        // Mod2's mask.
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < perModifier; ++i)
                if (codes[modifier * perModifier + i] == numLockCode) numLock_ = static_cast<uint16_t>(1u << modifier);
    }
}

// X matches a grab against the exact modifier state, so Ctrl+Alt is grabbed with Caps Lock and Num
// Lock each on and off. With numLock_ 0 the four combinations collapse to two after dropping
// duplicates.
std::vector<uint16_t> X11GlobalShortcuts::grabMasks() const {
    std::vector<uint16_t> masks;
    for (uint16_t lock : {uint16_t(0), uint16_t(XCB_MOD_MASK_LOCK), numLock_,
                          static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLock_)}) {
        const auto mask = static_cast<uint16_t>(kCtrlAlt | lock);
        if (std::find(masks.begin(), masks.end(), mask) == masks.end()) masks.push_back(mask);
    }
    return masks;
}

bool X11GlobalShortcuts::grab(Key& key) {
    xcb_connection_t* c = connection_.get();
    std::vector<xcb_void_cookie_t> cookies;
    // All grabs are sent before any is checked, so their answers are awaited together.
    for (uint16_t mask : grabMasks())
        cookies.push_back(xcb_grab_key_checked(c, 1, root_, mask, key.code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool refused = false;
    for (auto cookie : cookies)
        if (auto error = reply(xcb_request_check(c, cookie))) {
            // An access error means another client already holds that grab.
            if (error->error_code == XCB_ACCESS) refused = true;
            core::logf("%s %s: X error %d", ORV_FUNC, key.name, error->error_code);
        }
    // Half a key (some lock states only) would act or not depending on the lock lights.
    key.grabbed = true;
    // grabbed is set first so that ungrab releases the masks that did succeed.
    if (refused) ungrab(key);
    return !refused;
}

void X11GlobalShortcuts::ungrab(Key& key) {
    if (!key.grabbed || !connection_) return;
    for (uint16_t mask : grabMasks()) xcb_ungrab_key(connection_.get(), key.code, root_, mask);
    // A round trip: when this returns the server has let go, and another program may take the key.
    reply(xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
    key.grabbed = false;
    // Cleared so that a grab made later starts with the key up.
    key.down = false;
}

void X11GlobalShortcuts::bind(std::function<void(control::Hotkey)> pressed) {
    // Releases earlier grabs so that binding again starts afresh.
    unbind();
    pressed_ = std::move(pressed);
    if (!connect()) {
        problem_.set("The global hot keys are not available: the X display " +
                     std::string(display_.empty() ? (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "")
                                                  : display_) +
                     " could not be reached.");
        return;
    }
    findKeys();
    std::vector<std::string> taken;
    for (auto& key : keys_) {
        // Code 0 means findKeys found no such key.
        if (key.code == 0) {
            taken.push_back(std::string(key.name) + " (no such key on this keyboard)");
            continue;
        }
        if (!grab(key)) taken.push_back(key.name);
    }
    // Events read while waiting for the answers above are already queued.
    QTimer::singleShot(0, notifier_.get(), [this] { readEvents(); });
    if (taken.empty()) {
        problem_.set("");
        return;
    }
    std::string names;
    // Example: two keys give "Ctrl+Alt+R and Ctrl+Alt+P are already used…".
    for (size_t i = 0; i < taken.size(); ++i) names += (i == 0 ? "" : " and ") + taken[i];
    problem_.set(names + (taken.size() == 1 ? " is" : " are") +
                 " already used by another program, so the recorder cannot use " +
                 (taken.size() == 1 ? "it" : "them") +
                 ". Quit that program or change its keys, then turn the hot keys off and on again.");
}

void X11GlobalShortcuts::unbind() {
    for (auto& key : keys_) ungrab(key);
    pressed_ = nullptr;
    problem_.set("");
}

void X11GlobalShortcuts::readEvents() {
    if (!connection_) return;
    while (auto event = reply(xcb_poll_for_event(connection_.get()))) handle(*event);
    if (xcb_connection_has_error(connection_.get())) {
        core::logf("%s the X connection was lost", ORV_FUNC);
        notifier_.reset();
        connection_.reset();
        // Keys are marked released and ungrabbed, so ungrab sends nothing on the dead connection;
        // the problem is reported only while bound.
        for (auto& key : keys_) key.grabbed = key.down = false;
        if (pressed_) problem_.set("The global hot keys stopped working: the connection to the X display was lost.");
    }
}

void X11GlobalShortcuts::handle(const xcb_generic_event_t& event) {
    // The top bit marks an event sent by another client; masking it lets such events count as
    // well.
    const uint8_t type = event.response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
    // XCB gives press and release events the same layout.
    const auto& keyEvent = reinterpret_cast<const xcb_key_press_event_t&>(event);
    for (auto& key : keys_) {
        if (!key.grabbed || key.code != keyEvent.detail) continue;
        if (type == XCB_KEY_RELEASE) {
            key.down = false;
        } else if (!key.down) {
            key.down = true;
            if (pressed_) pressed_(key.id);
        }
    }
}

}  // namespace orvanta::ui
