#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "capture/CaptureExtras.h"
#include "capture/MovieWriter.h"
#include "core/Error.h"

namespace orvanta::extras {

class PicturePool;
class PipeWireScreenStream;
class ScreenCastCancellation;
struct ScreenPicture;

// Screen capture on a Wayland desktop: the desktop shares the screen through xdg-desktop-portal
// (its own dialog the first time; later the restore token kept in the settings shares the same
// screen without asking) and sends it as a PipeWire stream. Frames go to the movie writer at the
// frame rate of the settings: the desktop sends pictures only when the screen changes, so a frame
// repeats the newest picture, with the cursor painted where the desktop last put it.
//
// The movie starts when the capture starts, so that it lines up with the recording's other
// streams: the first picture also stands for the time the desktop took to share the screen.
//
// The portal conversation runs on a thread of its own and never holds up the caller. Failures (the
// screen not shared, the share ended or revoked, the movie not writable) are reported once through
// the stop callback; the movie keeps what was written, and endRecording() closes it.
class PortalScreenCapture final : public capture::MovieWriterDelegate {
public:
    explicit PortalScreenCapture(const OrvantaCaptureHost& host);
    ~PortalScreenCapture() override;
    PortalScreenCapture(const PortalScreenCapture&) = delete;
    PortalScreenCapture& operator=(const PortalScreenCapture&) = delete;

    void setStopCallback(OrvantaCaptureStopCallback callback, void* user);
    void captureToPath(const std::string& path);
    void endRecording();

    void movieWriterFailedWithError(capture::MovieWriter& writer, const core::Error& error) override;

private:
    void runSession();
    void runFrames();
    // The desktop stopped sharing.
    void shareEnded(const std::string& reason);
    void fail(const core::Error& error);
    double now() const;
    std::optional<std::string> restoreToken() const;
    void keepRestoreToken(const std::optional<std::string>& token) const;
    // Creates the writer at the first picture (on the frame thread).
    bool openWriter(const ScreenPicture& first);

    OrvantaCaptureHost host_;

    std::mutex callbackMutex_;  // held while the callback runs
    OrvantaCaptureStopCallback callback_ = nullptr;
    void* callbackUser_ = nullptr;
    bool reported_ = false;  // under callbackMutex_

    std::string path_;
    std::int64_t rate_ = 5;
    double start_ = 0;
    std::unique_ptr<ScreenCastCancellation> cancellation_;
    std::thread session_;
    std::thread frames_;

    // Shared between the threads.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::shared_ptr<PipeWireScreenStream> stream_;
    std::optional<double> endedAt_;

    // The frame thread's.
    std::shared_ptr<PicturePool> pool_;
    std::unique_ptr<capture::MovieWriter> writer_;
    bool writerFailed_ = false;
    std::uint64_t picturesCopied_ = 0, framesQueued_ = 0;
};

}  // namespace orvanta::extras
