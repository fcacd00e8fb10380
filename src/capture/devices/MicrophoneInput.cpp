/*
 * Records 48 kHz 16-bit stereo from a PulseAudio source and hands it out as timestamped sample
 * buffers. PulseStream owns a threaded main loop, connects a context and a record stream under the
 * loop's lock and waits, bounded by a timer, until both are ready; openPulseInput then wraps it in
 * a PulseInput. The reading thread holds the same lock while it peeks and drops fragments,
 * releases it while delivering, and sleeps on the loop until the read callback or stop() signals.
 * started_ and stopping_ are shared between caller and reader under that lock.
 */
#include "capture/devices/MicrophoneInput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "capture/devices/InputErrors.h"
#include "capture/devices/SampleTimeline.h"
#include "core/Log.h"

namespace orvanta::capture {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
// Bytes per frame: 2 channels of 2-byte samples, 4 bytes.
constexpr std::size_t kFrameBytes = kChannels * 2;
// 960 frames, 3840 bytes per buffer.
constexpr std::size_t kBufferFrames = kSampleRate / 50;  // 20 ms

std::int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// The libpulse objects of one recording stream. The main loop runs its own thread; the context and
// the stream are used with its lock held and dropped before the loop is stopped.
class PulseStream {
public:
    PulseStream() : loop_(pa_threaded_mainloop_new()) {}
    ~PulseStream() {
        if (!loop_) return;
        // The loop thread runs, and the lock is needed, only after a successful start in open().
        if (running_) pa_threaded_mainloop_lock(loop_);
        if (stream_) {
            // Callbacks are cleared before disconnecting so no state change is signalled for
            // objects being released.
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (running_) {
            pa_threaded_mainloop_unlock(loop_);
            pa_threaded_mainloop_stop(loop_);
        }
        pa_threaded_mainloop_free(loop_);
    }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_stream* stream() const { return stream_; }
    pa_context* context() const { return context_; }

    // Connects to the server and starts recording `source`; *error set and false on failure.
    bool open(const std::string& source, std::chrono::milliseconds timeLimit, core::Error* error);

private:
    // Each callback only wakes threads in pa_threaded_mainloop_wait; the waiter rechecks the state
    // itself.
    static void signal(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
    static void signalStream(pa_stream*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    static void signalRead(pa_stream*, std::size_t, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool running_ = false;
};

// Wakes the waiting opener once the time limit has passed.
struct Deadline {
    pa_threaded_mainloop* loop;
    bool passed = false;
    // Runs on the loop thread with the lock held, so passed is read safely by the opener waiting
    // under that lock.
    static void fire(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* opaque) {
        auto* deadline = static_cast<Deadline*>(opaque);
        deadline->passed = true;
        pa_threaded_mainloop_signal(deadline->loop, 0);
    }
};

// An empty name means the server's default source, as passed to pa_stream_connect_record below.
std::string describeSource(const std::string& source) { return source.empty() ? "the default source" : source; }

// Every failure blamed on the server carries the timed-out code, whatever the reason text.
core::Error serverError(const std::string& source, const std::string& what) {
    return captureDeviceError(kCaptureDeviceTimedOut, "The sound server did not answer.",
                              describeSource(source) + ": " + what);
}

bool PulseStream::open(const std::string& source, std::chrono::milliseconds timeLimit, core::Error* error) {
    if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) {
        *error = captureDeviceError(kCaptureDeviceFailed, "The microphone could not be opened.",
                                    describeSource(source) + ": the sound client could not start");
        return false;
    }
    // From here the destructor must lock, unlock and stop the loop.
    running_ = true;
    pa_threaded_mainloop_lock(loop_);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    // Lives on this stack frame; finish() frees the timer before returning, so fire() never
    // reaches a gone Deadline.
    Deadline deadline{loop_};
    pa_time_event* timer = nullptr;
    // Every return after the lock goes through finish, which releases the timer and the lock.
    auto finish = [&](bool ok) {
        if (timer) api->time_free(timer);
        pa_threaded_mainloop_unlock(loop_);
        return ok;
    };

    context_ = pa_context_new(api, "Orvanta Recorder");
    if (!context_) {
        *error = captureDeviceError(kCaptureDeviceFailed, "The microphone could not be opened.",
                                    describeSource(source) + ": the sound client could not start");
        return finish(false);
    }
    pa_context_set_state_callback(context_, signal, loop_);
    // pa_rtclock_now counts microseconds, so the limit is scaled from ms: 2000 ms puts the timer
    // 2,000,000 µs ahead. This one timer bounds both the context and the stream waits.
    timer = pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeLimit.count()) * 1000,
                                  Deadline::fire, &deadline);
    // The server from PULSE_SERVER or the client configuration; never start one.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        *error = serverError(source, pa_strerror(pa_context_errno(context_)));
        return finish(false);
    }
    for (;;) {
        pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) break;
        // A failed or terminated context ends the wait with the server's error text.
        if (!PA_CONTEXT_IS_GOOD(state)) {
            *error = serverError(source, pa_strerror(pa_context_errno(context_)));
            return finish(false);
        }
        if (deadline.passed) {
            *error = serverError(source, "no answer within " + std::to_string(timeLimit.count()) + " ms");
            return finish(false);
        }
        // Releases the lock while waiting; the state callback or the timer wakes it.
        pa_threaded_mainloop_wait(loop_);
    }

