/*
 * Turns an opened libav camera into a VideoInput that reads, decodes and delivers pictures on a
 * thread of its own, and opens cameras on helper threads so a caller waits only as long as it
 * allows. CameraInput's reading thread takes packets of the camera's stream, decodes them and
 * hands each picture to the frame handler with a strictly increasing steady-clock stamp,
 * optionally held back to the stream's timing. CameraOpener runs each open as a shared Attempt; an
 * open that outlasts its limit is interrupted, kept in abandoned_ and joined later by
 * joinFinishedOpens or the destructor.
 */
#include "capture/devices/CameraInput.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "capture/devices/CameraFrame.h"
#include "capture/devices/CameraOpening.h"
#include "capture/devices/InputErrors.h"
#include "core/Log.h"

namespace orvanta::capture {

namespace {

using Clock = std::chrono::steady_clock;

// Steady-clock time in whole microseconds since the clock's epoch; the unit of every frame stamp.
std::int64_t microseconds(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

class CameraInput final : public VideoInput {
public:
    CameraInput(std::unique_ptr<OpenedCamera> camera, bool paced) : camera_(std::move(camera)), paced_(paced) {}
    ~CameraInput() override { stop(); }

    void start(FrameHandler onFrame, ErrorHandler onError) override {
        std::lock_guard lock(mutex_);
        // A second start does nothing; a start after stop marks the input started but launches no
        // thread, so no handler is ever called.
        if (started_) return;
        started_ = true;
        if (stopping_) return;
        onFrame_ = std::move(onFrame);
        onError_ = std::move(onError);
        // Handlers are stored before the thread is made, so the reading thread sees them without
        // taking the lock.
        thread_ = std::thread([this] { run(); });
    }

    void stop() override {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so that a sleepUntil about to wait either sees it or is woken by
            // the notify below, never missing both.
            stopping_ = true;
        }
        // The camera's interrupt flag is raised so a blocking read can give up; run() checks
        // stopping() before reporting the error that read returns.
        camera_->interrupt->store(true);
        wake_.notify_all();
        // From a handler the thread ends by itself once the handler returns.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

private:
    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Sleeps until `until` or until stopped; false when stopped.
    bool sleepUntil(Clock::time_point until) {
        std::unique_lock lock(mutex_);
        // wait_until returns the predicate's value, true when stopped, so it is negated: true
        // means the time passed with no stop.
        return !wake_.wait_until(lock, until, [this] { return stopping_; });
    }

    void run() {
        // One packet and one frame serve the whole run; each is unreferenced after use rather than
        // freed.
        ff::PacketPtr packet(av_packet_alloc());
        ff::FramePtr decoded(av_frame_alloc());
        if (!packet || !decoded) {
            fail(AVERROR(ENOMEM));
            return;
        }
        while (!stopping()) {
            int rc = av_read_frame(camera_->input.get(), packet.get());
            // No packet yet: poll again after 5 ms, or end at once when a stop comes during the
            // pause.
            if (rc == AVERROR(EAGAIN)) {
                if (!sleepUntil(Clock::now() + std::chrono::milliseconds(5))) break;
                continue;
            }
            if (rc < 0) {
                // An error during a stop, such as one caused by the interrupt, is not reported.
                if (!stopping()) fail(rc);
                return;
            }
            const Clock::time_point arrival = Clock::now();
            // Packets of other streams in the input are dropped; only camera_->stream is decoded.
            if (packet->stream_index != camera_->stream) {
                av_packet_unref(packet.get());
                continue;
            }
            rc = decode(packet.get(), decoded.get(), arrival);
            av_packet_unref(packet.get());
            // Only a stop during pacing makes decode negative; decoding errors return 0 and
            // reading goes on.
            if (rc < 0) return;
        }
    }

    // Decodes one packet and delivers its pictures; negative when reading must end.
    int decode(AVPacket* packet, AVFrame* decoded, Clock::time_point arrival) {
        if (camera_->copyPackets) {
            // A copy that owns its bytes: the driver's buffer goes back to the driver at once.
            ff::PacketPtr copy(av_packet_alloc());
            // A copy that cannot be made counts as a decode failure and the packet is skipped.
            if (!copy || av_new_packet(copy.get(), packet->size) < 0) return reportDecodeFailure(AVERROR(ENOMEM));
            std::copy(packet->data, packet->data + packet->size, copy->data);
            av_packet_copy_props(copy.get(), packet);
            av_packet_unref(packet);
            av_packet_move_ref(packet, copy.get());
        }
        int rc = avcodec_send_packet(camera_->decoder.get(), packet);
        if (rc < 0) return reportDecodeFailure(rc);
        for (;;) {
            rc = avcodec_receive_frame(camera_->decoder.get(), decoded);
            // EAGAIN means the decoder wants more input and EOF that it is drained; either way
            // this packet is done.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
            if (rc < 0) return reportDecodeFailure(rc);
            // Every picture from one packet gets the same arrival time; a refused delivery
            // (stopped while paced) ends reading.
            if (!deliver(decoded, arrival)) return -1;
        }
    }

    // A damaged picture is skipped; the camera goes on.
    int reportDecodeFailure(int rc) {
        // Logs the first failure and then every hundredth, e.g. failures 1, 100, 200, so a run of
        // bad pictures cannot flood the log.
        if (++decodeFailures_ == 1 || decodeFailures_ % 100 == 0)
            core::logf("Camera %s: a picture could not be decoded (%s), %d so far", camera_->url.c_str(),
                       ff::errorText(rc).c_str(), decodeFailures_);
        return 0;
    }

    bool deliver(AVFrame* decoded, Clock::time_point arrival) {
        if (paced_) {
            // Prefers the best-effort timestamp and falls back to pts; a picture with neither is
            // delivered at once, unpaced.
            const std::int64_t pts = decoded->best_effort_timestamp != AV_NOPTS_VALUE ? decoded->best_effort_timestamp
                                                                                     : decoded->pts;
            if (pts != AV_NOPTS_VALUE) {
                // The first timed picture anchors pacing: its pts and arrival time become the
                // origin for all later pictures.
                if (firstPts_ == AV_NOPTS_VALUE) {
                    firstPts_ = pts;
                    pacedStart_ = arrival;
                }
                const AVRational timeBase = camera_->input->streams[camera_->stream]->time_base;
                // Converts the pts distance to microseconds: with a time base of 1/15 and a pts 30
                // above the first, the offset is 2,000,000, so the picture is due 2 s after the
                // first one arrived.
                const std::int64_t offset = av_rescale_q(pts - firstPts_, timeBase, AVRational{1, 1000000});
                if (!sleepUntil(pacedStart_ + std::chrono::microseconds(offset))) {
                    // The picture is dropped when a stop comes during the wait.
                    av_frame_unref(decoded);
                    return false;
                }
                // A paced picture is stamped when it is released, not when it was read.
                arrival = Clock::now();
            }
        }
        std::int64_t stamp = microseconds(arrival);
        // Keeps stamps strictly increasing: two pictures in the same microsecond, both 1000, get
        // 1000 and 1001.
        if (stamp <= lastStamp_) stamp = lastStamp_ + 1;
        lastStamp_ = stamp;
        ff::FramePtr picture(av_frame_alloc());
        // Without memory for a new frame the picture is dropped, but reading goes on.
        if (!picture) {
            av_frame_unref(decoded);
            return true;
        }
        // Moving the data out leaves decoded empty and ready for the next avcodec_receive_frame.
        av_frame_move_ref(picture.get(), decoded);
        if (onFrame_) onFrame_(std::make_shared<CameraFrame>(std::move(picture), stamp));
        return true;
    }

    void fail(int rc) {
        const std::string& url = camera_->url;
        std::string reason = url + ": " + ff::errorText(rc);
        // Starts from the errno inside the libav error, then overrides it where the device looks
        // gone.
        CaptureErrorCode code = captureCodeForErrno(errnoOfAverror(rc));
        std::error_code ec;
        // An error while checking also counts as gone, since exists then returns false.
        const bool nodeGone = url.starts_with("/dev/") && !std::filesystem::exists(url, ec);
        if (rc == AVERROR_EOF || nodeGone || errnoOfAverror(rc) == EIO) code = kCaptureDeviceNotConnected;
        // An in-use code is reported as a general failure here.
        if (code == kCaptureDeviceInUse) code = kCaptureDeviceFailed;
        core::logf("Camera %s stopped delivering pictures: %s", url.c_str(), ff::errorText(rc).c_str());
        if (onError_)
            onError_(captureDeviceError(code,
                                        code == kCaptureDeviceNotConnected ? "The camera was disconnected."
                                                                           : "The camera stopped delivering pictures.",
                                        reason));
    }

    std::unique_ptr<OpenedCamera> camera_;
    const bool paced_;
    FrameHandler onFrame_;
    ErrorHandler onError_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // started_ and stopping_ are guarded by mutex_; stopping_ is never cleared, so an input cannot
    // be restarted.
    bool started_ = false;
    bool stopping_ = false;

    // Used by the reading thread only.
    std::int64_t firstPts_ = AV_NOPTS_VALUE;
    Clock::time_point pacedStart_;
    // Stamps never go at or below this value.
    std::int64_t lastStamp_ = 0;
    int decodeFailures_ = 0;
};

}  // namespace

// One open: the opening thread and the opener share it. The thread holds it until it ends, so a
// camera opened after the caller gave up is freed by the thread, whoever lets go last.
struct CameraOpener::Attempt {
    std::string url;
    // Shared with openCameraBlocking; raised when the opener gives up on the attempt or is
    // destroyed.
    std::shared_ptr<std::atomic<bool>> interrupt = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;  // guarded by mutex, like camera and error
    std::unique_ptr<OpenedCamera> camera;
    core::Error error;
    std::thread thread;  // touched by the opener only

