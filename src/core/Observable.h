#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/RunLoop.h"

namespace orvanta::core {

// Keeps an observation alive; destroying it (or calling reset) ends the observation. Ending a
// signal's observation waits for a call of it running on another thread (see Signal).
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset() {
        if (cancel_) std::exchange(cancel_, nullptr)();
    }
    explicit operator bool() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

namespace detail {

// The gate every call of one connected slot passes through. A call enters (refused once the
// connection is closed) and leaves; closing waits until no call is inside except those of the closing
// thread itself, so a slot may end its own connection from within a call.
//
// The slot's function is released exactly once, by whoever sees the gate closed with no call inside:
// close() when it returns true, otherwise the last leave() that returns true.
class SlotGate {
public:
    bool enter() {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        callers_.push_back(std::this_thread::get_id());
        return true;
    }

    // True when the caller must release the slot now.
    bool leave() {
        std::lock_guard lock(mutex_);
        auto it = std::find(callers_.begin(), callers_.end(), std::this_thread::get_id());
        if (it != callers_.end()) callers_.erase(it);
        if (!open_) idle_.notify_all();
        return retireLocked();
    }

    // Refuses further calls and waits for the calls on other threads. True when the caller must
    // release the slot now; false when a call on this thread is still running (the slot is released
    // when it leaves) or the gate was already closed.
    bool close() {
        std::unique_lock lock(mutex_);
        if (!open_) return false;
        open_ = false;
        const auto self = std::this_thread::get_id();
        closing_ = true;
        idle_.wait(lock, [&] {
            return std::all_of(callers_.begin(), callers_.end(), [&](std::thread::id id) { return id == self; });
        });
        closing_ = false;
        return retireLocked();
    }

private:
    bool retireLocked() {
        if (open_ || retired_ || closing_ || !callers_.empty()) return false;
        retired_ = true;
        return true;
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    bool open_ = true;
    bool retired_ = false;
    bool closing_ = false;                 // close() is waiting for calls on other threads
    std::vector<std::thread::id> callers_; // one entry per call inside, by thread
};

}  // namespace detail

// A list of listeners.
//
// A listener is called either on the thread that emits (connect(slot)) or on a run loop
// (connect(slot, loop)): then each emission posts one call to the loop carrying copies of the
// arguments, also when the emitting thread is the loop's own thread, so that calls keep the order of
// the emissions. Connecting and emitting are safe from any thread.
//
// Emitting calls a snapshot of the listeners, so a listener may unsubscribe itself or others.
//
// Disconnecting (Subscription::reset or its destruction) returns only when no call of that slot is
// running and none will start, except a call running on the disconnecting thread itself: a slot may
// end its own subscription from inside the call, and that call then finishes normally. A posted call
// that has not started when its subscription ends never runs. Once the last call is over the slot's
// function (and what it captured) is released. Because a disconnect waits, it must not be made while
// holding a lock the slot takes, nor from a thread the slot waits for (a slot that blocks on the loop
// thread, for instance with RunLoop::postAndWait, must not be disconnected on the loop thread; connect
// it to the loop instead). A loop given to connect must outlive the subscription.
template <typename... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;

    Signal() : shared_(std::make_shared<Shared>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // Calls slot on the emitting thread.
    [[nodiscard]] Subscription connect(Slot slot) const { return add(std::move(slot), nullptr, nullptr); }

    // Calls slot on the thread running loop, with copies of the arguments.
    [[nodiscard]] Subscription connect(Slot slot, RunLoop& loop) const {
        static_assert((!std::is_rvalue_reference_v<Args> && ...), "arguments posted to a loop are passed as lvalues");
        return add(std::move(slot), &loop, &Signal::postCall);
    }

    void emit(Args... args) const {
        std::vector<std::shared_ptr<Connection>> snapshot;
        {
            std::lock_guard lock(shared_->mutex);
            snapshot.reserve(shared_->connections.size());
            for (const auto& entry : shared_->connections) snapshot.push_back(entry.second);
        }
        for (const auto& connection : snapshot) {
            if (!connection->gate.enter()) continue;
            Call call(*connection);
            if (connection->loop != nullptr)
                connection->post(connection, args...);
            else
                connection->slot(args...);
        }
    }

    size_t listenerCount() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->connections.size();
    }

private:
    struct Connection;
    using Poster = void (*)(const std::shared_ptr<Connection>&, Args...);

    struct Connection {
        detail::SlotGate gate;
        Slot slot;                 // only touched inside the gate, or once it is retired
        RunLoop* loop = nullptr;   // where calls are posted; none: called by the emitter
        Poster post = nullptr;
    };

    // One pass through a connection's gate; releases the slot when it is the last one after a close.
    class Call {
    public:
        explicit Call(Connection& connection) : connection_(connection) {}
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        ~Call() {
            if (connection_.gate.leave()) connection_.slot = nullptr;
        }

