#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/GlibHandles.h"

namespace orvanta::presentation {

// One slide change as the Impress extension reports it.
struct SlideChange {
    double timeStamp = 0;  // seconds since 1970, UTC
    int slideNumber = -1;  // page index, from 0
    std::string guid;      // the show within this recording
};

// The recorder's side of the session bus while a recording runs, on a thread of its own with its
// own GLib main context: it sends the start signal with the recording folder as soon as it is
// connected and then at every interval, and hands every slide-change signal to `onSlide` (called
// on that thread). The destructor sends the stop signal and ends the thread; it never waits long
// for a bus that does not answer.
//
// Without a session bus (none in the environment, or it refuses the connection) the failure is
// logged and nothing is sent or received; the recording goes on without slides.
class ImpressCaptureBus {
public:
    using SlideHandler = std::function<void(const SlideChange&)>;

    // busAddress: a D-Bus address; empty for the user's session bus.
    ImpressCaptureBus(std::string busAddress, std::string folder, std::chrono::milliseconds interval,
                      SlideHandler onSlide);
    ~ImpressCaptureBus();
    ImpressCaptureBus(const ImpressCaptureBus&) = delete;
    ImpressCaptureBus& operator=(const ImpressCaptureBus&) = delete;

    // How many start signals went out so far (any thread).
    int heartbeats() const { return heartbeats_.load(); }

private:
    void run();
    void connected(GObject* source, GAsyncResult* result);
    void sendHeartbeat();
    void sendStop();
    static void onSignal(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface,
                         const gchar* signal, GVariant* parameters, gpointer self);

    const std::string busAddress_, folder_;
    const std::chrono::milliseconds interval_;
    const SlideHandler onSlide_;
    core::glib::MainContextPtr context_;
    core::glib::MainLoopPtr loop_;
    core::glib::CancellablePtr cancellable_;
    // Owned by the thread.
    core::glib::ConnectionPtr connection_;
    guint subscription_ = 0;
    bool connecting_ = false;
    std::atomic<int> heartbeats_{0};
    std::thread thread_;
};

}  // namespace orvanta::presentation
