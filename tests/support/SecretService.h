#pragma once

#include <optional>
#include <string>

#include "support/ChildProcess.h"

namespace orvanta::test {

// gnome-keyring-daemon serving secrets on the session bus of the environment
// ($DBUS_SESSION_BUS_ADDRESS), its login keyring unlocked. The constructor returns once the daemon
// owns the secret service's name, or has given up (started() says which); the destructor ends it.
class SecretService {
public:
    SecretService();
    ~SecretService();
    SecretService(const SecretService&) = delete;
    SecretService& operator=(const SecretService&) = delete;

    bool started() const { return started_; }
    // What the daemon said on its standard error, to explain a start that failed.
    std::string errors() const { return daemon_.errors(); }
    // Stops (or resumes) the daemon, so that it takes calls but never answers them.
    void setPaused(bool paused);

private:
    ChildProcess daemon_;
    bool started_ = false;
};

}  // namespace orvanta::test
