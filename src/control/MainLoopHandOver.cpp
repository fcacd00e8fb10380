#include "control/MainLoopHandOver.h"

#include <exception>

namespace orvanta::control {

MainLoopHandOver::MainLoopHandOver(core::RunLoop& mainLoop)
    : mainLoop_(mainLoop), state_(std::make_shared<State>()) {}

bool MainLoopHandOver::run(const std::function<void()>& task) {
    auto state = state_;
    if (mainLoop_.isLoopThread()) {
        if (state->closed) return false;
        task();
        return true;
    }
    struct Outcome {
        bool started = false, ended = false;
        std::exception_ptr failure;
    };
    auto outcome = std::make_shared<Outcome>();
    // The worker waits below until the task has ended, so the task may refer to the worker's locals.
    mainLoop_.post([state, outcome, &task] {
        {
            std::lock_guard lock(state->mutex);
            if (state->closed) return;
            outcome->started = true;
        }
        // close() runs on this thread too, so it cannot interleave with the task.
        try {
            task();
        } catch (...) {
            outcome->failure = std::current_exception();
        }
        {
            std::lock_guard lock(state->mutex);
            outcome->ended = true;
        }
        state->changed.notify_all();
    });
    // A task that has started is always waited for; one that has not will never start once the
    // owner has closed or the loop has been shut down (which drops queued tasks without a word).
    std::unique_lock lock(state->mutex);
    while (!outcome->ended && (outcome->started || !(state->closed || mainLoop_.isShutDown())))
        state->changed.wait_for(lock, std::chrono::milliseconds(100));
    if (outcome->failure) std::rethrow_exception(outcome->failure);
    return outcome->ended;
}

void MainLoopHandOver::close() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }
    state_->changed.notify_all();
}

}  // namespace orvanta::control
