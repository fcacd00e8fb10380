#pragma once

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/GlibHandles.h"

namespace orvanta::test {

// The Impress extension's side of the session bus, for tests: it keeps the recorder's signals it
// receives (on a thread of its own) and sends slide changes, or any other signal, when told.
class StandInExtension {
public:
    struct Received {
        std::string signal;
        std::string folder;  // of a start signal
    };

    explicit StandInExtension(const std::string& busAddress);
    ~StandInExtension();

    std::vector<Received> received() const;
    void sendSlide(double timeStamp, int slide, const std::string& guid);
    // A signal of the slide-change name with other arguments (GVariant text form).
    void sendRaw(const char* parameters);

private:
    core::glib::MainContextPtr context_;
    core::glib::MainLoopPtr loop_;
    core::glib::ConnectionPtr connection_;
    guint subscription_ = 0;
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    std::thread thread_;
};

}  // namespace orvanta::test
