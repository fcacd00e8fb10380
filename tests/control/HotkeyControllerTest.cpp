/*
 * Tests HotkeyController with FakeShortcuts in place of the desktop's shortcut service. The
 * actions it receives read the fixture's flags and record each call in `actions`. The fake writes
 * into a State that the fixture owns. This lets the test press keys through the stored callback,
 * count binds and unbinds, and reach the fake through `self` after the controller has taken
 * ownership of it. The tests check that keys act only as the flags allow, through both the key and
 * the command-line path. They also check that binding follows the enabled setting and that the
 * status text reports problems or a missing service.
 */
#include "control/HotkeyController.h"

#include <gtest/gtest.h>

#include "core/Paths.h"
#include "core/SettingsKeys.h"
#include "support/LogCapture.h"
#include "support/UserFolders.h"

using namespace orvanta;
using namespace orvanta::control;

namespace {

// The desktop's shortcut service as the controller sees it: asked for and given back, and a
// problem to report when the test says so.
class FakeShortcuts : public GlobalShortcuts {
public:
    // Lives in the fixture and so outlives the fake. `self` is valid only while the fake exists,
    // and the destructor resets it.
    struct State {
        int binds = 0, unbinds = 0;
        std::function<void(Hotkey)> pressed;
        FakeShortcuts* self = nullptr;
    };
    explicit FakeShortcuts(State& state) : state_(state) { state_.self = this; }
    ~FakeShortcuts() override { state_.self = nullptr; }
    // A later bind replaces the stored callback, and `binds` counts every call.
    void bind(std::function<void(Hotkey)> pressed) override {
        ++state_.binds;
        state_.pressed = std::move(pressed);
    }
    // Giving the keys back also clears any reported problem, so a stale message does not outlast
    // the binding.
    void unbind() override {
        ++state_.unbinds;
        state_.pressed = nullptr;
        problem_.set("");
    }
    // Sets the problem text that the controller turns into its status. An empty text means no
    // problem.
    void report(const std::string& problem) { problem_.set(problem); }

private:
    State& state_;
};

struct HotkeyFixture : ::testing::Test {
    test::UserFolders folders;
    test::LogCapture log;
    core::Settings settings{core::settingsFilePath()};
    core::RunLoop loop;
    FakeShortcuts::State shortcuts;
    // What the recording controller says, and what it was asked to do.
    bool processHotkeys = true, recording = false, startStopEnabled = true, pauseEnabled = false;
    std::vector<std::string> actions;
    std::unique_ptr<HotkeyController> controller;

    HotkeyController::Actions fakeActions() {
        // The six lambdas initialize Actions in the order its members are declared: the process
        // check, recording, start/stop enabled, start/stop, pause enabled, and pause.
        return {[this] { return processHotkeys; },
                [this] { return recording; },
                [this] { return startStopEnabled; },
                [this] { actions.push_back("startStopRecording"); },
                [this] { return pauseEnabled; },
                [this] { actions.push_back("pauseRecording"); }};
    }
    void make() {
        // The controller owns the fake, so the test reaches it only through `shortcuts`.
        controller = std::make_unique<HotkeyController>(settings, loop, fakeActions(),
                                                        std::make_unique<FakeShortcuts>(shortcuts));
    }
    // Pumps the loop for 50 ms so the controller can react to settings changes.
    void settle() { loop.runUntil([] { return false; }, std::chrono::milliseconds(50)); }
};

TEST_F(HotkeyFixture, AKeyActsOnlyWhereTheRecordingViewAllowsIt) {
    make();
    controller->registerHotkeys();
    ASSERT_TRUE(shortcuts.pressed);
    struct Case {
        const char* what;
        bool process, recording, startStopEnabled, pauseEnabled;
        Hotkey key;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"start", true, false, true, false, Hotkey::StartStop, {"startStopRecording"}},
        {"stop", true, true, true, true, Hotkey::StartStop, {"startStopRecording"}},
        {"the recordings list is shown", false, false, true, false, Hotkey::StartStop, {}},
        {"nothing to record yet", false, false, true, false, Hotkey::Pause, {}},
        {"a recording still starting", true, true, false, false, Hotkey::StartStop, {}},
        {"pause", true, true, true, true, Hotkey::Pause, {"pauseRecording"}},
        {"pause before recording", true, false, true, false, Hotkey::Pause, {}},
    };
    for (const auto& c : cases) {
        processHotkeys = c.process;
        recording = c.recording;
        startStopEnabled = c.startStopEnabled;
        pauseEnabled = c.pauseEnabled;
        actions.clear();
        // Presses through the callback the controller handed to bind, as the desktop would.
        shortcuts.pressed(c.key);
        EXPECT_EQ(actions, c.expected) << c.what << " (key)";
        // The command-line action of a later launch takes the same road.
        actions.clear();
        controller->hotKeyPressed(c.key);
        EXPECT_EQ(actions, c.expected) << c.what << " (command line)";
    }
}