    // Matches kFrameBytes: S16LE stereo is 4 bytes a frame.
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kSampleRate, kChannels};
    stream_ = pa_stream_new(context_, "Microphone", &spec, nullptr);
    if (!stream_) {
        *error = captureDeviceError(kCaptureDeviceFailed, "The microphone could not be opened.",
                                    describeSource(source) + ": " + pa_strerror(pa_context_errno(context_)));
        return finish(false);
    }
    pa_stream_set_state_callback(stream_, signalStream, loop_);
    pa_stream_set_read_callback(stream_, signalRead, loop_);
    pa_buffer_attr attributes{};
    // -1 lets the server choose each of these; only fragsize is set, 3840 bytes, asking for about
    // 20 ms per read.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(kBufferFrames * kFrameBytes);
    // A stream moved to another source would record something the user did not choose: when the
    // source goes, the stream must end.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.empty() ? nullptr : source.c_str(), &attributes, flags) < 0) {
        *error = captureDeviceError(kCaptureDeviceFailed, "The microphone could not be opened.",
                                    describeSource(source) + ": " + pa_strerror(pa_context_errno(context_)));
        return finish(false);
    }
    for (;;) {
        pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) {
            int code = pa_context_errno(context_);
            std::string reason = describeSource(source) + ": " + pa_strerror(code);
            // The error number picks the kind: missing source, busy source, lost server, or a
            // general failure.
            if (code == PA_ERR_NOENTITY)
                *error = captureDeviceError(kCaptureDeviceNotConnected, "The microphone is not connected.", reason);
            else if (code == PA_ERR_BUSY)
                *error = captureDeviceError(kCaptureDeviceInUse, "The microphone is in use by another program.", reason);
            else if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
                *error = serverError(source, pa_strerror(code));
            else
                *error = captureDeviceError(kCaptureDeviceFailed, "The microphone could not be opened.", reason);
            return finish(false);
        }
        // The same deadline as the connect, so a slow connect leaves less time for the stream.
        if (deadline.passed) {
            *error = serverError(source, "the source did not start within " + std::to_string(timeLimit.count()) + " ms");
            return finish(false);
        }
        pa_threaded_mainloop_wait(loop_);
    }
    return finish(true);
}

class PulseInput final : public AudioInput {
public:
    PulseInput(std::unique_ptr<PulseStream> stream, std::string source)
        : pulse_(std::move(stream)), source_(std::move(source)) {}
    ~PulseInput() override {
        stop();
        // Drops the stream before the reading thread's state goes.
        pulse_.reset();
    }

    void start(SampleHandler onSamples, ErrorHandler onError) override {
        pa_threaded_mainloop_lock(pulse_->loop());
        // Checked and set under the loop lock, which stop() also takes: a second start, or a start
        // after stop, launches nothing.
        const bool go = !started_ && !stopping_;
        started_ = true;
        pa_threaded_mainloop_unlock(pulse_->loop());
        if (!go) return;
        onSamples_ = std::move(onSamples);
        onError_ = std::move(onError);
        // Handlers are set before the thread exists, so run() sees them.
        thread_ = std::thread([this] { run(); });
    }

