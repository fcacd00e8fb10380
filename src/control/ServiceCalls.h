#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/RunLoop.h"

namespace orvanta::service {
class RecorderService;
}

namespace orvanta::control {

// Blocking server calls taken off the main loop: each call runs on a thread of its own with a
// service object of its own, and its outcome is handed to the main loop. The main loop never waits
// for the server.
//
// Threads: run, abandonAll and the destructor on the main loop's thread; `call` on the worker;
// `done` on the main loop, and never after abandonAll or the destructor has begun. The destructor
// abandons every call still running (the waiting worker returns at once) and joins its thread, so no
// worker outlives this object.
class ServiceCalls {
public:
    using MakeService = std::function<std::unique_ptr<service::RecorderService>()>;
    // The call's body, on the worker. An exception it raises is the call's failure.
    using Call = std::function<void(service::RecorderService&)>;
    // The outcome, on the main loop: null on success, else what the call raised.
    using Done = std::function<void(std::exception_ptr failure)>;

    ServiceCalls(core::RunLoop& mainLoop, MakeService makeService);
    ~ServiceCalls();
    ServiceCalls(const ServiceCalls&) = delete;
    ServiceCalls& operator=(const ServiceCalls&) = delete;

    // Starts the call. A service that cannot be made, or a thread that cannot be started, is reported
    // through `done` as a failure, on a later turn of the main loop.
    void run(Call call, Done done);
    // Gives up every call still running: their outcomes are dropped.
    void abandonAll();
    // How many calls, not given up, have not had their outcome handed to `done` yet.
    int pending() const;

private:
    struct Entry;
    void reap();

    core::RunLoop& mainLoop_;
    MakeService makeService_;
    mutable std::mutex mutex_;
    std::list<std::shared_ptr<Entry>> entries_;  // guarded by mutex_
    // The calls of one generation: abandonAll starts a new one, whose outcomes are the only ones
    // still delivered. Counts the outcomes not yet handed to `done`.
    struct Generation {
        std::atomic<int> undelivered{0};
    };
    std::shared_ptr<Generation> alive_;  // replaced under mutex_
};

// The services a controller's own worker threads are calling through, so that the controller can
// give up their calls when it goes away: a worker waiting for a silent server returns at once.
class InFlightServices {
public:
    // Registers the service while the registration lives. A service added after abandonAll is
    // abandoned at once.
    class Registration {
    public:
        Registration(InFlightServices& owner, service::RecorderService& service);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        InFlightServices& owner_;
        service::RecorderService& service_;
    };

    // Any thread.
    void abandonAll();

private:
    std::mutex mutex_;
    std::set<service::RecorderService*> services_;  // guarded by mutex_
    bool abandoned_ = false;                        // guarded by mutex_
};

}  // namespace orvanta::control
