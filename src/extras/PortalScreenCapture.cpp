/*
 * Records the shared screen to a movie file through the desktop's screen-cast portal.
 * captureToPath starts two threads: runSession asks the portal for a share, opens the PipeWire
 * stream and waits for the share to close, while runFrames copies pictures from that stream into
 * pooled pictures and queues one frame per tick of the configured rate to the movie writer. The
 * threads meet under mutex_ (stream_, stopping_, endedAt_) and wake_, and failures reach the
 * host's callback once per recording through fail.
 */
#include "extras/PortalScreenCapture.h"

#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "capture/screen/CaptureSize.h"
#include "capture/screen/ScreenCaptureErrors.h"
#include "core/Log.h"
#include "core/SettingsKeys.h"
#include "extras/PicturePool.h"
#include "extras/PipeWireScreenStream.h"
#include "extras/ScreenCastPortal.h"

namespace orvanta::extras {

namespace {

constexpr std::uint32_t kHighQuality = 0x300;
constexpr std::int32_t kDataRate = 512000;
// Pictures between the screen and the encoder at most, as for the X11 capture's readers.
constexpr std::size_t kPicturesInFlight = 10;

}  // namespace

PortalScreenCapture::PortalScreenCapture(const OrvantaCaptureHost& host) : host_(host) {}

PortalScreenCapture::~PortalScreenCapture() { endRecording(); }

// Seconds on the steady clock since its epoch; runFrames turns start_ + k / rate back into a
// steady_clock time point, so both must use this clock.
double PortalScreenCapture::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void PortalScreenCapture::setStopCallback(OrvantaCaptureStopCallback callback, void* user) {
    std::lock_guard lock(callbackMutex_);
    callback_ = callback;
    callbackUser_ = user;
}

// reported_ allows one callback per recording and is reset by captureToPath; the callback runs
// with callbackMutex_ held.
void PortalScreenCapture::fail(const core::Error& error) {
    std::lock_guard lock(callbackMutex_);
    if (reported_) return;
    reported_ = true;
    core::logf("CaptureExtras: the screen capture stops: %s %s", error.localizedDescription().c_str(),
               error.localizedFailureReason().c_str());
    if (callback_)
        callback_(callbackUser_, error.domain.c_str(), static_cast<int32_t>(error.code),
                  error.localizedDescription().c_str(), error.localizedFailureReason().c_str());
}

void PortalScreenCapture::movieWriterFailedWithError(capture::MovieWriter& writer, const core::Error& error) {
    (void)writer;
    fail(error);
}

std::optional<std::string> PortalScreenCapture::restoreToken() const {
    char buffer[512];
    const int32_t length = host_.string_setting(host_.context, core::kScreenCaptureRestoreToken, buffer, sizeof buffer);
    // A length at or past the buffer size is taken as cut off and ignored, as are zero and
    // negative lengths.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

void PortalScreenCapture::keepRestoreToken(const std::optional<std::string>& token) const {
    // A token is good for one share: the newest replaces it, and none from the desktop means none.
    host_.set_string_setting(host_.context, core::kScreenCaptureRestoreToken, token ? token->c_str() : nullptr);
}

void PortalScreenCapture::captureToPath(const std::string& path) {
    // Any recording still running is ended first, so the two threads below never overlap an
    // earlier pair.
    endRecording();
    core::logf("CaptureExtras: capturing the shared screen into \"%s\"", path.c_str());
    {
        std::lock_guard lock(callbackMutex_);
        reported_ = false;
    }
    path_ = path;
    rate_ = host_.integer_setting(host_.context, core::kScreenCaptureFrameRate);
    // A zero or negative rate setting falls back to the default.
    if (rate_ <= 0) rate_ = core::kDefaultScreenCaptureFrameRate;
    start_ = now();
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        endedAt_.reset();
    }
    pool_ = PicturePool::create(kPicturesInFlight);
    writerFailed_ = false;
    picturesCopied_ = framesQueued_ = 0;
    cancellation_ = std::make_unique<ScreenCastCancellation>();
    session_ = std::thread([this] { runSession(); });
    frames_ = std::thread([this] { runFrames(); });
}

// Order matters: runFrames is joined first so it queues every due frame and stops touching
// writer_, then the writer closes the movie, then the portal wait is cancelled and runSession
// joined.
void PortalScreenCapture::endRecording() {
    if (!frames_.joinable() && !session_.joinable()) return;
    core::logf("CaptureExtras: ending the capture of \"%s\"", path_.c_str());
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (frames_.joinable()) frames_.join();  // writes the frames due until now
    if (writer_) {
        writer_->writeAndCloseMovie();
        writer_.reset();
    }
    cancellation_->cancel();
    if (session_.joinable()) session_.join();
    // The stream is moved out under mutex_ but destroyed after releasing it: its destructor takes
    // the loop lock, and a callback holding that lock can call shareEnded, which takes mutex_.
    std::shared_ptr<PipeWireScreenStream> stream;
    {
        std::lock_guard lock(mutex_);
        stream = std::move(stream_);
    }
    stream.reset();
    cancellation_.reset();
}

// Runs on the PipeWire thread or in runSession; endedAt_ keeps the first end time so frames stop
// there, and wake_ lets runFrames write up to it.
void PortalScreenCapture::shareEnded(const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        // Ending the recording closes the share too; that is no failure.
        if (stopping_) return;
        if (!endedAt_) endedAt_ = now();
    }
    wake_.notify_all();
    fail(capture::screenShareEndedError(reason));
}