    void stop() override {
        pa_threaded_mainloop_lock(pulse_->loop());
        // Set under the lock and followed by a signal, so a run() blocked in
        // pa_threaded_mainloop_wait wakes and sees it.
        stopping_ = true;
        pa_threaded_mainloop_signal(pulse_->loop(), 0);
        pa_threaded_mainloop_unlock(pulse_->loop());
        // Not joined from the reading thread itself, as when a handler calls stop.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

private:
    void run() {
        pa_threaded_mainloop* loop = pulse_->loop();
        pa_threaded_mainloop_lock(loop);
        // The lock is held across every stream call and every check of stopping_.
        while (!stopping_) {
            pa_stream* stream = pulse_->stream();
            // A stream that has left READY, as when its source goes and PA_STREAM_DONT_MOVE
            // forbids a move, ends the input.
            if (pa_stream_get_state(stream) != PA_STREAM_READY) {
                // The reason is read before unlocking, since the context is used only with the
                // lock held.
                const std::string reason = pa_strerror(pa_context_errno(pulse_->context()));
                pa_threaded_mainloop_unlock(loop);
                fail(reason);
                return;
            }
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0) {
                const std::string reason = pa_strerror(pa_context_errno(pulse_->context()));
                pa_threaded_mainloop_unlock(loop);
                fail(reason);
                return;
            }
            if (bytes == 0) {
                // Nothing buffered: sleeps until the read callback or stop() signals.
                pa_threaded_mainloop_wait(loop);
                continue;
            }
            // A hole (no data for that stretch): the time moves on across it.
            if (data)
                pending_.insert(pending_.end(), static_cast<const std::uint8_t*>(data),
                                static_cast<const std::uint8_t*>(data) + bytes);
            else
                timeline_.skip(bytes / kFrameBytes);
            // Each non-empty peek, hole or not, is dropped before the next; a 3840-byte hole skips
            // 960 frames.
            pa_stream_drop(stream);
            pa_threaded_mainloop_unlock(loop);
            // Delivery runs without the lock, so a slow handler does not hold up the main loop.
            deliverPending();
            pa_threaded_mainloop_lock(loop);
        }
        pa_threaded_mainloop_unlock(loop);
    }

    // Hands over whole frames in buffers of up to 20 ms; their times follow on from the buffer
    // before (see SampleTimeline).
    void deliverPending() {
        // A trailing partial frame, under 4 bytes, stays in pending_ for the next round.
        const std::size_t frames = pending_.size() / kFrameBytes;
        if (frames == 0) return;
        const std::int64_t first = timeline_.place(frames, nowMicros());
        std::size_t done = 0;
        while (done < frames) {
            // 2000 frames go out as 960, 960 and 80.
            const std::size_t count = std::min(kBufferFrames, frames - done);
            AudioSampleBuffer buffer;
            buffer.format = AudioSampleBuffer::Format::S16;
            buffer.sampleRate = kSampleRate;
            buffer.channels = kChannels;
            buffer.timeScale = 1000000;
            // Each buffer follows the one before by its length: 960 frames at 48 kHz is 20,000 µs,
            // so the second starts at first + 20000.
            buffer.presentationTime = first + static_cast<std::int64_t>(done) * 1000000 / kSampleRate;
            // Points into pending_, so it is valid only during the handler call; the bytes are
            // erased right after.
            buffer.data = pending_.data() + done * kFrameBytes;
            buffer.byteCount = count * kFrameBytes;
            if (onSamples_) onSamples_(buffer);
            done += count;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frames * kFrameBytes));
    }

    void fail(const std::string& reason) {
        core::logf("Microphone %s stopped: %s", describeSource(source_).c_str(), reason.c_str());
        // Every stream failure after opening is reported as a disconnection.
        if (onError_)
            onError_(captureDeviceError(kCaptureDeviceNotConnected, "The microphone was disconnected.",
                                        describeSource(source_) + ": " + reason));
    }

    // Declared first, so destroyed last by default; the destructor also resets it explicitly.
    std::unique_ptr<PulseStream> pulse_;
    const std::string source_;
    SampleHandler onSamples_;
    ErrorHandler onError_;
    std::thread thread_;
    // Guarded by the main loop's lock.
    bool started_ = false;
    bool stopping_ = false;
    // Used by the reading thread only.
    std::vector<std::uint8_t> pending_;
    // Built with the sample rate; place() gives the start time of each batch and skip() moves it
    // across holes.
    SampleTimeline timeline_{kSampleRate};
};

}  // namespace

// error must be non-null; on failure the PulseStream is destroyed here, tearing down its loop.
std::unique_ptr<AudioInput> openPulseInput(const std::string& sourceName, core::Error* error,
                                           std::chrono::milliseconds connectTimeLimit) {
    auto stream = std::make_unique<PulseStream>();
    if (!stream->open(sourceName, connectTimeLimit, error)) {
        core::logf("Microphone %s could not be opened: %s", describeSource(sourceName).c_str(),
                   error->failureReason.c_str());
        return nullptr;
    }
    return std::make_unique<PulseInput>(std::move(stream), sourceName);
}

}  // namespace orvanta::capture
