/*
 * Drives a capture session for recording: keeps the lists of cameras and microphones, chooses
 * devices, opens them into a CaptureSession and records either through a MovieFileOutput, whenever
 * a video device is selected, or straight into a MovieWriter fed with the session's sound. Device
 * lists are refreshed by running a validator on a thread against a timer, and whichever ends first
 * decides whether only default devices are listed. Device and writer threads reach the main loop
 * through postToMain, whose tasks are dropped once alive_ is gone. Finish reports and runtime
 * errors either continue recording in the next file fileURLWithNextSequence names, or end it and
 * tell the delegate.
 */
#include "capture/camera/VideoRecorder.h"

#include <cmath>
#include <thread>
#include <utility>

#include "capture/CompressionPresetCatalog.h"
#include "capture/FileSequence.h"
#include "capture/devices/DeviceValidator.h"
#include "core/Log.h"
#include "core/SettingsKeys.h"

namespace orvanta::capture {

namespace {
// Sound settings always come from this catalog preset; the audio setting is only observed, never
// read here.
constexpr const char* kSoundCompressionOption = "QTCompressionOptionsHighQualityAACAudio";
// The level timer fires ten times a second.
constexpr double kAudioLevelInterval = 0.1;
// Camera size when the chosen video preset gives no positive width and height.
constexpr std::uint32_t kDefaultCameraWidth = 640;
constexpr std::uint32_t kDefaultCameraHeight = 480;

// For logs only; a null device prints "(null)".
const char* deviceName(const CaptureDevicePtr& device) {
    return device ? device->localizedDisplayName.c_str() : "(null)";
}

std::string describe(const core::Error* error) {
    if (!error) return "(null)";
    return error->domain + " " + std::to_string(error->code) + " " + error->localizedDescription();
}

std::string describeInfo(const core::Error* error) {
    std::string text;
    if (!error) return "(null)";
    for (const auto& [key, value] : error->userInfo) text += key + " = " + value + "; ";
    if (!error->failureReason.empty()) text += "reason = " + error->failureReason + "; ";
    return "{" + text + "}";
}

// True only when the error's userInfo has the flag set to "1", "YES" or "true"; a missing key
// counts as false.
bool finishedSuccessfully(const core::Error& error) {
    auto it = error.userInfo.find(kCaptureRecordingSuccessfullyFinishedKey);
    return it != error.userInfo.end() && (it->second == "1" || it->second == "YES" || it->second == "true");
}
}  // namespace

VideoRecorder::VideoRecorder(std::shared_ptr<DeviceDirectory> directory, core::Settings& settings,
                             core::RunLoop& mainLoop, core::AppUserInterface* ui)
    : directory_(std::move(directory)),
      settings_(settings),
      mainLoop_(mainLoop),
      ui_(ui),
      validatorPath_(validatorPath()) {}

VideoRecorder::~VideoRecorder() {
    // The validator is killed, so this does not wait for a device; a camera open ends within its
    // time limit.
    stopValidator();
    joinCameraOpens(true);
    subscriptions_.clear();
    audioLevelTimer_.invalidate();
    endRecordingTimer_.invalidate();
    refreshTimer_.invalidate();
    // teardownQTKit clears the output's delegate, so no sound buffer reaches the writer while
    // stopWriter closes it.
    teardownQTKit();
    stopWriter();
}

// Takes effect at the next refresh; the limit also sets how long the refresh timer waits.
void VideoRecorder::setValidator(std::string path, std::chrono::milliseconds timeLimit) {
    validatorPath_ = std::move(path);
    validatorTimeLimit_ = timeLimit;
}

// Observers of either selected device are also told that hasRecordingDevice changed.
const core::Observable::DependencyTable& VideoRecorder::dependentKeys() const {
    static const DependencyTable table{
        {"selectedVideoDevice", {"hasRecordingDevice"}},
        {"selectedAudioDevice", {"hasRecordingDevice"}},
    };
    return table;
}

// The task runs on the main loop only while this recorder still exists.
void VideoRecorder::postToMain(std::function<void()> task) {
    std::weak_ptr<int> alive = alive_;
    mainLoop_.post([alive, task = std::move(task)] {
        if (!alive.expired()) task();
    });
}

void VideoRecorder::awakeFromNib() {
    // Device changes start a refresh posted to the main loop; the first list is made right away.
    subscriptions_.push_back(directory_->observeDevices([this] { postToMain([this] { refreshDevices(); }); }));
    refreshDevices();
    for (const char* key : {core::kVideoCompressionOption, core::kAudioCompressionOption, core::kVideoFrameRate}) {
        const std::string name = key;
        // A setting changed during a recording is skipped here and taken up when options are next
        // set, for instance by setupQTKit at the next session.
        subscriptions_.push_back(settings_.observe(name, [this, name](const std::string&) {
            postToMain([this, name] {
                if (isRecording()) return;  // taken up by the next session
                if (name == core::kVideoFrameRate) setMovieVideoFrameRate();
                else setCompressionOptions();
            });
        }));
    }
}

// ---- Devices ----

void VideoRecorder::refreshDevices() {
    // A refresh under way lists the devices as they are when it ends.
    if (refreshPending_) return;
    // refreshPending_ stays set until refreshDevicesWithDefaultDevicesOnly runs from the
    // validator's answer or from the timer, whichever comes first.
    refreshPending_ = true;
    refreshTimer_ = mainLoop_.schedule(std::chrono::duration<double>(validatorTimeLimit_), false,
                                       [this] { refreshTimerFired(); });
    callValidator();
}

void VideoRecorder::callValidator() {
    // A validator still running belongs to a refresh whose time ran out; its answer is no longer
    // wanted.
    stopValidator();
    std::weak_ptr<int> alive = alive_;
    // A limit of 2,500 ms is cut to 2 s by duration_cast, so the validator may run 7 s. The stop
    // token lets stopValidator end it early.
    validatorThread_ = std::jthread([this, alive, path = validatorPath_, limit = validatorTimeLimit_,
                                     &loop = mainLoop_](std::stop_token stop) {
        core::logf("Calling validator");
        // Allowed a little longer than the recorder waits, then ended so that it does not linger.
        const int status = runValidator(
            path, std::chrono::duration_cast<std::chrono::seconds>(limit) + std::chrono::seconds(5), stop);
        // A stopped run posts nothing, so an old answer cannot end a newer refresh.
        if (stop.stop_requested()) return;
        core::logf("Validator returned code %i", status);
        // Any nonzero status lists only the default devices.
        loop.post([this, alive, status] {
            if (!alive.expired()) refreshDevicesWithDefaultDevicesOnly(status != 0);
        });
    });
}

// Blocks until runValidator returns after seeing the stop request.
void VideoRecorder::stopValidator() {
    if (!validatorThread_.joinable()) return;
    validatorThread_.request_stop();
    validatorThread_.join();
}

void VideoRecorder::refreshTimerFired() { refreshDevicesWithDefaultDevicesOnly(true); }

void VideoRecorder::refreshDevicesWithDefaultDevicesOnly(bool defaultDevicesOnly) {
    // The first of the validator's answer and its time limit wins.
    if (!refreshPending_) return;
    refreshPending_ = false;
    refreshTimer_.invalidate();
    // A failed or timed-out validator shows a warning when a UI is present, then lists only
    // default devices.
    if (defaultDevicesOnly) {
        if (ui_)
            ui_->runModalAlert(core::Alert{core::Alert::Style::Warning, "Device Driver Error",
                                           "Please try disconnecting and reconnecting any external video devices "
                                           "to make them available for recording.",
                                           {"Ok"}});
        core::logf("It is only safe to use the default capture devices.");
    } else {
        core::logf("Refreshing capture device list");
    }
    // The current video selection is passed to listDevices along with the mode.
    replaceDeviceLists(listDevices(*directory_, defaultDevicesOnly, selectedVideoDevice_));
    devicesListed_ = true;
    loadDefaults();
}

// Both lists are published before the selection is fixed; the setters run only when
// selectionAfterRefresh picks a different device, and they reopen the inputs.
void VideoRecorder::replaceDeviceLists(DeviceLists lists) {
    videoDevices_ = std::move(lists.video);
    didChangeValueForKey("videoDevices");
    audioDevices_ = std::move(lists.audio);
    didChangeValueForKey("audioDevices");
    const DeviceSelection selection =
        selectionAfterRefresh({videoDevices_, audioDevices_}, {selectedVideoDevice_, selectedAudioDevice_});
    if (!sameDevice(selection.video, selectedVideoDevice_)) setSelectedVideoDevice(selection.video);
    if (!sameDevice(selection.audio, selectedAudioDevice_)) setSelectedAudioDevice(selection.audio);
}

CaptureDevicePtr VideoRecorder::defaultAudioDevice() const { return capture::defaultAudioDevice(audioDevices_); }

// Runs once per recorder, after the first listing; the device names stored in settings take part
// in the choice.
void VideoRecorder::loadDefaults() {
    if (defaultsAreLoaded_) return;
    defaultsAreLoaded_ = true;
    const DeviceSelection selection =
        defaultSelection({videoDevices_, audioDevices_}, {selectedVideoDevice_, selectedAudioDevice_},
                         settings_.stringForKey(core::kLastVideoDevice), settings_.stringForKey(core::kLastAudioDevice));
    if (!sameDevice(selection.video, selectedVideoDevice_)) setSelectedVideoDevice(selection.video);
    if (!sameDevice(selection.audio, selectedAudioDevice_)) setSelectedAudioDevice(selection.audio);
}

// No audio device is stored as an empty name, no video device as kNoVideoDeviceName.
void VideoRecorder::rememberSelectedDevices() {
    settings_.setString(core::kLastAudioDevice, selectedAudioDevice_ ? selectedAudioDevice_->localizedDisplayName : "");
    settings_.setString(core::kLastVideoDevice,
                        selectedVideoDevice_ ? selectedVideoDevice_->localizedDisplayName : kNoVideoDeviceName);
}

// False without a session, even when devices are selected.
bool VideoRecorder::hasRecordingDevice() const {
    return session_ && (session_->hasVideoInput() || session_->hasAudioInput());
}

// Choosing the same device again does nothing; the old device is passed on so
// selectedVideoDeviceChanged can tell whether sound came from it.
void VideoRecorder::setSelectedVideoDevice(CaptureDevicePtr device) {
    if (device == selectedVideoDevice_) return;
    CaptureDevicePtr old = std::exchange(selectedVideoDevice_, std::move(device));
    didChangeValueForKey("selectedVideoDevice");
    selectedVideoDeviceChanged(old);
}

// When either the new or the old camera carries sound the lists are refreshed, and a camera with
// sound also becomes the audio device; the video input is then closed and reopened for the new
// choice.
void VideoRecorder::selectedVideoDeviceChanged(const CaptureDevicePtr& old) {
    if (deviceProvidesAudio(selectedVideoDevice_) || deviceProvidesAudio(old)) refreshDevices();
    if (deviceProvidesAudio(selectedVideoDevice_)) setSelectedAudioDevice(selectedVideoDevice_);
    releaseVideoDevice();
    initializeVideoDevice();
}

// The old audio input is removed before the new one is opened.
void VideoRecorder::setSelectedAudioDevice(CaptureDevicePtr device) {
    if (device == selectedAudioDevice_) return;
    CaptureDevicePtr old = std::exchange(selectedAudioDevice_, std::move(device));
    didChangeValueForKey("selectedAudioDevice");
    releaseAudioDevice(old);
    initializeAudioDevice();
}

int VideoRecorder::videoFrameRate() const {
    const double rate = settings_.doubleForKey(core::kVideoFrameRate);
    return rate >= 1 ? static_cast<int>(rate) : static_cast<int>(core::kDefaultVideoFrameRate);
}

// A preset with a positive size sets the camera size; otherwise 640 × 480, always at the
// configured rate.
CameraFormat VideoRecorder::cameraFormat() const {
    CameraFormat format{kDefaultCameraWidth, kDefaultCameraHeight, videoFrameRate()};
    if (auto id = settings_.stringForKey(core::kVideoCompressionOption); id && !id->empty())
        if (auto preset = compressionOptionsWithIdentifier(*id); preset && preset->width > 0 && preset->height > 0) {
            format.width = static_cast<std::uint32_t>(preset->width);
            format.height = static_cast<std::uint32_t>(preset->height);
        }
    return format;
}

// The selection picks the recording path: MovieFileOutput when a video device is selected, the
// direct writer otherwise. The camera opens only when a session exists without a video input.
void VideoRecorder::initializeVideoDevice() {
    useQTCapture_ = selectedVideoDevice_ != nullptr;
    core::logf("Using QTCapture: %d", useQTCapture_ ? 1 : 0);
    if (selectedVideoDevice_ && session_ && !session_->hasVideoInput()) openCamera(selectedVideoDevice_);
    setCompressionOptions();
}

void VideoRecorder::openCamera(CaptureDevicePtr device) {
    // The movie waits for the camera's first picture, so sound and picture start together.
    if (movieFileOutput_) movieFileOutput_->setExpectsVideo(true);
    // A second request for the camera already opening is dropped, while the output still waits for
    // its pictures.
    if (cameraOpening_ == device) return;  // already on its way
    cameraOpening_ = device;
    // Finished open threads are joined here so the list does not grow; opens still under way are
    // left running.
    joinCameraOpens(false);
    CameraOpen open;
    std::weak_ptr<int> alive = alive_;
    // Opens run one at a time under cameraOpenMutex_. The result, success or not, goes to
    // cameraOpened on the main loop, and ended is set only after posting, so
    // joinCameraOpens(false) joins only threads that are done.
    open.thread = std::jthread([this, alive, device, format = cameraFormat(), ended = open.ended] {
        core::Error error;
        std::unique_ptr<VideoInput> input;
        {
            std::lock_guard lock(cameraOpenMutex_);
            input = directory_->openVideoInput(*device, format, &error);
        }
        // The input crosses to the main loop inside a shared pointer and is moved out there.
        auto opened = std::make_shared<std::unique_ptr<VideoInput>>(std::move(input));
        mainLoop_.post([this, alive, device, opened, error] {
            if (!alive.expired()) cameraOpened(device, std::move(*opened), error);
        });
        *ended = true;
    });
    cameraOpens_.push_back(std::move(open));
}

void VideoRecorder::cameraOpened(const CaptureDevicePtr& device, std::unique_ptr<VideoInput> input,
                                 const core::Error& error) {
    // cameraOpening_ is cleared only for its own device, so a newer open still counts as under
    // way.
    if (cameraOpening_ == device) cameraOpening_.reset();
    // The choice may have changed, or the session ended, while the camera opened.
    if (device != selectedVideoDevice_ || !session_ || session_->hasVideoInput()) return;
    // A failed open stops the output waiting for pictures, so sound is recorded alone, and shows
    // the error.
    if (!input) {
        if (movieFileOutput_) movieFileOutput_->setExpectsVideo(false);
        showDeviceError(error, true);
        return;
    }
    session_->addVideoInput(selectedVideoDevice_, std::move(input));
    didChangeValueForKey("hasRecordingDevice");
}

// With all set, every thread is joined, waiting for opens still under way; otherwise only those
// whose ended flag is set, so the main loop does not block on a camera.
void VideoRecorder::joinCameraOpens(bool all) {
    std::erase_if(cameraOpens_, [all](CameraOpen& open) {
        if (!all && !open.ended->load()) return false;
        if (open.thread.joinable()) open.thread.join();
        return true;
    });
}

// Nothing happens without a session, and a camera that is also the audio device needs no separate
// input. A failed open announces selectedAudioDevice again and shows the error.
void VideoRecorder::initializeAudioDevice() {
    if (!selectedAudioDevice_ || !session_) return;
    if (sameDevice(selectedAudioDevice_, selectedVideoDevice_)) {
        // The camera records the sound itself; its pictures and sound come through one input.
    } else if (!session_->hasAudioInput()) {
        core::Error error;
        auto input = directory_->openAudioInput(*selectedAudioDevice_, &error);
        if (!input) {
            didChangeValueForKey("selectedAudioDevice");
            showDeviceError(error, false);
            return;
        }
        session_->addAudioInput(selectedAudioDevice_, std::move(input));
        didChangeValueForKey("hasRecordingDevice");
    }
    setCompressionOptions();
}

void VideoRecorder::showDeviceError(const core::Error& error, bool video) {
    core::logf("Could not open %s: %s", video ? deviceName(selectedVideoDevice_) : deviceName(selectedAudioDevice_),
               describe(&error).c_str());
    // The device is deselected once the user has seen why.
    auto deselect = [this, video, device = video ? selectedVideoDevice_ : selectedAudioDevice_](int) {
        postToMain([this, video, device] {
            if (video && selectedVideoDevice_ == device) setSelectedVideoDevice(nullptr);
            if (!video && selectedAudioDevice_ == device) setSelectedAudioDevice(nullptr);
        });
    };
    if (ui_)
        ui_->showSheet(core::Alert{core::Alert::Style::Critical, error.localizedDescription(),
                                   error.localizedFailureReason(), {"OK"}},
                       deselect);
    else
        deselect(0);
}

void VideoRecorder::releaseAudioDevice(const CaptureDevicePtr&) {
    if (session_ && session_->hasAudioInput()) {
        session_->removeAudioInput();
        didChangeValueForKey("hasRecordingDevice");
    }
}

void VideoRecorder::releaseVideoDevice() {
    if (session_ && session_->hasVideoInput()) {
        session_->removeVideoInput();
        didChangeValueForKey("hasRecordingDevice");
    }
}

// ---- Session ----

void VideoRecorder::startSession() {
    // A call while a session exists changes nothing. Otherwise the switch history and the
    // once-per-session start report are reset under their mutex, since the output's reports read
    // them.
    if (session_) return;
    {
        std::lock_guard lock(processedFileNamesMutex_);
        processedFileNames_.clear();
        delegateInformedOfStart_ = false;
    }
    setupQTKit();
    audioLevelTimer_ = mainLoop_.schedule(std::chrono::duration<double>(kAudioLevelInterval), true,
                                          [this] { updateAudioLevels(); });
    // A stop pending from an earlier recording is cancelled so its timer cannot end this one.
    endRecordingTimer_.invalidate();
    endRecordingPending_ = false;
}

void VideoRecorder::setupQTKit() {
    // The output is made first and handed to the session, which feeds it; runtime errors are
    // posted to the main loop. Devices are opened after the session exists, since both
    // initializers need it.
    movieFileOutput_ = std::make_shared<MovieFileOutput>(mainLoop_);
    movieFileOutput_->setDelegate(this);
    std::weak_ptr<int> alive = alive_;
    session_ = std::make_unique<CaptureSession>(
        movieFileOutput_, [this](const std::shared_ptr<VideoFrame>& frame) { previewFrames_.emit(frame); },
        [this](const core::Error& error) { postToMain([this, error] { handleSessionRuntimeError(error); }); });
    initializeVideoDevice();
    initializeAudioDevice();
    core::logf("StartSessionVideo {session = running; video = %s; audio = %s}", deviceName(session_->videoDevice()),
               deviceName(session_->audioDevice()));
    session_->startRunning();
}

// Only stops the level timer; the session keeps running until teardownQTKit.
void VideoRecorder::endSession() {
    core::logf("%s RUNNING:%d %s", __PRETTY_FUNCTION__, session_ && session_->isRunning() ? 1 : 0,
               deviceName(selectedVideoDevice_));
    audioLevelTimer_.invalidate();
}

void VideoRecorder::cancelSession() { teardownQTKit(); }

void VideoRecorder::teardownQTKit() {
    // Does nothing unless both exist. The delegate is cleared before anything closes, so a file
    // finished by this teardown reports nothing to the recorder.
    if (!movieFileOutput_ || !session_) return;
    movieFileOutput_->setDelegate(nullptr);
    session_->stopRunning();
    session_.reset();  // closes the devices
    // Finishes a file still being written before anyone goes on with it.
    movieFileOutput_.reset();
    didChangeValueForKey("hasRecordingDevice");
}

void VideoRecorder::setCompressionOptions() {
    if (!movieFileOutput_) return;
    std::string codec = "mp4v";
    std::uint32_t width = 0, height = 0;
    CompressionOptions options;
    // Base options for "mp4v" at the configured rate; a video preset then replaces options, codec
    // and size, negative sizes becoming 0, which the output takes as the camera's size. The sound
    // preset is laid on afterwards, so it applies with any video preset.
    if (auto base = MovieWriter::compressionOptions(&codec, 0x300, 0, videoFrameRate(), false)) options = *base;
    if (auto id = settings_.stringForKey(core::kVideoCompressionOption); id && !id->empty()) {
        if (auto preset = compressionOptionsWithIdentifier(*id); preset && preset->mediaType == kMediaTypeVideo) {
            core::logf("set compressionOptions for %s: %s", "video", id->c_str());
            options = compressionOptionsForVideoPreset(*preset, videoFrameRate());
            codec = preset->codec;
            width = static_cast<std::uint32_t>(std::max(preset->width, 0));
            height = static_cast<std::uint32_t>(std::max(preset->height, 0));
        }
    }
    if (auto sound = compressionOptionsWithIdentifier(kSoundCompressionOption)) {
        core::logf("set compressionOptions for %s: %s", "sound", kSoundCompressionOption);
        options.audio = audioCompressionForSoundPreset(*sound);
    }
    movieFileOutput_->setCompressionOptions(codec, std::make_shared<const CompressionOptions>(std::move(options)), width,
                                            height);
    setMovieVideoFrameRate();
}

void VideoRecorder::setMovieVideoFrameRate() {
    if (!movieFileOutput_) return;
    // 30 pictures a second gives 0.0333 s, so the output drops pictures less than 25 ms apart
    // after its 0.75 tolerance.
    const double interval = 1.0 / videoFrameRate();
    movieFileOutput_->setMinimumVideoFrameInterval(interval);
    core::logf(" set VideoFrameRate: %f", interval);
}

void VideoRecorder::updateAudioLevels() {
    // The level stays 0 without an audio input, and the delegate hears it every tick. Silence
    // counts only within the current recording and is reported once per silent stretch:
    // silenceReported_ clears as soon as it drops under kSilenceWarningSeconds.
    float level = 0;
    if (session_ && session_->hasAudioInput()) {
        level = AudioLevelMeter::meterValue(session_->levelMeter().averagePowerLevels());
        if (isRecording()) {
            const double recorded =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - recordingStartedAt_).count();
            const double silent = std::min(session_->levelMeter().digitalSilenceSeconds(), recorded);
            if (silent < kSilenceWarningSeconds) {
                silenceReported_ = false;
            } else if (!silenceReported_) {
                silenceReported_ = true;
                core::logf("No sound from %s for %.0f s", deviceName(session_->audioDevice()), silent);
                if (delegate_) delegate_->videoRecorderDidDetectSilence(*this, silent);
            }
        }
    }
    if (delegate_) delegate_->videoRecorderDidChangeAudioVolume(*this, level);
}

