/*
 * Records camera pictures and microphone sound into one movie file at a time; each file is a File
 * that holds its MovieWriter, its start and end times and its first error. The devices' threads
 * call addVideoFrame and addAudioSamples under mutex_. The first accepted picture fixes the file's
 * start, and sound is trimmed or padded with silence against it. Switching or ending a file, a
 * writer failure and the destructor all hand the File to finishInBackground, which closes it on
 * its own thread and posts the finish report to the main loop, where alive_ drops reports that
 * outlive the output.
 */
#include "capture/camera/MovieFileOutput.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "core/RunLoop.h"

namespace orvanta::capture {

namespace {
// Times are compared in microseconds, and microseconds() converts from each device's own time
// scale.
constexpr double kMicrosecondsPerSecond = 1e6;
// A picture is kept when at least this share of the minimum interval has passed, so a camera
// whose pictures come a little early is not halved.
constexpr double kIntervalTolerance = 0.75;
// Sound that starts this much (microseconds) after the first picture is moved into place.
constexpr std::int64_t kLateSoundTolerance = 20000;
// The most silence put before late sound is ten million microseconds, ten seconds; a longer gap is
// only partly filled.
constexpr std::int64_t kLongestSoundGap = 10000000;

// Truncates toward zero: 3003 at time scale 90000 gives 33366. A scale of zero or less returns the
// value unchanged. The long double product lets large stamps be multiplied by a million without
// 64-bit integer overflow.
std::int64_t microseconds(std::int64_t value, std::int32_t timeScale) {
    if (timeScale <= 0) return value;
    return static_cast<std::int64_t>(static_cast<long double>(value) * kMicrosecondsPerSecond / timeScale);
}

// One sample frame across all channels is 2 bytes per S16 sample, else 4; a channel count of zero
// or less counts as one, so stereo S16 gives 4 bytes.
std::size_t bytesPerFrame(const AudioSampleBuffer& samples) {
    const std::size_t sampleBytes = samples.format == AudioSampleBuffer::Format::S16 ? 2 : 4;
    return sampleBytes * static_cast<std::size_t>(samples.channels > 0 ? samples.channels : 1);
}
}  // namespace

// One movie file being recorded; it is its writer's delegate.
struct MovieFileOutput::File : MovieWriterDelegate {
    explicit File(std::string path_) : path(std::move(path_)) {}

    // Runs from the writer's constructor or its compression thread. Only the first error is kept,
    // and onFailure runs after errorMutex is released.
    void movieWriterFailedWithError(MovieWriter& failed, const core::Error& failure) override {
        {
            std::lock_guard lock(errorMutex);
            if (!error) error = failure;
        }
        if (onFailure) onFailure(failed, failure);
    }
    // Returns a copy, so a caller on another thread does not hold the lock after reading.
    std::optional<core::Error> failure() const {
        std::lock_guard lock(errorMutex);
        return error;
    }

