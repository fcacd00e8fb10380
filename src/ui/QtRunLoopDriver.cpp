#include "ui/QtRunLoopDriver.h"

#include <chrono>
#include <mutex>

#include <QMetaObject>

namespace orvanta::ui {

// Shared with the loop's wake-up handler, which may run on any thread and outlive the driver: it
// posts at most one queued call at a time, and none once the driver is gone.
struct QtRunLoopDriver::Waker {
    std::mutex mutex;
    QtRunLoopDriver* driver = nullptr;
    bool queued = false;

    void wake() {
        std::lock_guard lock(mutex);
        if (!driver || queued) return;
        queued = true;
        QtRunLoopDriver* target = driver;
        QMetaObject::invokeMethod(target, [target] { target->process(); }, Qt::QueuedConnection);
    }
    void processing() {
        std::lock_guard lock(mutex);
        queued = false;
    }
    void detach() {
        std::lock_guard lock(mutex);
        driver = nullptr;
    }
};

QtRunLoopDriver::QtRunLoopDriver(core::RunLoop& loop, QObject* parent)
    : QObject(parent), loop_(loop), waker_(std::make_shared<Waker>()) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { process(); });
    waker_->driver = this;
    loop_.setWakeUpHandler([waker = waker_] { waker->wake(); });
    // Work queued before the driver existed.
    waker_->wake();
}

QtRunLoopDriver::~QtRunLoopDriver() {
    loop_.setWakeUpHandler({});
    waker_->detach();
}

void QtRunLoopDriver::process() {
    waker_->processing();
    if (processing_) return;  // inside a modal dialog's nested loop; the outer pass comes back
    processing_ = true;
    const auto next = loop_.processPending();
    processing_ = false;
    if (!next) {
        timer_.stop();
        return;
    }
    const auto wait = *next - core::RunLoop::Clock::now();
    if (wait <= core::RunLoop::Clock::duration::zero()) {
        // More tasks: run them after the events already waiting in Qt's queue.
        waker_->wake();
        return;
    }
    // Rounded up, so that the timer never fires before the loop's timer is due.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
    timer_.start(static_cast<int>(std::min<std::chrono::milliseconds::rep>(ms.count(), 24 * 3600 * 1000)));
}

}  // namespace orvanta::ui