void VideoRecorder::handleSessionRuntimeError(const core::Error& error) {
    core::logf("%s isRunning:%d isRecording:%d notification:%s \n\terrorInfo:%s object:%s", __PRETTY_FUNCTION__,
               session_ && session_->isRunning() ? 1 : 0, isRecording() ? 1 : 0, "runtime error",
               describeInfo(&error).c_str(), "session");
    handleQTKitError(error);
}

void VideoRecorder::handleQTKitError(const core::Error& error) {
    core::logf("%s error:%s", __PRETTY_FUNCTION__, describe(&error).c_str());
    // Missing data or a discontinuity always continues in the next file; a configuration or media
    // change does so only when the error says recording finished successfully. Anything else stops
    // the level timer while recording and goes to the delegate.
    bool restart = false;
    switch (error.code) {
    case kCaptureNoDataCaptured:
    case kCaptureMediaDiscontinuity: restart = true; break;
    case kCaptureSessionConfigurationChanged:
    case kCaptureMediaChanged: restart = finishedSuccessfully(error); break;
    default: break;
    }
    if (restart) {
        restartOnNextFile();
        return;
    }
    if (isRecording()) endSession();
    if (delegate_) delegate_->videoRecorderDidStopRecordingWithError(*this, error);
}

void VideoRecorder::restartOnNextFile() {
    // Continues only while a file is open: the session and output are rebuilt and the next file is
    // opened on the new output.
    if (!movieFileOutput_) return;
    const std::string current = movieFileOutput_->outputFileURL();
    if (current.empty()) return;
    const std::string next = fileURLWithNextSequence(current);
    core::logf("Setup Teardown from %s to %s", current.c_str(), next.c_str());
    teardownQTKit();
    setupQTKit();
    movieFileOutput_->recordToOutputFile(next);
}

