#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/RunLoop.h"
#include "model/Recording.h"
#include "model/Stream.h"
#include "presentation/ImpressCaptureBus.h"

namespace orvanta::presentation {

// The recorder's side of the LibreOffice Impress extension. While a recording with presentations
// runs it tells the extension the recording's folder (the start signal, once and then every
// second) and turns the extension's slide changes into slide streams of the recording: one
// "KEY" stream per show (per guid), one event per change with the slide counted from 1. When the
// recording stops it sends the stop signal and registers, for every such stream, the zipped copy of
// the presentation and the slide images the extension left in FOLDER/GUID as files to upload.
//
// Threads: construct, start, stop and destroy on the main loop's thread. The session bus runs on a
// thread of its own; slide changes reach the store on the main loop, in the order they came.
class ImpressCapture {
public:
    struct Environment {
        core::RunLoop& mainLoop;
        // The recording session's current recording (none between recordings).
        std::function<std::shared_ptr<model::Recording>()> currentRecording;
        // Saves the store.
        std::function<void()> saveStore;
        // A D-Bus address; empty for the user's session bus.
        std::string busAddress;
        std::chrono::milliseconds heartbeatInterval{1000};
    };

    explicit ImpressCapture(Environment environment);
    ~ImpressCapture();
    ImpressCapture(const ImpressCapture&) = delete;
    ImpressCapture& operator=(const ImpressCapture&) = delete;

    void startRecording();
    void stopRecording();

    // One slide change of the extension (main loop). Changes without a current recording, with a
    // guid that is not a UUID or with a negative slide are logged and dropped.
    void slideChangeNotification(const SlideChange& change);

    bool isCapturing() const { return isCapturing_; }
    std::shared_ptr<model::Stream> currentPresentation() const { return mCurrentPresentation; }

private:
    void received(const SlideChange& change);  // the bus thread
    void drainReceived();

    Environment env_;
    bool isCapturing_ = false;
    std::shared_ptr<model::Recording> recording_;
    std::shared_ptr<model::Stream> mCurrentPresentation;
    std::unique_ptr<ImpressCaptureBus> bus_;
    std::mutex receivedMutex_;
    std::deque<SlideChange> received_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Registers the files of the recording's Impress streams (tag "KEY") found in RECORDING/GUID: the
// last "*.odp" copy, zipped beside it into "*.odp.zip" (remote "GUID_ET/NAME.odp.zip"), and every
// "slide.N.jpg" (remote "GUID_ET/images/SlideN.jpg"). A folder that cannot be read is logged and
// gets no records; a file already registered is not registered again. Main thread.
void registerImpressFiles(model::Recording& recording);

// Whether the text is a UUID in its 36-character form (it names a folder of the recording).
bool isGuidText(const std::string& text);

}  // namespace orvanta::presentation
