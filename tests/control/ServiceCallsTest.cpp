// Server calls off the main loop: a call counts as pending until its outcome has reached the main
// loop, so a caller that waits for "no call pending" also sees what the call did.
#include "control/ServiceCalls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "service/RecorderService.h"

namespace orvanta::control {
namespace {

using namespace std::chrono_literals;

TEST(ServiceCallsTest, ACallIsPendingUntilItsOutcomeIsDeliveredAndAbandonedCallsAreNot) {
    core::RunLoop& loop = core::RunLoop::main();
    ServiceCalls calls(loop, [] { return std::make_unique<service::RecorderService>("127.0.0.1:9"); });
    std::atomic<bool> worked{false};
    int delivered = 0;
    calls.run([&](service::RecorderService&) { worked = true; }, [&](std::exception_ptr) { ++delivered; });
    EXPECT_EQ(calls.pending(), 1);
    // The worker is done, but the main loop has not handed on the outcome yet.
    while (!worked) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls.pending(), 1);
    EXPECT_EQ(delivered, 0);
    ASSERT_TRUE(loop.runUntil([&] { return delivered == 1; }, 5s));
    EXPECT_EQ(calls.pending(), 0);

    // Given up: not pending any more, and its outcome never comes.
    calls.run([](service::RecorderService&) { std::this_thread::sleep_for(50ms); },
              [&](std::exception_ptr) { ++delivered; });
    EXPECT_EQ(calls.pending(), 1);
    calls.abandonAll();
    EXPECT_EQ(calls.pending(), 0);
    loop.runUntil([] { return false; }, 200ms);
    EXPECT_EQ(delivered, 1);
}

}  // namespace
}  // namespace orvanta::control