// ---- Recording ----

bool VideoRecorder::isRecording() const {
    // With the output, recording means a file is open; with the direct writer, that a writer
    // exists.
    if (useQTCapture_) return movieFileOutput_ && !movieFileOutput_->outputFileURL().empty();
    std::lock_guard lock(writerMutex_);
    return writer_ != nullptr;
}

void VideoRecorder::setRecording(bool shouldRecord, std::shared_ptr<model::Recording> recording) {
    // Same as the three-argument form with an empty path.
    setRecording(shouldRecord, std::string(), std::move(recording));
}

void VideoRecorder::setRecording(bool shouldRecord, const std::string& filePath,
                                 std::shared_ptr<model::Recording> recording) {
    core::logf("%s shouldRecord:%d isRecording:%d", __PRETTY_FUNCTION__, shouldRecord ? 1 : 0, isRecording() ? 1 : 0);
    currentRecording_ = std::move(recording);
    if (shouldRecord) {
        // recordingActive_ lets a stop below report the end once per start.
        recordingActive_ = true;
        if (!session_) startSession();  // sound and pictures only come through a running session
        recordingStartedAt_ = std::chrono::steady_clock::now();
        silenceReported_ = false;
        if (useQTCapture_) {
            // The file name is what fileURLWithNextSequence makes of filePath.
            const std::string url = fileURLWithNextSequence(filePath);
            core::logf("recordToOutputFile %s new:%s", filePath.c_str(), url.c_str());
            movieFileOutput_->recordToOutputFile(url);
            return;
        }
        std::string codec = "mp4v";
        // The direct writer always records 320 × 240 "mp4v" at 30 pictures a second; its sound
        // arrives through captureOutputDidOutputAudioSampleBuffer.
        auto options = MovieWriter::compressionOptions(&codec, 0x300, 512000, 30, false);
        lastError_.reset();
        MovieWriterDelegate* writerDelegate = this;
        auto writer = std::make_unique<MovieWriter>(filePath, codec, 320, 240, options, writerDelegate);
        {
            std::lock_guard lock(writerMutex_);
            writer_ = std::move(writer);
        }
        // A failure in the writer's constructor sets lastError_ on this thread through
        // movieWriterFailedWithError, and then no start is reported.
        if (lastError_) return;
        if (delegate_) delegate_->videoRecorderDidStartRecording(*this);
        return;
    }
    // Stopping twice must not report the end twice.
    if (!recordingActive_) return;
    if (useQTCapture_) {
        core::logf("Stop writing to outputfile");
        // Ending the file waits for its finish report, or for kEndRecordingTimeLimit, before the
        // session is torn down.
        if (movieFileOutput_ && !movieFileOutput_->outputFileURL().empty()) {
            movieFileOutput_->recordToOutputFile(std::string());
            startEndRecordingTimer();
        } else {
            // The last file already ended (with an error that was reported): nothing to wait for.
            quitRecordingAndNotify(true);
        }
        return;
    }
    stopWriter();
    quitRecordingAndNotify(true);
}