    const std::string path;
    std::unique_ptr<MovieWriter> writer;
    std::function<void(MovieWriter&, const core::Error&)> onFailure;
    // started, soundStarted and both times are read and written only under
    // MovieFileOutput::mutex_.
    bool started = false;
    bool soundStarted = false;
    std::optional<std::int64_t> firstVideoTime;  // microseconds
    std::optional<std::int64_t> lastVideoTime;
    mutable std::mutex errorMutex;
    std::optional<core::Error> error;
};

MovieFileOutput::MovieFileOutput(core::RunLoop& mainLoop) : mainLoop_(mainLoop) {}

// delegate_ is cleared first so a writer failure arriving meanwhile does not also finish the
// current file; the joins then run after the lock is released.
MovieFileOutput::~MovieFileOutput() {
    {
        std::lock_guard lock(mutex_);
        delegate_ = nullptr;
        if (current_) finishInBackground(std::exchange(current_, nullptr));
    }
    waitForFinishedFiles();
}

void MovieFileOutput::setDelegate(MovieFileOutputDelegate* delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

void MovieFileOutput::setCompressionOptions(const std::string& codec, std::shared_ptr<const CompressionOptions> options,
                                            std::uint32_t width, std::uint32_t height) {
    std::lock_guard lock(mutex_);
    codec_ = codec;
    options_ = std::move(options);
    width_ = width;
    height_ = height;
}

void MovieFileOutput::setMinimumVideoFrameInterval(double seconds) {
    std::lock_guard lock(mutex_);
    minimumInterval_ = seconds > 0 ? seconds : 0;
}

double MovieFileOutput::minimumVideoFrameInterval() const {
    std::lock_guard lock(mutex_);
    return minimumInterval_;
}

void MovieFileOutput::setExpectsVideo(bool expectsVideo) {
    std::lock_guard lock(mutex_);
    expectsVideo_ = expectsVideo;
}

std::string MovieFileOutput::outputFileURL() const {
    std::lock_guard lock(mutex_);
    return current_ ? current_->path : std::string();
}

// The settings are copied under the lock and the writer is built outside it, so a slow or failing
// create does not hold up the devices' threads.
std::shared_ptr<MovieFileOutput::File> MovieFileOutput::openFile(const std::string& path) {
    std::string codec;
    std::shared_ptr<const CompressionOptions> options;
    std::uint32_t width, height;
    {
        std::lock_guard lock(mutex_);
        codec = codec_;
        options = options_;
        width = width_;
        height = height_;
    }
    auto file = std::make_shared<File>(path);
    // Created without the lock: a file that cannot be created is reported from the constructor.
    file->writer = std::make_unique<MovieWriter>(path, codec, width, height, options, file.get());
    // The callback holds the File weakly; a strong capture stored in the File's own member would
    // keep it alive through itself.
    std::weak_ptr<File> weakFile = file;
    // Only the current file is finished here, and only while a delegate is set. A failure inside
    // the writer's constructor comes before onFailure is set and reaches recordToOutputFile
    // through failure() instead.
    file->onFailure = [this, weakFile](MovieWriter&, const core::Error&) {
        // On the writer's compression thread: the file ends here; what it holds is kept.
        auto failed = weakFile.lock();
        if (!failed) return;
        std::lock_guard lock(mutex_);
        if (current_ != failed || !delegate_) return;
        current_ = nullptr;
        finishInBackground(failed);
    };
    return file;
}

// The new file is opened before the lock is taken. Then, in one locked step, the old file is
// swapped out and the new one becomes current only if creating it raised no error, so each frame
// that takes the lock lands in exactly one of them.
void MovieFileOutput::recordToOutputFile(const std::string& path) {
    std::shared_ptr<File> file;
    if (!path.empty()) file = openFile(path);
    std::lock_guard lock(mutex_);
    std::shared_ptr<File> previous = std::exchange(current_, nullptr);
    if (file && !file->failure()) current_ = file;
    if (previous) finishInBackground(previous);
    if (file && !current_) finishInBackground(file);  // could not be created: reported as finished with its error
}

// Callers hold mutex_, which guards finishers_. The thread closes the movie before reading
// failure(), so an error raised while closing is in the report; the writer is freed before the
// report is posted.
void MovieFileOutput::finishInBackground(std::shared_ptr<File> file) {
    std::weak_ptr<int> alive = alive_;
    finishers_.emplace_back([this, file, alive] {
        file->writer->writeAndCloseMovie();
        const std::optional<core::Error> error = file->failure();
        file->writer.reset();
        // alive expires when the output is destroyed; a report still queued then is skipped, and a
        // live one reads delegate_ only when it runs.
        mainLoop_.post([this, alive, path = file->path, error] {
            if (alive.expired()) return;
            MovieFileOutputDelegate* delegate;
            {
                std::lock_guard lock(mutex_);
                delegate = delegate_;
            }
            if (delegate) delegate->captureOutputDidFinishRecordingToOutputFile(*this, path, error ? &*error : nullptr);
        });
    });
}

// Runs under mutex_; started is set at once so later samples post no second start.
void MovieFileOutput::reportStart(const std::shared_ptr<File>& file) {
    file->started = true;
    std::weak_ptr<int> alive = alive_;
    mainLoop_.post([this, alive, path = file->path] {
        if (alive.expired()) return;
        MovieFileOutputDelegate* delegate;
        {
            std::lock_guard lock(mutex_);
            delegate = delegate_;
        }
        if (delegate) delegate->captureOutputDidStartRecordingToOutputFile(*this, path);
    });
}

void MovieFileOutput::addVideoFrame(const std::shared_ptr<VideoFrame>& frame) {
    std::lock_guard lock(mutex_);
    if (!current_) return;
    // With a minimum interval of 1/30 s, a picture is dropped when less than 0.0333 × 0.75 ×
    // 1,000,000 = 25,000 µs passed since the last kept one: 30,000 µs is kept, 20,000 µs is not.
    const std::int64_t time = microseconds(frame->timeStamp(), frame->timeScale());
    if (current_->lastVideoTime && minimumInterval_ > 0 &&
        time - *current_->lastVideoTime < minimumInterval_ * kIntervalTolerance * kMicrosecondsPerSecond)
        return;
    // A frame the writer refuses changes no time and does not start the file.
    if (!current_->writer->compressFrameOnSeparateThread(frame)) return;
    current_->lastVideoTime = time;
    if (!current_->firstVideoTime) current_->firstVideoTime = time;
    if (!current_->started) reportStart(current_);
}

// Every buffer goes to the delegate first, outside the lock, whether or not a file is open.
void MovieFileOutput::addAudioSamples(const AudioSampleBuffer& samples) {
    MovieFileOutputDelegate* delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_;
    }
    if (delegate) delegate->captureOutputDidOutputAudioSampleBuffer(*this, samples);

    std::lock_guard lock(mutex_);
    if (!current_) return;
    AudioSampleBuffer part = samples;
    if (expectsVideo_) {
        // Sound starts with the file's first picture.
        if (!current_->firstVideoTime) return;
        const std::size_t frameBytes = bytesPerFrame(samples);
        const std::int64_t start = microseconds(samples.presentationTime, samples.timeScale);
        // First picture at 1,000,000 µs, buffer at 990,000 µs, 48,000 Hz stereo S16: skip = 10,000
        // × 48,000 / 1,000,000 = 480 frames, 1,920 bytes, and with time scale 48,000 the
        // presentation time moves on by 480. A buffer that ends before the picture is dropped.
        if (start < *current_->firstVideoTime) {
            const auto skip = static_cast<std::size_t>((*current_->firstVideoTime - start) * samples.sampleRate /
                                                       static_cast<std::int64_t>(kMicrosecondsPerSecond));
            const std::size_t skipBytes = skip * frameBytes;
            if (skipBytes >= samples.byteCount) return;
            part.data += skipBytes;
            part.byteCount -= skipBytes;
            part.presentationTime += static_cast<std::int64_t>(skip) * samples.timeScale / samples.sampleRate;
        } else if (!current_->soundStarted && start - *current_->firstVideoTime > kLateSoundTolerance) {
            // The microphone started late (a sound server filling its first block, a wireless
            // microphone waking up): silence fills the gap so that sound stays with the pictures.
            const std::int64_t gap = std::min(start - *current_->firstVideoTime, kLongestSoundGap);
            // Only a file's first sound buffer can be padded, since soundStarted is set right
            // after. Sound 50,000 µs after the first picture at 48,000 Hz stereo S16 gives 2,400
            // frames, 9,600 zero bytes.
            std::vector<std::uint8_t> zeros(static_cast<std::size_t>(gap * samples.sampleRate / 1000000) * frameBytes);
            AudioSampleBuffer silence = samples;
            silence.data = zeros.data();
            silence.byteCount = zeros.size();
            current_->writer->processAudioSamples(silence);
        }
    }
    current_->soundStarted = true;
    current_->writer->processAudioSamples(part);
    // Without pictures the first sound buffer starts the file; with pictures addVideoFrame reports
    // the start.
    if (!current_->started && !expectsVideo_) reportStart(current_);
}

// The list is swapped out under the lock and joined without it; threads added after the swap are
// not waited for.
void MovieFileOutput::waitForFinishedFiles() {
    std::vector<std::thread> finishers;
    {
        std::lock_guard lock(mutex_);
        finishers.swap(finishers_);
    }
    for (auto& finisher : finishers) finisher.join();
}

}  // namespace orvanta::capture
