#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "core/RunLoop.h"

namespace orvanta::control {

// How a worker thread hands a change to the main loop and waits until it is made, while the owner
// can still go away: after close() no handed task runs, and every worker waiting in run() returns.
// The owner's destructor therefore closes, and then joins its workers without running the loop.
class MainLoopHandOver {
public:
    explicit MainLoopHandOver(core::RunLoop& mainLoop);
    ~MainLoopHandOver() { close(); }
    MainLoopHandOver(const MainLoopHandOver&) = delete;
    MainLoopHandOver& operator=(const MainLoopHandOver&) = delete;

    // Runs the task on the main loop (inline on its thread) and waits for it. False when the owner
    // closed first; the task then never runs. An exception the task raises is raised here.
    bool run(const std::function<void()>& task);
    // Main loop's thread.
    void close();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
    };
    core::RunLoop& mainLoop_;
    std::shared_ptr<State> state_;
};

}  // namespace orvanta::control
