#include "core/Observable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/RunLoop.h"
#include "support/Latch.h"

using namespace orvanta::core;
using namespace std::chrono_literals;

namespace {

using orvanta::test::kGenerous;
using orvanta::test::Latch;

// Spins until done() holds; false when kGenerous passes first.
bool spinUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// A loop run by a thread of its own for the length of a test.
class LoopThread {
public:
    LoopThread() : thread_([this] { loop_.run(); }) {}
    ~LoopThread() {
        loop_.stop();
        thread_.join();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;
    RunLoop& loop() { return loop_; }

private:
    RunLoop loop_;
    std::thread thread_;
};

// What a slot works on: heap memory, so that a call after its destruction is a use after free.
struct Target {
    std::vector<int> cells = std::vector<int>(256, 1);
    std::atomic<int> calls{0};
    std::atomic<int> sum{0};
    // Gives the processor away in the middle, so that a reset often comes while a call is running.
    void touch() {
        ++calls;
        for (int round = 0; round < 2; ++round) {
            int total = 0;
            for (int cell : cells) total += cell;
            sum += total;
            std::this_thread::yield();
        }
    }
    // For a slot that ends its own subscription.
    Subscription subscription;
    std::atomic<bool> armed{false};    // subscription is stored
    std::atomic<bool> claimed{false};  // one call has taken on the reset
};

// Threads emitting a signal without pause until stopped (at the latest when this goes away).
class Emitters {
public:
    Emitters(const Signal<int>& signal, int count) {
        for (int e = 0; e < count; ++e)
            threads_.emplace_back([this, &signal] {
                for (int i = 0; !stopped_; ++i) {
                    signal.emit(i);
                    std::this_thread::yield();
                }
            });
    }
    ~Emitters() { stop(); }
    Emitters(const Emitters&) = delete;
    Emitters& operator=(const Emitters&) = delete;
    void stop() {
        stopped_ = true;
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
    }

private:
    std::atomic<bool> stopped_{false};
    std::vector<std::thread> threads_;
};

TEST(SignalTest, SlotNeverRunsAfterItsSubscriptionEnds) {
    struct Mode {
        const char* name;
        bool onLoop;      // delivered on a loop thread rather than on the emitting threads
        bool fromInside;  // the slot ends its own subscription instead of the main thread
    };
    const Mode modes[] = {
        {"emitting threads, reset by the owner", false, false},
        {"emitting threads, reset inside the slot", false, true},
        {"loop thread, reset by the owner", true, false},
        {"loop thread, reset inside the slot", true, true},
    };
    constexpr int kIterations = 2000;
    constexpr int kEmitters = 2;

    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        LoopThread loopThread;
        Signal<int> signal;
        std::atomic<int> late{0};  // calls seen running after their subscription ended
        Emitters emitters(signal, kEmitters);

        for (int iteration = 0; iteration < kIterations; ++iteration) {
            auto target = std::make_unique<Target>();
            auto ended = std::make_shared<std::atomic<bool>>(false);
            Signal<int>::Slot slot = [t = target.get(), ended, &late, fromInside = mode.fromInside](int) {
                if (*ended) {
                    ++late;
                    return;
                }
                t->touch();
                if (fromInside && t->armed && !t->claimed.exchange(true)) {
                    t->subscription.reset();
                    t->touch();  // the call that ended the subscription carries on
                    *ended = true;
                    return;
                }
                if (*ended) ++late;
            };
            auto subscription = mode.onLoop ? signal.connect(std::move(slot), loopThread.loop())
                                            : signal.connect(std::move(slot));
            if (mode.fromInside) {
                target->subscription = std::move(subscription);
                target->armed = true;
                ASSERT_TRUE(spinUntil([&] { return ended->load(); })) << "iteration " << iteration;
            } else {
                ASSERT_TRUE(spinUntil([&] { return target->calls > 0; })) << "iteration " << iteration;
                subscription.reset();
                *ended = true;
            }
            target.reset();
        }

        emitters.stop();
        EXPECT_EQ(late.load(), 0);
        EXPECT_EQ(signal.listenerCount(), 0u);
    }
}

TEST(SignalTest, ResetFromAnotherThreadWaitsForTheRunningCall) {
    for (bool onLoop : {false, true}) {
        SCOPED_TRACE(onLoop ? "on a loop" : "on the emitting thread");
        LoopThread loopThread;
        Signal<> signal;
        Latch entered;
        std::atomic<bool> mayFinish{false}, finished{false};
        auto slot = [&] {
            entered.set();
            while (!mayFinish) std::this_thread::yield();
            finished = true;
        };
        auto subscription = onLoop ? signal.connect(slot, loopThread.loop()) : signal.connect(slot);

        std::thread emitter([&] { signal.emit(); });
        ASSERT_TRUE(entered.wait());
        // Lets the call finish a little later, while this thread is inside reset().
        std::thread releaser([&] {
            std::this_thread::sleep_for(50ms);
            mayFinish = true;
        });
        subscription.reset();
        EXPECT_TRUE(finished);
        releaser.join();
        emitter.join();
    }
}

TEST(SignalTest, ListenersMayEndTheirOwnAndOthersSubscriptionsWhileBeingCalled) {
    Signal<int> signal;
    std::vector<std::string> calls;
    Subscription first, second, third;
    first = signal.connect([&](int v) {
        calls.push_back("first " + std::to_string(v));
        first.reset();
        second.reset();  // not yet called in this emission: it is not called at all
    });
    second = signal.connect([&](int v) { calls.push_back("second " + std::to_string(v)); });
    third = signal.connect([&](int v) { calls.push_back("third " + std::to_string(v)); });

    signal.emit(1);
    signal.emit(2);

    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "third 1", "third 2"}));
    EXPECT_EQ(signal.listenerCount(), 1u);
}

