/*
 * Runs a variant's slide poll loop and turns what it sees into store records on the main loop.
 * startRecording takes the current recording and starts a capture thread that calls
 * checkForNewSlide once per poll interval. Each change seen is queued in changes_ under mutex_,
 * and a task posted to the main loop drains the queue in order through apply, which either makes a
 * new stream or adds an event to the current one. stopRecording sets stopRequested_, cancels
 * queries, joins the thread, and drains what is left before handing the recording to the variant.
 * alive_ lets posted tasks notice that the object is gone.
 */
#include "presentation/PresentationCapture.h"

#include "core/Log.h"
#include "core/Util.h"
#include "model/ManagedObjectContext.h"

namespace orvanta::presentation {

PresentationCapture::PresentationCapture(Environment environment, StreamKind kind)
    : env_(std::move(environment)), kind_(std::move(kind)) {}

// cancelQueries is not called here, because inside the base destructor only the empty base version
// would run.
PresentationCapture::~PresentationCapture() {
    // The variant has stopped by now (its destructor ran first); a thread left would call into it.
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopRequested_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
}

long PresentationCapture::polls() const {
    std::lock_guard lock(mutex_);
    return polls_;
}

void PresentationCapture::startRecording() {
    core::logf("%s %s", __PRETTY_FUNCTION__, kind_.applicationName.c_str());
    // Restarting while capturing stops first, so the old recording gets its pending changes and
    // copies before recording_ is replaced.
    if (isCapturing_) stopRecording();
    mCurrentPresentation.reset();
    recording_ = env_.currentRecording ? env_.currentRecording() : nullptr;
    // Without a recording, isCapturing_ stays false and no thread starts.
    if (!recording_) {
        core::logf("%s: no current recording; %s is not followed", __PRETTY_FUNCTION__, kind_.applicationName.c_str());
        return;
    }
    isCapturing_ = true;
    // -1 makes the first slide seen count as a new show.
    slideNumber_ = -1;
    slidePath_.clear();
    slideShow_.clear();
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = false;
        polls_ = 0;
        changes_.clear();
    }
    // Called before the thread exists, so the variant's setup is done before the first poll.
    captureStarting();
    thread_ = std::thread([this] { captureThread(); });
}

void PresentationCapture::stopRecording() {
    core::logf("%s %s", __PRETTY_FUNCTION__, kind_.applicationName.c_str());
    isCapturing_ = false;
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopRequested_ = true;
        }
        wake_.notify_all();
        // Called after the stop flag is set, so a query cut short returns into checkForNewSlide,
        // which sees the flag and discards the answer.
        cancelQueries();
        thread_.join();
    }
    // What the polls saw before the stop is recorded.
    drainChanges();
    mCurrentPresentation.reset();
    if (!recording_) return;
    // Moved out so that apply, run by tasks still waiting on the main loop, finds no recording and
    // does nothing.
    auto recording = std::move(recording_);
    presentationsStopped(*recording);
    if (env_.saveStore) env_.saveStore();
}

void PresentationCapture::captureThread() {
    captureThreadStarted();
    std::unique_lock lock(mutex_);
    auto next = std::chrono::steady_clock::now();
    while (!stopRequested_) {
        lock.unlock();
        checkForNewSlide();
        lock.lock();
        ++polls_;
        // A poll that took longer than the interval is followed by the next one at once, never by
        // a burst of missed ones.
        next = std::max(next + env_.pollInterval, std::chrono::steady_clock::now());
        // The predicate makes a stop end the wait early instead of after the full interval.
        wake_.wait_until(lock, next, [this] { return stopRequested_; });
    }
    lock.unlock();
    captureThreadEnding();
}

void PresentationCapture::checkForNewSlide() {
    SlideShowInfo info = getSlideShowInfo();
    {
        std::lock_guard lock(mutex_);
        if (stopRequested_) return;  // an answer cut short by the stop is no answer
    }
    // 0 and negative numbers are treated like no show.
    if (info.slideNumber < 1) info.slideNumber = -1;
    const int n = info.slideNumber;
    // Following slide 3 of show A: another slide 3 of A adds nothing, slide 4 of A adds one event,
    // and slide 4 of B adds a new stream and then an event. After a -1, slide 1 of A also starts a
    // new stream.
    if (n != -1 && (n != slideNumber_ || info.show != slideShow_)) {
        const auto now = std::chrono::system_clock::now();
        // Waiting for a show, or another show than the one followed: a new stream.
        if (slideNumber_ == -1 || info.show != slideShow_) post({true, n, info.path, now});
        post({false, n, info.path, now});
    }
    // Stored even when -1, so an ended show is remembered and the next slide starts a new stream.
    slideNumber_ = n;
    slidePath_ = info.path;
    slideShow_ = info.show;
}

void PresentationCapture::post(Change change) {
    {
        std::lock_guard lock(mutex_);
        changes_.push_back(std::move(change));
    }
    // One task is posted per change, but the first one may drain several; later ones find the
    // queue empty.
    env_.mainLoop.post([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock()) drainChanges();
    });
}

void PresentationCapture::drainChanges() {
    while (true) {
        Change change;
        {
            std::lock_guard lock(mutex_);
            if (changes_.empty()) return;
            change = std::move(changes_.front());
            changes_.pop_front();
        }
        // Applied outside the lock, so the capture thread is not held up by store work.
        apply(change);
    }
}

void PresentationCapture::apply(const Change& change) {
    // A change with no recording or context is dropped.
    if (!recording_ || !recording_->context()) return;
    if (change.newStream) {
        startPresentationWithRecording(*recording_, change.path);
        return;
    }
    // A slide event without a stream, e.g. when creating one failed, is dropped.
    if (!mCurrentPresentation) return;
    auto event = recording_->context()->insertNewObject("Event");
    event->setValueForKey("slideNumber", int64_t{change.slideNumber});
    event->setValueForKey("timeStamp", change.seen);
    mCurrentPresentation->addToMany("Events", event);
    if (env_.saveStore) env_.saveStore();
}

void PresentationCapture::startPresentationWithRecording(model::Recording& recording, const std::string& path) {
    auto stream = recording.context()->insert<model::Stream>("Stream");
    const std::string guid = core::stringWithUUID();
    stream->setValueForKey("Guid", guid);
    stream->setValueForKey("Type", kind_.streamType);
    stream->setValueForKey("Tag", kind_.streamTag);
    stream->setValueForKey("Description", kind_.applicationName);
    recording.addToMany("Streams", stream);
    mCurrentPresentation = stream;
    core::logf("%s: new slide stream %s for %s", __PRETTY_FUNCTION__, guid.c_str(),
               path.empty() ? "an unknown file" : path.c_str());
    const std::filesystem::path copy =
        std::filesystem::path(recording.RecordingPath()) / guid / (guid + "." + kind_.fileExt);
    // Called after mCurrentPresentation is set, so the variant sees the new stream as current.
    presentationStarted(*stream, path, copy);
    if (env_.saveStore) env_.saveStore();
}

}  // namespace orvanta::presentation
