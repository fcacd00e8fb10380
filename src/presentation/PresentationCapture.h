#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/RunLoop.h"
#include "model/Recording.h"
#include "model/Stream.h"

namespace orvanta::presentation {

// What one poll saw of the presentation program.
struct SlideShowInfo {
    // The slide shown, counted from 1; -1: no show (nothing open, or a position outside the slides).
    int slideNumber = -1;
    // The presentation file (empty when unknown).
    std::string path;
    // Which show this is (the program's instance and its document): a different show starts a new
    // stream even when the slide number stays the same.
    std::string show;
};

// The slide-capture engine of programs that can only be asked which slide they show. While a
// recording runs, a thread of its own asks the program every poll interval (0.25 s); whenever a show
// is first seen the recording gets a new slide stream (Type "PowerPoint") with a copy of the
// presentation, and every slide change seen by a poll becomes an event (slide number, time) of that
// stream. A show that ends (no slide) and starts again, or another show, gets a stream of its own.
// Changes reach the store on the main loop, in the order the polls saw them.
//
// A variant answers the poll (getSlideShowInfo) and stores the presentation copy
// (presentationStarted, presentationsStopped).
//
// Threads: construct, start, stop and destroy on the main loop's thread. getSlideShowInfo,
// captureThreadStarted and captureThreadEnding run on the capture thread; cancelQueries on the
// main loop's thread while the capture thread may be inside a query.
class PresentationCapture {
public:
    struct Environment {
        core::RunLoop& mainLoop;
        // The recording session's current recording (none between recordings).
        std::function<std::shared_ptr<model::Recording>()> currentRecording;
        // Saves the store.
        std::function<void()> saveStore;
        std::chrono::milliseconds pollInterval{250};
    };
    // How the variant's streams are described.
    struct StreamKind {
        std::string streamTag;        // Tag of new streams
        std::string streamType;       // Type of new streams
        std::string applicationName;  // Description of new streams
        std::string fileExt;          // extension of the stored presentation copy
    };

    PresentationCapture(Environment environment, StreamKind kind);
    virtual ~PresentationCapture();
    PresentationCapture(const PresentationCapture&) = delete;
    PresentationCapture& operator=(const PresentationCapture&) = delete;

    // Starts following shows for the current recording (none: nothing happens). The variant must
    // call stopRecording in its own destructor when it may still be capturing.
    void startRecording();
    // Stops the capture thread (without waiting for a query that hangs), records what the polls
    // saw up to then, and lets the variant finish the presentation copies.
    void stopRecording();

    bool isCapturing() const { return isCapturing_; }
    std::shared_ptr<model::Stream> currentPresentation() const { return mCurrentPresentation; }
    const StreamKind& kind() const { return kind_; }
    // How many polls ran since the start (any thread).
    long polls() const;

protected:
    // One query of the program (capture thread).
    virtual SlideShowInfo getSlideShowInfo() = 0;
    // Before the capture thread starts (main loop's thread).
    virtual void captureStarting() {}
    // Before the first and after the last poll (capture thread): e.g. connecting to the session bus.
    virtual void captureThreadStarted() {}
    virtual void captureThreadEnding() {}
    // Makes a query in progress return at once (main loop's thread; the capture thread ends next).
    virtual void cancelQueries() {}
    // A new stream was made for a show whose presentation is at `path` (may be empty): store the
    // copy at `copy` ("RECORDING/GUID/GUID.EXT", in the stream's folder) and whatever goes with it.
    // Main loop.
    virtual void presentationStarted(model::Stream& stream, const std::string& path,
                                     const std::filesystem::path& copy) = 0;
    // The recording stopped: finish and register the files of its slide streams. Main loop.
    virtual void presentationsStopped(model::Recording& recording) = 0;

    core::RunLoop& mainLoop() { return env_.mainLoop; }

private:
    struct Change {
        bool newStream = false;
        int slideNumber = -1;
        std::string path;
        model::Date seen;
    };

    void captureThread();
    void checkForNewSlide();
    void post(Change change);
    void drainChanges();
    void apply(const Change& change);
    void startPresentationWithRecording(model::Recording& recording, const std::string& path);

    Environment env_;
    const StreamKind kind_;
    bool isCapturing_ = false;
    std::shared_ptr<model::Recording> recording_;
    std::shared_ptr<model::Stream> mCurrentPresentation;

    // The capture thread's view of the program.
    int slideNumber_ = -1;
    std::string slidePath_, slideShow_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    long polls_ = 0;
    std::deque<Change> changes_;
    std::thread thread_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvanta::presentation