    bool isDone() {
        std::lock_guard lock(mutex);
        return done;
    }
};

CameraOpener::~CameraOpener() {
    std::vector<std::shared_ptr<Attempt>> attempts;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock, so the waits below happen without holding mutex_.
        attempts.swap(abandoned_);
    }
    // All are interrupted before any is waited for, so they wind down together.
    for (const auto& attempt : attempts) attempt->interrupt->store(true);
    // One deadline for all: three stuck opens cost 500 ms in total, not 1.5 s.
    const auto deadline = std::chrono::steady_clock::now() + kShutdownWait;
    for (const auto& attempt : attempts) {
        bool done;
        {
            std::unique_lock lock(attempt->mutex);
            done = attempt->finished.wait_until(lock, deadline, [&] { return attempt->done; });
        }
        if (done) {
            // done is set, so the join waits only for the thread to return.
            attempt->thread.join();
        } else {
            // Stuck in the kernel: waiting would hand the device's hang to whoever destroys us.
            core::logf("Camera %s is still opening; its thread is left to end on its own", attempt->url.c_str());
            attempt->thread.detach();
        }
    }
}

std::size_t CameraOpener::joinFinishedOpens() {
    std::vector<std::shared_ptr<Attempt>> ended;
    std::size_t running = 0;
    {
        std::lock_guard lock(mutex_);
        // Unfinished attempts go to the front; isDone() takes each attempt's mutex while mutex_ is
        // held, and the opening thread takes only its attempt's mutex, so the order is never
        // reversed.
        auto split = std::partition(abandoned_.begin(), abandoned_.end(),
                                    [](const std::shared_ptr<Attempt>& attempt) { return !attempt->isDone(); });
        ended.assign(std::make_move_iterator(split), std::make_move_iterator(abandoned_.end()));
        abandoned_.erase(split, abandoned_.end());
        running = abandoned_.size();
    }
    // Each of these has said it is done: joining waits only for its last instructions.
    for (const auto& attempt : ended) attempt->thread.join();
    return running;
}

// error must point to an Error; every failure path writes it without a check.
std::unique_ptr<VideoInput> CameraOpener::open(const std::string& inputFormatName, const std::string& url,
                                               const CameraFormat& format, bool pacedByClock,
                                               std::chrono::milliseconds openTimeLimit, core::Error* error) {
    // Reaps earlier abandoned opens that have ended, so their threads do not pile up.
    joinFinishedOpens();
    auto attempt = std::make_shared<Attempt>();
    attempt->url = url;
    // The thread gets its own copies of the strings and format and a share of the attempt, so
    // nothing it reads belongs to a caller that has given up.
    attempt->thread = std::thread([attempt, inputFormatName, url, format] {
        core::Error openError;
        std::unique_ptr<OpenedCamera> camera =
            openCameraBlocking(inputFormatName, url, format, attempt->interrupt, &openError);
        {
            std::lock_guard lock(attempt->mutex);
            attempt->camera = std::move(camera);
            attempt->error = std::move(openError);
            attempt->done = true;
        }
        attempt->finished.notify_all();
    });

    std::unique_lock lock(attempt->mutex);
    // The predicate covers spurious wakeups and a result posted before the wait began.
    if (!attempt->finished.wait_for(lock, openTimeLimit, [&] { return attempt->done; })) {
        lock.unlock();
        // An open that can give up does so now; whatever the device does later, the opening
        // thread frees it, and this opener joins that thread.
        attempt->interrupt->store(true);
        {
            std::lock_guard ownLock(mutex_);
            // The thread stays joinable; joinFinishedOpens or the destructor joins it.
            abandoned_.push_back(attempt);
        }
        core::logf("Camera %s did not answer within %lld ms", url.c_str(),
                   static_cast<long long>(openTimeLimit.count()));
        *error = captureDeviceError(kCaptureDeviceTimedOut, "The camera did not answer.",
                                    url + " did not answer within " +
                                        std::to_string(openTimeLimit.count()) + " ms");
        return nullptr;
    }
    std::unique_ptr<OpenedCamera> camera = std::move(attempt->camera);
    // Read while still locked, since the thread wrote camera and error under the same mutex.
    core::Error openError = attempt->error;
    lock.unlock();
    attempt->thread.join();  // it has reported: only its last instructions are left
    // A thread that finished without a camera passes its own error on.
    if (!camera) {
        *error = std::move(openError);
        core::logf("Camera %s could not be opened: %s", url.c_str(), error->failureReason.c_str());
        return nullptr;
    }
    return std::make_unique<CameraInput>(std::move(camera), pacedByClock);
}

}  // namespace orvanta::capture
