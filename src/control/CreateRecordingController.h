#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/ScreenCaptureFactory.h"
#include "capture/ScreenCaptureHandler.h"
#include "capture/camera/VideoRecorder.h"
#include "control/ApplicationControllers.h"
#include "control/DisplaySleepInhibitor.h"
#include "control/PresentationRecorder.h"
#include "control/RecordingLock.h"
#include "control/RecordingsController.h"
#include "control/ServiceCalls.h"
#include "control/SessionChooserController.h"
#include "core/Error.h"
#include "core/Observable.h"
#include "core/RunLoop.h"
#include "model/Recording.h"
#include "model/Segment.h"

namespace orvanta::control {

// What the recording view says when screen capture is chosen on a Wayland desktop and the screen
// capture add-on is missing or was refused.
inline constexpr const char* kScreenCaptureUnavailableMessage =
    "Screen capture is not available on this Wayland desktop. Turn off screen capture to begin recording.";

// Runs one recording from start to finish: the choice of sources (camera and microphone, screen,
// presentations), start (the recording and its streams in the store, a server session created or
// reused, every chosen capture, the start reported to the server), pause and resume as segments of
// the continuous recording, stop (every capture ended, the manifest written beside the media,
// joining and upload handed on), and the display kept awake in between. No widgets: the buttons'
// texts and states, the duration and the level are observable properties; alerts and sheets go
// through the application's user interface.
//
// Main thread only.
class CreateRecordingController : public capture::VideoRecorderDelegate {
public:
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds kRecordingStartTimeLimit{30};
    static constexpr double kDurationInterval = 0.1;
    // The free space asked for before a start: this much recording at the current settings.
    static constexpr double kFreeSpaceSeconds = 30 * 60;

    // clock: where segment times and the duration are read from (the steady clock when empty).
    CreateRecordingController(ApplicationControllers& controllers, SessionChooserController& chooser,
                              RecordingsController& recordings, capture::VideoRecorder& videoRecorder,
                              SteadyClock clock = {});
    ~CreateRecordingController() override;
    CreateRecordingController(const CreateRecordingController&) = delete;
    CreateRecordingController& operator=(const CreateRecordingController&) = delete;

    void setScreenCaptureFactory(std::shared_ptr<capture::ScreenCaptureFactory> factory);
    // Slide captures, started and stopped in this order.
    void setPresentationRecorders(std::vector<PresentationRecorder*> recorders);
    // Shows the recordings list (the application's "Manage Recordings").
    void setManageRecordingsHandler(std::function<void()> handler) { manageRecordings_ = std::move(handler); }

    // Set-up and display.
    void awakeFromNib();
    void loadDefaults();
    void beforeDisplay();
    void onDisplay(bool shown);
    bool processHotkeys() const;

    // The chosen sources.
    core::Property<bool>& recordAudioVideo() { return recordAudioVideo_; }
    core::Property<bool>& recordScreenCapture() { return recordScreenCapture_; }
    core::Property<bool>& recordPresentations() { return recordPresentations_; }
    // State the view shows, read-only.
    const core::Property<bool>& isRecording() const { return isRecording_; }
    const core::Property<bool>& isPaused() const { return isPaused_; }
    const core::Property<bool>& canRecord() const { return canRecord_; }
    const core::Property<std::string>& toRecordMessage() const { return toRecordMessage_; }
    const core::Property<std::string>& durationText() const { return durationText_; }
    const core::Property<float>& audioLevel() const { return audioLevel_; }
    // Start/stop button: its title ("Start Recording" / "Stop Recording") and whether it works.
    const core::Property<std::string>& startStopTitle() const { return startStopTitle_; }
    const core::Property<bool>& startStopEnabled() const { return startStopEnabled_; }
    // Pause button: "Pause" / "Resume", and whether it works.
    const core::Property<std::string>& pauseTitle() const { return pauseTitle_; }
    const core::Property<bool>& pauseEnabled() const { return pauseEnabled_; }
    // Told when the microphone has been silent for a while during the recording.
    core::Signal<double> silenceDetected;

    std::shared_ptr<model::Recording> currentRecording() const { return currentRecording_; }
    std::shared_ptr<capture::ScreenCaptureHandler> screenCapture() const { return screenController_; }
    const std::vector<std::shared_ptr<model::Segment>>& segments() const { return segments_; }

