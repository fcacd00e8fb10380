/*
 * Runs posted tasks one at a time, in posting order, on one thread of its own that is started in
 * the constructor. post and stop share the queue and the stopping flag under one mutex. After
 * stop, new tasks are dropped, but tasks already queued still run before the thread ends.
 */
#include "capture/screen/SerialWorker.h"

#include "capture/screen/BrokenPipe.h"

namespace orvanta::capture {

SerialWorker::SerialWorker() { thread_ = std::thread([this] { run(); }); }

SerialWorker::~SerialWorker() { stop(); }

void SerialWorker::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A task that calls stop runs on the worker itself, and a thread cannot join itself, so the
    // join is skipped then.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SerialWorker::run() {
    blockBrokenPipeOnThisThread();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;  // stopping, nothing left
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // whatever the task holds goes before the next one starts
        lock.lock();
    }
}

}  // namespace orvanta::capture
