#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/devices/CaptureInput.h"
#include "core/Error.h"

namespace orvanta::capture {

// Opens cameras through libavdevice, each open on a thread of its own so that the caller waits
// no longer than it chooses to, and owns those threads.
//
// An open the caller gave up on is interrupted (FFmpeg gives up wherever it polls its interrupt
// callback) and left to end here; it is joined at the next open or when the opener is destroyed.
// The destructor interrupts every open still under way and joins it, waiting at most
// kShutdownWait in all: an open stuck inside a driver call that ignores the interrupt is the one
// case left to end on its own (logged), because a hung device must not hang the program that
// lets go of it. Such a thread touches only the state it shares with this opener's attempt, never
// the opener itself.
class CameraOpener {
public:
    static constexpr std::chrono::milliseconds kShutdownWait{500};

    CameraOpener() = default;
    ~CameraOpener();
    CameraOpener(const CameraOpener&) = delete;
    CameraOpener& operator=(const CameraOpener&) = delete;

    // `inputFormatName` "video4linux2" with a device node as `url` (asked for the size and frame
    // rate of `format`), or "lavfi" with a filter graph such as "testsrc2=size=640x480:rate=15"
    // (which sets its own size and rate). Pictures are decoded (raw, MJPEG or whatever the device
    // gives) and delivered as CameraFrame objects in the device's pixel format, stamped with the
    // steady clock in microseconds when they arrive.
    //
    // `pacedByClock` holds each picture back until it is due (for sources that would otherwise
    // produce pictures as fast as they can, such as test patterns). The caller waits at most
    // `openTimeLimit`: a device that does not answer by then gives kCaptureDeviceTimedOut while the
    // open is interrupted and ends on its thread. Null with *error set on failure. Any thread.
    std::unique_ptr<VideoInput> open(const std::string& inputFormatName, const std::string& url,
                                     const CameraFormat& format, bool pacedByClock,
                                     std::chrono::milliseconds openTimeLimit, core::Error* error);

    // Joins the opens given up on that have ended since; returns how many are still going on.
    std::size_t joinFinishedOpens();

    struct Attempt;

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Attempt>> abandoned_;
};

}  // namespace orvanta::capture