TEST_F(HotkeyFixture, TheKeysFollowTheSetting) {
    make();
    // Nothing is bound until registerHotkeys, even though the setting defaults to on.
    EXPECT_EQ(controller->statusText().get(), kHotkeysOff);
    controller->registerHotkeys();
    EXPECT_TRUE(controller->isRegistered());
    EXPECT_EQ(controller->statusText().get(), kHotkeysWorking);
    EXPECT_TRUE(log.contains("registering hotkeys"));

    settings.setBool(core::kHotkeysEnabled, false);
    settle();
    EXPECT_FALSE(controller->isRegistered());
    EXPECT_EQ(shortcuts.unbinds, 1);
    EXPECT_FALSE(shortcuts.pressed) << "the keys were given back";
    EXPECT_EQ(controller->statusText().get(), kHotkeysOff);
    EXPECT_TRUE(log.contains("unregistering hotkeys"));

    settings.setBool(core::kHotkeysEnabled, true);
    settle();
    EXPECT_TRUE(controller->isRegistered());
    EXPECT_EQ(shortcuts.binds, 2);
    // Removing the key means the default: on.
    settings.removeObjectForKey(core::kHotkeysEnabled);
    settle();
    // Removing the key means on, and the keys were already on, so nothing is bound or unbound
    // again.
    EXPECT_EQ(shortcuts.binds, 2);
    EXPECT_EQ(shortcuts.unbinds, 1);
    // Destroying the controller unbinds a second time.
    controller.reset();
    EXPECT_EQ(shortcuts.unbinds, 2) << "the keys are given back when the program ends";
}

TEST_F(HotkeyFixture, TheStatusSaysWhatKeepsTheKeysFromWorking) {
    make();
    std::vector<std::string> seen;
    // `watch` keeps the observation alive for the rest of the test. `seen` then records each
    // status change in order, starting with the working text from registration.
    auto watch = controller->statusText().observe([&](const std::string& text) { seen.push_back(text); });
    controller->registerHotkeys();
    shortcuts.self->report("Ctrl+Alt+R is already used by another program.");
    EXPECT_EQ(controller->statusText().get(), "Ctrl+Alt+R is already used by another program.");
    EXPECT_TRUE(log.contains("Hot keys: Ctrl+Alt+R is already used by another program."));
    shortcuts.self->report("");
    EXPECT_EQ(seen, (std::vector<std::string>{kHotkeysWorking, "Ctrl+Alt+R is already used by another program.",
                                              kHotkeysWorking}));

    // Without a shortcut service the actions still come from the command line, and the text says how.
    HotkeyController bare(settings, loop, fakeActions(), nullptr);
    bare.registerHotkeys();
    EXPECT_EQ(bare.statusText().get(), kBindCommandsHint);
    EXPECT_NE(bare.statusText().get().find("orvanta-recorder --toggle-recording"), std::string::npos);
    bare.hotKeyPressed(Hotkey::StartStop);
    EXPECT_EQ(actions, std::vector<std::string>{"startStopRecording"});
}

}  // namespace
