#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <QEventLoop>
#include <QTest>

#include "core/RunLoop.h"
#include "ui/QtRunLoopDriver.h"

namespace orvanta::ui {
namespace {

using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& cond) { return QTest::qWaitFor(cond, 20000); }

// Tasks posted from other threads, and timers, run on the GUI thread while only Qt's loop runs.
TEST(QtRunLoopDriverTest, QtLoopRunsPostedTasksAndTimers) {
    core::RunLoop loop;
    std::vector<std::string> ran;
    loop.post([&] { ran.push_back("posted before the driver"); });
    QtRunLoopDriver driver(loop);

    const auto gui = std::this_thread::get_id();
    std::atomic<bool> wrongThread{false};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            loop.post([&, i] {
                if (std::this_thread::get_id() != gui) wrongThread = true;
                if (i == 99) ran.push_back("posted by a worker");
            });
    });
    worker.join();
    auto once = loop.schedule(30ms, false, [&] { ran.push_back("one-shot timer"); });
    int repeats = 0;
    auto repeating = loop.schedule(10ms, true, [&] { ++repeats; });

    EXPECT_TRUE(waitFor([&] { return ran.size() == 3 && repeats >= 3; }));
    repeating.invalidate();
    EXPECT_FALSE(wrongThread);
    EXPECT_EQ(ran, (std::vector<std::string>{"posted before the driver", "posted by a worker", "one-shot timer"}));
}

// A task that runs a nested Qt loop (a modal dialog does) is not interrupted by the tasks after it.
TEST(QtRunLoopDriverTest, NestedQtLoopDoesNotReenterTheMainLoop) {
    core::RunLoop loop;
    QtRunLoopDriver driver(loop);
    std::vector<std::string> order;
    bool nestedLoopRan = false;
    loop.post([&] {
        order.push_back("modal begins");
        loop.post([&] { order.push_back("next task"); });
        QEventLoop nested;
        QMetaObject::invokeMethod(&nested, [&] {
            nestedLoopRan = true;
            nested.quit();
        }, Qt::QueuedConnection);
        nested.exec();
        order.push_back("modal ends");
    });
    EXPECT_TRUE(waitFor([&] { return order.size() == 3; }));
    EXPECT_TRUE(nestedLoopRan);
    EXPECT_EQ(order, (std::vector<std::string>{"modal begins", "modal ends", "next task"}));
}

// Posting after the driver is gone reaches nobody, and a new driver picks up the queued work.
TEST(QtRunLoopDriverTest, WorkPostedWithoutADriverWaitsForTheNextOne) {
    core::RunLoop loop;
    bool ran = false;
    {
        QtRunLoopDriver driver(loop);
    }
    std::thread([&] { loop.post([&] { ran = true; }); }).join();
    QTest::qWait(0);
    EXPECT_FALSE(ran);
    QtRunLoopDriver driver(loop);
    EXPECT_TRUE(waitFor([&] { return ran; }));
}

}  // namespace
}  // namespace orvanta::ui