TEST(SignalTest, LoopDeliveryArrivesOnTheLoopThreadInOrderWithCopiedArguments) {
    RunLoop loop;  // this thread runs it
    Signal<const std::string&> signal;
    constexpr int kCount = 500;
    std::vector<std::string> seen;
    bool allOnLoopThread = true;
    auto subscription = signal.connect(
        [&](const std::string& text) {
            allOnLoopThread = allOnLoopThread && loop.isLoopThread();
            seen.push_back(text);
        },
        loop);

    // Each argument is a temporary gone long before its call runs.
    std::thread emitter([&] {
        for (int i = 0; i < kCount; ++i) signal.emit(std::to_string(i) + std::string(40, '.'));
    });
    EXPECT_TRUE(loop.runUntil([&] { return seen.size() == kCount; }, kGenerous));
    emitter.join();

    std::vector<std::string> expected;
    for (int i = 0; i < kCount; ++i) expected.push_back(std::to_string(i) + std::string(40, '.'));
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(allOnLoopThread);
}

TEST(SignalTest, ResetOnTheLoopThreadDropsCallsNotYetRunAndReleasesTheSlot) {
    RunLoop loop;
    Signal<int> signal;
    std::vector<int> direct, posted;
    auto state = std::make_shared<int>(0);
    std::weak_ptr<int> slotState = state;
    auto directSubscription = signal.connect([&](int v) { direct.push_back(v); });
    auto subscription = signal.connect([&posted, state = std::move(state)](int v) { posted.push_back(v); }, loop);

    // Emitting on the loop thread still posts, so the calls keep the order of the emissions.
    signal.emit(1);
    signal.emit(2);
    EXPECT_EQ(direct, (std::vector<int>{1, 2}));
    EXPECT_TRUE(posted.empty());
    loop.processPending();
    EXPECT_EQ(posted, (std::vector<int>{1, 2}));

    signal.emit(3);
    std::thread([&] { signal.emit(4); }).join();
    subscription.reset();
    EXPECT_TRUE(slotState.expired()) << "the slot is released although calls are still queued";
    loop.processPending();
    EXPECT_EQ(posted, (std::vector<int>{1, 2}));
    EXPECT_EQ(direct, (std::vector<int>{1, 2, 3, 4}));
}

// Derives "summary" from "title".
class Document : public Observable {
protected:
    const DependencyTable& dependentKeys() const override {
        static const DependencyTable table = {{"title", {"summary"}}};
        return table;
    }
};

TEST(PropertyTest, ReadOnlyViewsObserveOnALoop) {
    RunLoop loop;
    Property<int> property(0);
    const Property<int>& view = property;
    Document document;
    const Observable& documentView = document;

    std::vector<int> values;
    std::vector<std::string> keys;
    bool allOnLoopThread = true;
    auto valueSubscription = view.observe(
        [&](const int& value) {
            allOnLoopThread = allOnLoopThread && loop.isLoopThread();
            values.push_back(value);
        },
        loop);
    auto keySubscription = documentView.observe(
        "summary",
        [&](const std::string& key) {
            allOnLoopThread = allOnLoopThread && loop.isLoopThread();
            keys.push_back(key);
        },
        loop);

    std::thread writer([&] {
        for (int v : {1, 2, 2, 3}) property.set(v);  // the repeated value is no change
        document.didChangeValueForKey("title");
    });
    EXPECT_TRUE(loop.runUntil([&] { return values.size() == 3 && keys.size() == 1; }, kGenerous));
    writer.join();

    EXPECT_EQ(view.get(), 3);
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(keys, (std::vector<std::string>{"summary"}));
    EXPECT_TRUE(allOnLoopThread);
}

}  // namespace
