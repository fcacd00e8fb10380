#pragma once

#include <memory>

#include <QObject>
#include <QTimer>

#include "core/RunLoop.h"

namespace orvanta::ui {

// Lets the Qt event loop run the application's main loop on the GUI thread. A task posted from any
// thread wakes the Qt loop with a queued call that runs the loop's pending work; a single-shot timer
// is armed for the moment the loop's next timer is due. Nothing polls.
//
// Work is not run re-entrantly: while a task of the loop shows a modal dialog (whose nested Qt loop
// keeps the window painting), further tasks wait until that task returns.
class QtRunLoopDriver : public QObject {
    Q_OBJECT
public:
    explicit QtRunLoopDriver(core::RunLoop& loop, QObject* parent = nullptr);
    ~QtRunLoopDriver() override;
    QtRunLoopDriver(const QtRunLoopDriver&) = delete;
    QtRunLoopDriver& operator=(const QtRunLoopDriver&) = delete;

private:
    struct Waker;
    void process();

    core::RunLoop& loop_;
    std::shared_ptr<Waker> waker_;
    QTimer timer_;
    bool processing_ = false;
};

}  // namespace orvanta::ui