    // Actions.
    void startStopRecording();
    void pauseRecording();
    void cancel();
    void startRecording();
    void stopRecordingWithError(const std::optional<core::Error>& error);
    void endRecordingWithError(const std::optional<core::Error>& error);
    void recordingCompleted();

    // Whether a server call about a recording (creating its session, announcing its start) has not
    // answered yet. Capture never waits for one.
    bool isWaitingForServer() const { return serverCalls_->pending() > 0; }
    // Whether the recording's new session has not been made on the server yet.
    bool isAwaitingSession(const model::Recording& recording) const;
    // Gives up every server call still running: a recording whose session was not created yet stays
    // offline. For shutdown.
    void abandonServerCalls();

    // Whether the recording folder has room for kFreeSpaceSeconds of recording at the current
    // settings; *needed and *available in bytes.
    bool hasRoomToRecord(std::uintmax_t* needed = nullptr, std::uintmax_t* available = nullptr) const;

    // VideoRecorderDelegate
    void videoRecorderDidStartRecording(capture::VideoRecorder& recorder) override;
    void videoRecorderDidChangeAudioVolume(capture::VideoRecorder& recorder, float level) override;
    void videoRecorderDidStopRecordingWithError(capture::VideoRecorder& recorder, const core::Error& error) override;
    void videoRecorderDidFinishRecording(capture::VideoRecorder& recorder) override;
    void videoRecorderDidDetectSilence(capture::VideoRecorder& recorder, double seconds) override;

private:
    void updateCanRecord();
    void recordAudioVideoChanged(bool on);
    void confirmAndStart();
    // The session the recording goes into: an existing one at once, a new one (created on the
    // server) when its answer comes; true when a session is to be created.
    bool assignSession(model::Recording& recording);
    void createSession(const std::shared_ptr<model::Recording>& recording, const SessionGroupPtr& group,
                       const std::string& name, std::vector<std::string> descriptions);
    void sessionCreated(const std::shared_ptr<model::Recording>& recording, const SessionGroupPtr& group,
                        const model::ObjectPtr& session, std::vector<std::string> descriptions);
    void announceStart(const std::string& sessionID, std::vector<std::string> descriptions);
    void updateDuration();
    double elapsedSeconds() const;
    void timeOutRecordingStart();
    void onVideoStartedRecording();
    void readyToUpload();
    void setRecordingState(bool recording);
    void sheet(const core::Alert& alert, std::function<void(int)> completion = {});
    std::shared_ptr<model::Stream> newStream();

    ApplicationControllers& controllers_;
    SessionChooserController& chooser_;
    RecordingsController& recordings_;
    capture::VideoRecorder& videoController_;
    SteadyClock clock_;
    std::shared_ptr<capture::ScreenCaptureFactory> captureFactory_;
    std::shared_ptr<capture::ScreenCaptureHandler> screenController_;
    std::vector<PresentationRecorder*> presentationRecorders_;
    std::function<void()> manageRecordings_;

    core::Property<bool> recordAudioVideo_{false}, recordScreenCapture_{false}, recordPresentations_{false};
    core::Property<bool> isRecording_{false}, canRecord_{false};
    core::Property<std::string> toRecordMessage_;
    core::Property<std::string> durationText_;
    core::Property<float> audioLevel_{0};
    core::Property<std::string> startStopTitle_{"Start Recording"};
    core::Property<bool> startStopEnabled_{true};
    core::Property<std::string> pauseTitle_{"Pause"};
    core::Property<bool> pauseEnabled_{false};

    core::Property<bool> isPaused_{false};
    bool shown_ = false;
    bool checkedKeynoteInstall_ = false;
    std::vector<std::shared_ptr<model::Segment>> segments_;
    std::shared_ptr<model::Recording> currentRecording_;
    std::chrono::steady_clock::time_point startDate_{};
    core::TimerHandle durationTimer_, timerStartRecording_;
    bool endRecordingCalled_ = false;
    std::optional<core::Error> recordingError_;
    std::unique_ptr<ServiceCalls> serverCalls_;
    // Recordings whose session is being created, and those of them whose upload waits for it.
    std::vector<std::shared_ptr<model::Recording>> awaitingSession_, uploadAwaitingSession_;
    DisplaySleepInhibitor sleepInhibitor_;
    std::unique_ptr<RecordingLock> recordingLock_;
    std::vector<core::Subscription> subscriptions_;
    // Held while the controller lives; work it posted to the main loop finds out from it whether it
    // still may run.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvanta::control