void VideoRecorder::stopWriter() {
    // Closing under writerMutex_ keeps sound buffers from reaching the writer while it closes.
    std::lock_guard lock(writerMutex_);
    if (!writer_) return;
    writer_->writeAndCloseMovie();
    writer_.reset();
}

void VideoRecorder::startEndRecordingTimer() {
    endRecordingPending_ = true;
    endRecordingTimer_ = mainLoop_.schedule(std::chrono::duration<double>(kEndRecordingTimeLimit), false,
                                            [this] { forceQuitRecording(); });
}

void VideoRecorder::forceQuitRecording() {
    // Does nothing once a finish report has ended the recording and cleared endRecordingPending_.
    if (!endRecordingPending_) return;
    endRecordingPending_ = false;
    endRecordingTimer_.invalidate();
    core::logf("Force stopping recording");
    quitRecordingAndNotify(true);
}

void VideoRecorder::quitRecordingAndNotify(bool notify) {
    // The session is torn down each time, so the next recording starts a new one.
    recordingActive_ = false;
    teardownQTKit();
    if (notify && delegate_) delegate_->videoRecorderDidFinishRecording(*this);
}

void VideoRecorder::switchToNewRecordingFile() {
    if (!movieFileOutput_) return;
    // The switched-from file goes into processedFileNames_, so a repeated request for it is
    // ignored and its finish report does not end the recording. Holding the mutex across the
    // switch makes that report wait until the name is in the set.
    std::lock_guard lock(processedFileNamesMutex_);
    const std::string current = movieFileOutput_->outputFileURL();
    if (current.empty()) return;
    if (processedFileNames_.count(current)) {
        core::logf("Ignoring call to switch %s", current.c_str());
        return;
    }
    const std::string next = fileURLWithNextSequence(current);
    core::logf("switchToNewRecordingFile: current %s new %s", current.c_str(), next.c_str());
    movieFileOutput_->recordToOutputFile(next);
    processedFileNames_.insert(current);
    core::logf("Resuming recording on new file: %s", next.c_str());
}

