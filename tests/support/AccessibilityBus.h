#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/ChildProcess.h"

namespace orvanta::test {

// The accessibility bus a test user drives the desktop program through: at-spi-bus-launcher on the
// test's session bus, its daemon's socket in the test's runtime folder (XDG_RUNTIME_DIR). Ending it
// ends the launcher and the bus daemon, which outlives the launcher otherwise.
class AccessibilityBus {
public:
    explicit AccessibilityBus(std::filesystem::path runtimeFolder);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // Whether the bus came up (its name on the session bus); errors() says why not.
    bool started() const { return started_; }
    std::string errors() const { return launcher_ ? launcher_->errors() : std::string(); }

private:
    std::filesystem::path runtimeFolder_;
    std::optional<ChildProcess> launcher_;
    bool started_ = false;
};

}  // namespace orvanta::test
