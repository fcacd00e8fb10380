/*
 * Runs each blocking server call on a worker thread with its own service object and posts the
 * outcome back to the main loop, where a weak reference to the current Generation decides whether
 * it still reaches `done`. abandonAll tells unfinished services to give up and installs a fresh
 * generation, so outcomes of the old one are dropped. Finished workers are joined by reap at the
 * next run, and the rest by the destructor. InFlightServices keeps a locked set of services
 * registered by workers so that abandonAll can reach them.
 */
#include "control/ServiceCalls.h"

#include <atomic>
#include <stdexcept>
#include <system_error>

#include "core/Log.h"
#include "service/RecorderService.h"

namespace orvanta::control {

struct ServiceCalls::Entry {
    std::unique_ptr<service::RecorderService> service;
    std::thread thread;
    std::atomic<bool> finished{false};  // the worker has posted its outcome and returned
};

ServiceCalls::ServiceCalls(core::RunLoop& mainLoop, MakeService makeService)
    : mainLoop_(mainLoop), makeService_(std::move(makeService)), alive_(std::make_shared<Generation>()) {}

ServiceCalls::~ServiceCalls() {
    abandonAll();
    std::list<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard lock(mutex_);
        entries.swap(entries_);
    }
    for (auto& entry : entries)
        if (entry->thread.joinable()) entry->thread.join();
}

void ServiceCalls::run(Call call, Done done) {
    reap();
    auto entry = std::make_shared<Entry>();
    // A weak reference, so the outcome is delivered only while this generation is still the one
    // held by alive_.
    std::weak_ptr<Generation> alive;
    {
        std::lock_guard lock(mutex_);
        alive = alive_;
        ++alive_->undelivered;
    }
    // The outcome counts as pending until `done` has it, not merely until the worker ends.
    auto deliver = [alive, done](std::exception_ptr failure) {
        if (auto generation = alive.lock()) {
            --generation->undelivered;
            done(failure);
        }
    };
    // Early failures are posted too, so `done` always runs on a later loop turn and never inside
    // run.
    auto fail = [this, deliver](std::exception_ptr failure) {
        mainLoop_.post([deliver, failure] { deliver(failure); });
    };
    try {
        entry->service = makeService_();
        if (!entry->service) throw std::runtime_error("no server is set");
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    // The entry lives on here and then in entries_ until its thread is joined, so the worker's raw
    // pointer stays valid.
    auto* raw = entry.get();
    try {
        raw->thread = std::thread([this, raw, deliver, call = std::move(call)] {
            std::exception_ptr failure;
            try {
                call(*raw->service);
            } catch (...) {
                failure = std::current_exception();
            }
            // The loop outlives this object, and this object joins the thread, so posting is safe;
            // the outcome is dropped when this object has gone or given the call up meanwhile.
            mainLoop_.post([deliver, failure] { deliver(failure); });
            // Set only after the post, so reap joins only threads that are about to return.
            raw->finished = true;
        });
    } catch (const std::system_error& e) {
        core::logf("%s cannot start a thread: %s", ORV_FUNC, e.what());
        fail(std::current_exception());
        return;
    }
    // Added only once the thread has started; an early failure leaves no entry to join.
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

void ServiceCalls::abandonAll() {
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
        // A finished worker's call has already returned, so there is nothing to abandon.
        if (entry->finished.load()) continue;
        entry->service->caller().abandon();
    }
    alive_ = std::make_shared<Generation>();  // outcomes already posted are dropped too
}

int ServiceCalls::pending() const {
    std::lock_guard lock(mutex_);
    return alive_->undelivered.load();
}

void ServiceCalls::reap() {
    std::list<std::shared_ptr<Entry>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if ((*it)->finished.load()) {
                finished.push_back(*it);
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& entry : finished) entry->thread.join();
}

InFlightServices::Registration::Registration(InFlightServices& owner, service::RecorderService& service)
    : owner_(owner), service_(service) {
    std::lock_guard lock(owner_.mutex_);
    owner_.services_.insert(&service_);
    // A worker that registers after abandonAll is abandoned here, so it never waits on the server.
    if (owner_.abandoned_) service_.caller().abandon();
}

InFlightServices::Registration::~Registration() {
    std::lock_guard lock(owner_.mutex_);
    owner_.services_.erase(&service_);
}

void InFlightServices::abandonAll() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    for (auto* service : services_) service->caller().abandon();
}

}  // namespace orvanta::control