core::Subscription VideoRecorder::observePreviewFrames(std::function<void(const std::shared_ptr<VideoFrame>&)> fn) {
    return previewFrames_.connect(std::move(fn));
}

// ---- Output and writer reports ----

void VideoRecorder::captureOutputDidStartRecordingToOutputFile(MovieFileOutput&, const std::string& path) {
    core::logf("\n%s\n\t%s \n\terror:%s \n\tinfo:%s isRecording:%d", __PRETTY_FUNCTION__, path.c_str(), "(null)",
               "(null)", isRecording() ? 1 : 0);
    core::logf("VideoRecorder: Recording to %s", path.c_str());
    // Every file reports a start, but the delegate hears only the first of each session;
    // startSession resets the flag.
    std::lock_guard lock(processedFileNamesMutex_);
    if (!delegateInformedOfStart_ && delegate_) {
        delegateInformedOfStart_ = true;
        postToMain([this] {
            if (delegate_) delegate_->videoRecorderDidStartRecording(*this);
        });
    }
}

void VideoRecorder::captureOutputDidFinishRecordingToOutputFile(MovieFileOutput&, const std::string& path,
                                                                const core::Error* error) {
    core::logf("\n%s\n\t%s \n\terror:%s \n\tinfo:%s isRecording:%d", __PRETTY_FUNCTION__, path.c_str(),
               describe(error).c_str(), describeInfo(error).c_str(), isRecording() ? 1 : 0);
    bool switched;
    {
        std::lock_guard lock(processedFileNamesMutex_);
        switched = processedFileNames_.count(path) != 0;
    }
    // A file left by a switch ends quietly while recording goes on.
    if (switched && isRecording()) return;
    if (error) {
        core::logf("VideoRecorder: didStopRecordingWithError wasSuccessfullyFinished:%s error:%s",
                   finishedSuccessfully(*error) ? "YES" : "NO", describe(error).c_str());
        handleQTKitError(*error);
        return;
    }
    core::logf("Stopping normally");
    // A normal finish ends the recording only when a stop is waiting for it; a file finished by a
    // switch or restart changes nothing here.
    if (endRecordingPending_) {
        endRecordingPending_ = false;
        endRecordingTimer_.invalidate();
        quitRecordingAndNotify(true);
    }
}