// The cancellation's main context is this thread's default while the portal is used and is popped
// on each return. A refusal after cancellation is the normal end and is not reported.
void PortalScreenCapture::runSession() {
    GMainContext* context = cancellation_->context();
    g_main_context_push_thread_default(context);
    std::string error;
    std::unique_ptr<ScreenCastPortal> portal = ScreenCastPortal::connect(*cancellation_, &error);
    if (!portal) {
        if (!cancellation_->cancelled())
            fail(capture::screenShareRefusedError("The desktop's screen sharing cannot be reached: " + error + "."));
        g_main_context_pop_thread_default(context);
        return;
    }
    const std::optional<std::string> token = restoreToken();
    ScreenCastRefusal refusal;
    std::optional<ScreenCastGrant> grant = portal->start(token, &refusal);
    if (!grant) {
        if (!cancellation_->cancelled()) fail(capture::screenShareRefusedError(refusal.reason));
    } else {
        keepRestoreToken(grant->restoreToken);
        auto stream = PipeWireScreenStream::open(std::move(grant->pipeWire), grant->nodeId,
                                                 [this](const std::string& reason) { shareEnded(reason); }, &error);
        if (!stream) {
            fail(capture::screenShareRefusedError("The shared screen cannot be read: " + error + "."));
        } else {
            {
                std::lock_guard lock(mutex_);
                stream_ = std::move(stream);
            }
            if (portal->waitUntilClosed()) shareEnded("The desktop stopped sharing the screen.");
        }
    }
    portal.reset();  // closes the session
    g_main_context_pop_thread_default(context);
}

// The movie's size comes from the first picture through captureOutputSize; when the writer cannot
// open, writerFailed_ stops further attempts.
bool PortalScreenCapture::openWriter(const ScreenPicture& first) {
    std::string codec = "avc1";
    auto options = capture::MovieWriter::compressionOptions(&codec, kHighQuality, kDataRate,
                                                            static_cast<std::int32_t>(rate_), false);
    const capture::CaptureSize size = capture::captureOutputSize(first.width, first.height);
    core::logf("CaptureExtras: screen of %ux%u at %lld frames per second into %ux%u \"%s\"", first.width,
               first.height, static_cast<long long>(rate_), size.width, size.height, path_.c_str());
    writer_ = std::make_unique<capture::MovieWriter>(path_, codec, size.width, size.height, options, this);
    if (!writer_->isOpen()) {
        writer_.reset();
        writerFailed_ = true;
        return false;
    }
    return true;
}

// Each pass waits until frame `next` is due, takes a new picture if the stream has one, then
// queues frames next through last, all showing `current`. With rate 30 and about 0.25 s since
// start, last is floor(7.5) = 7, so frames 0 to 7 are queued, repeating the picture on a still
// screen.
void PortalScreenCapture::runFrames() {
    std::int64_t next = 0;  // the next frame's index; frame k is due at start + k / rate
    std::uint64_t generation = 0;
    std::shared_ptr<const ScreenPicture> current;
    for (;;) {
        bool stopping;
        std::optional<double> endedAt;
        std::shared_ptr<PipeWireScreenStream> stream;
        {
            std::unique_lock lock(mutex_);
            const auto due = std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(
                    start_ + static_cast<double>(next) / static_cast<double>(rate_))));
            // Once the share ended or the writer failed no frame is due any more, so only stopping
            // wakes the loop.
            if (endedAt_ || writerFailed_)
                wake_.wait(lock, [this] { return stopping_; });
            else
                wake_.wait_until(lock, due, [this] { return stopping_ || endedAt_.has_value(); });
            stopping = stopping_;
            endedAt = endedAt_;
            stream = stream_;
        }
        // The frames due by now, or by the moment the share ended.
        const double until = endedAt ? *endedAt : now();
        const auto last = static_cast<std::int64_t>(std::floor((until - start_) * static_cast<double>(rate_)));

        if (stream) {
            // `stream` is a shared copy, so the stream stays alive during copyPicture even after
            // endRecording takes stream_.
            std::shared_ptr<ScreenPicture> fresh = pool_->acquire();
            // Without a free picture the newest one is shown again.
            if (fresh && stream->copyPicture(*fresh, &generation)) {
                current = std::move(fresh);
                ++picturesCopied_;
            }
        }
        if (current && !writer_ && !writerFailed_) openWriter(*current);
        if (current && writer_) {
            for (; next <= last; ++next) {
                writer_->compressFrameOnSeparateThread(
                    std::make_shared<PictureFrame>(current, next, static_cast<std::int32_t>(rate_)));
                ++framesQueued_;
            }
        }
        // The break comes after the last batch, so a stop still writes the frames due up to that
        // moment.
        if (stopping) break;
    }
    core::logf("CaptureExtras: %llu frames from %llu pictures", static_cast<unsigned long long>(framesQueued_),
               static_cast<unsigned long long>(picturesCopied_));
}

}  // namespace orvanta::extras
