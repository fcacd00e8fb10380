/*
 * Turns the asynchronous SimpleSoapCaller into a blocking call. A WorkerThread owns the run loop
 * on which transfers and their callbacks run. callSoapMethod posts the start of each call to that
 * loop, then sleeps on soapCondition_ until a callback fills results_ or error_, the wait runs
 * out, or abandon() wakes it. Each call gets a new number in currentCall_, passed through the
 * caller as its state, so assignSoapResult drops outcomes of calls already given up.
 */
#include "service/SynchronousSoapCaller.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/Log.h"

namespace orvanta::service {

// ---- WorkerThread --------------------------------------------------------------------------------

WorkerThread::WorkerThread() { thread_ = std::thread(&WorkerThread::threadMain, this); }

// closeThread comes first because it queues the task that ends the loop; without that task, join
// would wait forever.
WorkerThread::~WorkerThread() {
    closeThread();
    join();
}

void WorkerThread::threadMain() {
    // Claim the loop before anyone is told it runs, so that work posted from other threads always
    // goes through the queue.
    loop_.processPending();
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    threadStartCondition_.notify_all();

    while (!done_) loop_.run();

    // Later posts are ignored and threads waiting in postAndWait are released.
    loop_.shutdown();
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        ended_ = true;
    }
    // With ended_ set, a blocked waitForStart returns false instead of waiting another 2 seconds.
    threadStartCondition_.notify_all();
}

bool WorkerThread::waitForStart() {
    std::unique_lock lock(mutex_);
    while (!running_ && !ended_) threadStartCondition_.wait_for(lock, std::chrono::seconds(2));
    return running_;
}

void WorkerThread::closeThread() {
    loop_.post([this] {
        done_ = true;
        loop_.stop();
    });
}

void WorkerThread::join() {
    // Skipped on the worker thread itself, where std::thread::join would fail with a deadlock
    // error.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool WorkerThread::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

// ---- SynchronousSoapCaller -----------------------------------------------------------------------

SynchronousSoapCaller::SynchronousSoapCaller(std::string url, bool logSoap) : caller_(wt_.runLoop(), logSoap) {
    caller_.setURL(std::move(url));
    caller_.setCallback(this);
    caller_.setTransferTimeout(kDefaultTransferSeconds);
}

SynchronousSoapCaller::~SynchronousSoapCaller() {
    // Cancels the transfer in flight and waits for a callback that is running to return.
    caller_.setCallback(nullptr);
    // The worker loop is stopped and joined before the members are destroyed, caller_ first since
    // it is declared after wt_.
    wt_.closeThread();
    wt_.join();
}

core::Error SynchronousSoapCaller::timeoutError() {
    return core::Error(core::kOrvantaErrorDomain, 88, "Webservice Failure", "Timeout waiting on SOAP call");
}

void SynchronousSoapCaller::setTimeouts(double transferSeconds, double waitSeconds) {
    caller_.setTransferTimeout(transferSeconds);
    waitSeconds_ = waitSeconds;
}

void SynchronousSoapCaller::setLogSoap(bool logSoap) { caller_.setLogSoap(logSoap); }

std::optional<model::ResultMap> SynchronousSoapCaller::callSoapMethod(const std::string& method, const std::string& ns,
                                                                      const std::string& extension,
                                                                      const std::vector<std::string>* names,
                                                                      const std::vector<SoapValue>* values,
                                                                      core::Error* errorOut) {
    auto fail = [&](core::Error error) -> std::optional<model::ResultMap> {
        if (errorOut) *errorOut = std::move(error);
        return std::nullopt;
    };

    // An abandoned caller, or a worker whose thread has ended, gets error 88 at once and nothing
    // is queued.
    if (abandoned_.load() || !wt_.waitForStart()) return fail(timeoutError());

    // The request stops at the first absent piece: no names, no values.
    const std::vector<SoapValue>* sentValues = names ? values : nullptr;

    // Start the call on the worker thread; it returns as soon as the transfer is queued.
    const bool started = wt_.runLoop().postAndWait([&] {
        uint64_t call;
        {
            std::lock_guard lock(mutex_);
            results_.reset();
            error_.reset();
            // Old outcomes are cleared and the new number is taken under one lock, so a late
            // outcome of an earlier call carries an older number and is rejected.
            call = ++currentCall_;
        }
        caller_.callSoapMethod(method, ns, extension, names, sentValues, std::any(call));
    });
    // False when the worker could not run the task, for example once its loop has shut down; this
    // is reported as a time-out too.
    if (!started) return fail(timeoutError());

    // A negative wait is clamped to zero, so the predicate is checked once and, with no outcome
    // yet, the call gives up at once.
    const auto wait = std::chrono::duration<double>(std::max(0.0, waitSeconds_.load()));
    std::unique_lock lock(mutex_);
    soapCondition_.wait_for(lock, wait,
                            [this] { return error_.has_value() || results_.has_value() || abandoned_.load(); });
    std::optional<core::Error> error = std::move(error_);
    std::optional<model::ResultMap> results = std::move(results_);
    error_.reset();
    results_.reset();
    lock.unlock();

    if (error) return fail(std::move(*error));
    if (results) {
        // A success also overwrites any error left in *errorOut by an earlier call.
        if (errorOut) *errorOut = core::Error();
        return results;
    }
    // Nothing came: give up on this call so that it cannot report later.
    caller_.cancel();
    // abandoned_ tells apart the two ways the wait can end; wait.count() is the clamped limit,
    // 120.0 by default.
    if (abandoned_.load())
        core::logf("%s %s given up", ORV_FUNC, method.c_str());
    else
        core::logf("%s no outcome for %s within %.1f seconds", ORV_FUNC, method.c_str(), wait.count());
    return fail(timeoutError());
}

void SynchronousSoapCaller::abandon() {
    {
        std::lock_guard lock(mutex_);
        // Set under mutex_ so that a waiter between its predicate check and its sleep cannot miss
        // the notify below.
        abandoned_ = true;
    }
    caller_.cancel();
    soapCondition_.notify_all();
}

void SynchronousSoapCaller::assignSoapResult(std::optional<model::ResultMap> results, std::optional<core::Error> error,
                                             const std::any& state) {
    {
        std::lock_guard lock(mutex_);
        // A state that is not a uint64_t, or that holds an older call's number, is dropped without
        // waking the waiter.
        const auto* call = std::any_cast<uint64_t>(&state);
        if (!call || *call != currentCall_) return;
        results_ = std::move(results);
        error_ = std::move(error);
    }
    soapCondition_.notify_all();
}

void SynchronousSoapCaller::onSoapError(const core::Error& error, ISoapCaller*, const std::any& state) {
    assignSoapResult(std::nullopt, error, state);
}

void SynchronousSoapCaller::onSoapData(model::ResultMap data, ISoapCaller*, const std::any& state) {
    assignSoapResult(std::move(data), std::nullopt, state);
}

}  // namespace orvanta::service