void VideoRecorder::captureOutputDidOutputAudioSampleBuffer(MovieFileOutput&, const AudioSampleBuffer& samples) {
    // With the output recording, sound goes into the file by itself; these buffers matter only to
    // the direct writer.
    if (useQTCapture_) return;
    std::lock_guard lock(writerMutex_);
    if (writer_) writer_->processAudioSamples(samples);
}

void VideoRecorder::movieWriterFailedWithError(MovieWriter& writer, const core::Error& error) {
    // From the writer's constructor (main loop) or later from its compression thread.
    if (mainLoop_.isLoopThread()) lastError_ = error;
    MovieWriter* failed = &writer;
    // The report runs on the main loop and goes on only while this writer is still current,
    // checked before telling the delegate and again before stopping.
    postToMain([this, failed, error] {
        {
            std::lock_guard lock(writerMutex_);
            if (writer_.get() != failed) return;  // already stopped
        }
        lastError_ = error;
        if (delegate_) delegate_->videoRecorderDidStopRecordingWithError(*this, error);
        {
            std::lock_guard lock(writerMutex_);
            if (writer_.get() != failed) return;  // the delegate stopped the recording itself
        }
        // Stopping goes through setRecording, so the delegate hears the finish as with any stop.
        setRecording(false, currentRecording_);
    });
}

}  // namespace orvanta::capture