    private:
        Connection& connection_;
    };

    struct Shared {
        std::mutex mutex;
        uint64_t nextId = 0;
        std::map<uint64_t, std::shared_ptr<Connection>> connections;
    };

    // Runs on the emitting thread, inside the gate, so a disconnect waits until the call is queued and
    // a loop that outlives the subscription is never posted to after it.
    static void postCall(const std::shared_ptr<Connection>& connection, Args... args) {
        connection->loop->post([connection, values = std::tuple<std::decay_t<Args>...>(args...)]() mutable {
            if (!connection->gate.enter()) return;
            Call call(*connection);
            std::apply(connection->slot, values);
        });
    }

    Subscription add(Slot slot, RunLoop* loop, Poster post) const {
        auto connection = std::make_shared<Connection>();
        connection->slot = std::move(slot);
        connection->loop = loop;
        connection->post = post;
        uint64_t id;
        {
            std::lock_guard lock(shared_->mutex);
            id = ++shared_->nextId;
            shared_->connections.emplace(id, connection);
        }
        std::weak_ptr<Shared> weak = shared_;
        return Subscription([weak, id, connection] {
            if (auto shared = weak.lock()) {
                std::lock_guard lock(shared->mutex);
                shared->connections.erase(id);
            }
            if (connection->gate.close()) connection->slot = nullptr;
        });
    }

    std::shared_ptr<Shared> shared_;
};

// An object whose named properties can be observed. A derived property is re-announced whenever
// one of the keys it depends on changes (see dependentKeys).
class Observable {
public:
    using KeyCallback = std::function<void(const std::string& key)>;
    // base key -> derived keys that must be re-announced when it changes
    using DependencyTable = std::map<std::string, std::vector<std::string>>;

    Observable() = default;
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;
    virtual ~Observable() = default;

    // Called with the key after each change of it (or of a key it depends on), on the thread that
    // announced the change.
    [[nodiscard]] Subscription observe(const std::string& key, KeyCallback callback) const {
        return signalFor(key).connect(std::move(callback));
    }
    // The same, called on the thread running loop (see Signal).
    [[nodiscard]] Subscription observe(const std::string& key, KeyCallback callback, RunLoop& loop) const {
        return signalFor(key).connect(std::move(callback), loop);
    }

    // Announces a change of key and of every property derived from it.
    void didChangeValueForKey(const std::string& key) {
        std::set<std::string> announced;
        announce(key, announced);
    }

    // The keys whose change also announces `key`.
    std::vector<std::string> keyPathsForValuesAffectingKey(const std::string& key) const {
        std::vector<std::string> result;
        for (const auto& [base, derived] : dependentKeys())
            for (const auto& d : derived)
                if (d == key) result.push_back(base);
        return result;
    }

protected:
    virtual const DependencyTable& dependentKeys() const {
        static const DependencyTable none;
        return none;
    }

private:
    Signal<const std::string&>& signalFor(const std::string& key) const {
        std::lock_guard lock(mutex_);
        auto& slot = signals_[key];
        if (!slot) slot = std::make_unique<Signal<const std::string&>>();
        return *slot;
    }
    void announce(const std::string& key, std::set<std::string>& announced) {
        if (!announced.insert(key).second) return;
        Signal<const std::string&>* signal = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto it = signals_.find(key);
            if (it != signals_.end()) signal = it->second.get();
        }
        if (signal) signal->emit(key);
        const auto& table = dependentKeys();
        auto it = table.find(key);
        if (it != table.end())
            for (const auto& derived : it->second) announce(derived, announced);
    }

    // Observing a key creates its signal, also through a const view.
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::unique_ptr<Signal<const std::string&>>> signals_;
};

// A single observable value, for state shared between controllers (for example "logged in").
// A const Property is a read-only view of it: it can be read and observed, not set.
template <typename T>
class Property {
public:
    explicit Property(T initial = T{}) : value_(std::move(initial)) {}
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // Announces only real changes.
    void set(T value) {
        {
            std::lock_guard lock(mutex_);
            if (value_ == value) return;
            value_ = value;
        }
        changed_.emit(value);
    }
    // Called with the new value after each real change, on the thread that set it.
    [[nodiscard]] Subscription observe(std::function<void(const T&)> callback) const {
        return changed_.connect(std::move(callback));
    }
    // The same, called on the thread running loop with a copy of the new value (see Signal).
    [[nodiscard]] Subscription observe(std::function<void(const T&)> callback, RunLoop& loop) const {
        return changed_.connect(std::move(callback), loop);
    }

private:
    mutable std::mutex mutex_;
    T value_;
    Signal<const T&> changed_;
};

}  // namespace orvanta::core
