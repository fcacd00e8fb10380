/*
 * Drives one recording at a time from the record window: it decides whether recording may start,
 * creates a Recording with a Stream for each chosen capture (screen, camera or sound, plus the
 * presentation recorders), tracks its length and pause segments, and stops and completes it.
 * Control runs startStopRecording, then confirmAndStart with its free-space check, then
 * startRecording, and back through stopRecordingWithError, endRecordingWithError and
 * recordingCompleted, while the camera recorder reports start, failure and finished files through
 * the delegate callbacks. Server work (making a session, announcing the start) goes through
 * serverCalls_, and its completions use awaitingSession_ and uploadAwaitingSession_ so that an
 * upload waits for a session still being made. Alerts are shown as sheets, and the index of the
 * pressed button picks the next step.
 */
#include "control/CreateRecordingController.h"

#include <algorithm>
#include <filesystem>

#include "capture/CompressionPresetCatalog.h"
#include "capture/DisplaySession.h"
#include "capture/GlScreenCaptureFactory.h"
#include "control/ManifestFile.h"
#include "core/Log.h"
#include "core/SettingsKeys.h"
#include "core/Util.h"
#include "model/Manifest.h"
#include "model/SimpleSessionGroup.h"
#include "model/Stream.h"
#include "service/RecorderService.h"

namespace orvanta::control {

namespace {
// Rough data rates for the free-space check, in bits per second: a 1080p screen at the screen
// preset, and the sound track.
constexpr double kScreenBitRate = 2'000'000;
// Added once whenever audio/video is on, whether or not a camera is selected.
constexpr double kSoundBitRate = 160'000;
// Used for a selected camera when the compression preset in the settings is missing or has no
// positive bit rate.
constexpr double kDefaultCameraBitRate = 1'000'000;

// Renders a flag for the log lines.
const char* yesNo(bool value) { return value ? "YES" : "NO"; }
}  // namespace

// A null clock is replaced by one that reads std::chrono::steady_clock, so elapsed times are never
// affected by changes to the wall clock.
CreateRecordingController::CreateRecordingController(ApplicationControllers& controllers,
                                                     SessionChooserController& chooser,
                                                     RecordingsController& recordings,
                                                     capture::VideoRecorder& videoRecorder, SteadyClock clock)
    : controllers_(controllers),
      chooser_(chooser),
      recordings_(recordings),
      videoController_(videoRecorder),
      clock_(clock ? std::move(clock) : SteadyClock([] { return std::chrono::steady_clock::now(); })),
      captureFactory_(std::make_shared<capture::GlScreenCaptureFactory>(
          capture::ScreenCaptureEnvironment(controllers.settings(), controllers.mainLoop()))),
      serverCalls_(std::make_unique<ServiceCalls>(controllers.mainLoop(), [&settings = controllers.settings()] {
          // Each server call gets a service built from the current settings, so a change of server
          // is picked up by the next call.
          return service::RecorderService::serviceFromSettings(settings);
      })) {
    // Each of the three capture choices re-checks whether recording is possible, and
    // recordAudioVideo_ also starts or ends the preview.
    for (auto* flag : {&recordAudioVideo_, &recordScreenCapture_, &recordPresentations_})
        subscriptions_.push_back(flag->observe([this](const bool&) { updateCanRecord(); }));
    subscriptions_.push_back(recordAudioVideo_.observe([this](const bool& on) { recordAudioVideoChanged(on); }));
}

// Drops the server calls before the observers and the delegate, because their completions capture
// this.
CreateRecordingController::~CreateRecordingController() {
    serverCalls_.reset();
    subscriptions_.clear();
    // Clears the delegate only while it is still this controller, so a delegate installed by
    // someone else stays in place.
    if (videoController_.delegate() == this) videoController_.setDelegate(nullptr);
}

// Re-checks the record button, because the Wayland screen-capture test in updateCanRecord depends
// on the factory.
void CreateRecordingController::setScreenCaptureFactory(std::shared_ptr<capture::ScreenCaptureFactory> factory) {
    captureFactory_ = std::move(factory);
    updateCanRecord();
}

// The recorders are not owned here; they are started and stopped together with each recording.
void CreateRecordingController::setPresentationRecorders(std::vector<PresentationRecorder*> recorders) {
    presentationRecorders_ = std::move(recorders);
}

// ---- Set-up

void CreateRecordingController::awakeFromNib() {
    // From here on the camera recorder's reports reach the videoRecorder… callbacks at the end of
    // this file.
    videoController_.setDelegate(this);
    subscriptions_.push_back(controllers_.loginController().loggedIn().observe([this](const bool&) {
        // The login change is handled later on the main loop, and the weak_ptr to alive_ lets the
        // posted work skip itself when this controller is already gone.
        controllers_.mainLoop().post([this, alive = std::weak_ptr<int>(alive_)] {
            if (alive.lock()) updateCanRecord();
        });
    }));
    subscriptions_.push_back(chooser_.sessionName().observe([this](const std::string&) { updateCanRecord(); }));
    // A change of either device selection can turn the device message in updateCanRecord on or
    // off.
    for (const char* key : {"selectedAudioDevice", "selectedVideoDevice"})
        subscriptions_.push_back(videoController_.observe(key, [this](const std::string&) { updateCanRecord(); }));
    // Allowing the null folder is what lets a recording go ahead without any server session
    // (assignSession then returns false).
    chooser_.setNullSessionGroupLabel(kRecordOfflineLabel);
    chooser_.setAllowNullSessionGroupSelection(true);
    // The stored choices are loaded before the first check, so that updateCanRecord sees them.
    loadDefaults();
    updateCanRecord();
}

void CreateRecordingController::loadDefaults() {
    auto& settings = controllers_.settings();
    recordAudioVideo_.set(settings.boolForKey(core::kRecordAudioVideo));
    recordPresentations_.set(settings.boolForKey(core::kRecordPresentations));
    recordScreenCapture_.set(settings.boolForKey(core::kRecordScreenCapture));
}

void CreateRecordingController::beforeDisplay() {
    // Reloads the folder and session choice from the settings every time the view is about to
    // appear.
    chooser_.resetFromSettings(controllers_.settings());
}

void CreateRecordingController::onDisplay(bool shown) {
    // Remembered so that recordAudioVideoChanged and processHotkeys know whether the view is on
    // screen.
    shown_ = shown;
    // The camera/sound preview runs only while the view is shown and audio/video is chosen.
    if (recordAudioVideo_.get()) {
        if (shown)
            videoController_.startSession();
        else
            videoController_.endSession();
    }
    // The presentation plug-ins are installed on the first showing only, not on each one.
    if (shown && !checkedKeynoteInstall_) {
        for (auto* recorder : presentationRecorders_) recorder->installKeynotePlugin();
        checkedKeynoteInstall_ = true;
    }
}

// Hotkeys act only while the view is shown and the current choices allow recording.
bool CreateRecordingController::processHotkeys() const { return shown_ && canRecord_.get(); }

// The checks run in order and the first that fails sets the message, so an empty session name
// hides every other problem. For example, with screen capture off, presentations off, audio/video
// on and no device selected, the fourth message is shown.
void CreateRecordingController::updateCanRecord() {
    // An empty session name blocks recording even when the null folder (offline) is chosen.
    if (chooser_.sessionName().get().empty()) {
        canRecord_.set(false);
        toRecordMessage_.set("Specify a Session to begin recording.");
    } else if (recordScreenCapture_.get() && capture::currentDisplaySession() == capture::DisplaySession::Wayland &&
               !(captureFactory_ && captureFactory_->supportsScreenCapture())) {
        // Rather than a movie of nothing: a Wayland desktop shows its screen only to the add-on.
        canRecord_.set(false);
        // Screen capture on a Wayland session is refused unless the factory reports that it can
        // capture the screen.
        toRecordMessage_.set(kScreenCaptureUnavailableMessage);
    } else if (!recordScreenCapture_.get() && !recordPresentations_.get()) {
        if (!recordAudioVideo_.get()) {
            canRecord_.set(false);
            toRecordMessage_.set("Choose a capture source to begin recording.");
        } else if (!videoController_.selectedAudioDevice() && !videoController_.selectedVideoDevice()) {
            canRecord_.set(false);
            toRecordMessage_.set("Select a Video or Audio device to begin recording.");
        } else {
            // Reached only with audio/video on and at least one device selected.
            canRecord_.set(true);
        }
    } else {
        // Screen capture or presentations are on and passed the Wayland test above.
        canRecord_.set(true);
    }
}

// During a recording the session must keep running, so switching the choice then changes nothing
// until the next recording.
void CreateRecordingController::recordAudioVideoChanged(bool on) {
    // The device pop-ups come and go with the choice; the preview runs while the view is shown.
    if (!shown_ || isRecording_.get()) return;
    // Only runs while the view is shown and no recording is under way, so the preview matches the
    // choice.
    if (on)
        videoController_.startSession();
    else
        videoController_.endSession();
}

// ---- Start

void CreateRecordingController::startStopRecording() {
    // The same button both starts and stops recording.
    core::logf("%s", __PRETTY_FUNCTION__);
    if (isRecording_.get()) {
        // No error: the recording ends normally.
        stopRecordingWithError(std::nullopt);
        return;
    }
    // Only a selected audio device skips the warning; a camera without an audio device, or
    // audio/video switched off, still asks first.
    if (recordAudioVideo_.get() && videoController_.selectedAudioDevice()) {
        confirmAndStart();
        return;
    }
    // Button 0 is "Continue", which goes on to the free-space check; "Don't Record" does nothing.
    sheet(core::Alert{core::Alert::Style::Warning,
                      "No audio or video source is selected. Would you like to continue recording?",
                      "Your recording will not be usable unless there is an audio track associated with it. If "
                      "audio is being recorded from another computer or will be added later, click continue.",
                      {"Continue", "Don't Record"}},
          [this](int button) {
              // Any other button leaves the controller idle.
              if (button == 0) confirmAndStart();
          });
}

// Estimates how many bytes kFreeSpaceSeconds of recording will take with the current choices and
// compares that with the free space of the recording folder. Either out-pointer may be null.
bool CreateRecordingController::hasRoomToRecord(std::uintmax_t* needed, std::uintmax_t* available) const {
    auto& settings = controllers_.settings();
    double bitRate = 0;
    // With screen, sound and the default camera all chosen, the rate is 2,000,000 + 160,000 +
    // 1,000,000 = 3,160,000 bit/s, which is 395,000 bytes for each second of kFreeSpaceSeconds.
    if (recordScreenCapture_.get()) bitRate += kScreenBitRate;
    if (recordAudioVideo_.get()) {
        bitRate += kSoundBitRate;
        if (videoController_.selectedVideoDevice()) {
            double camera = kDefaultCameraBitRate;
            // A preset with a positive bit rate replaces the default camera rate.
            if (auto id = settings.stringForKey(core::kVideoCompressionOption))
                if (auto preset = capture::compressionOptionsWithIdentifier(*id); preset && preset->bitRate > 0)
                    camera = static_cast<double>(preset->bitRate);
            bitRate += camera;
        }
    }
    // Bits are divided by 8 to give bytes, then multiplied by the seconds to cover; the result is
    // truncated to a whole count.
    const auto bytes = static_cast<std::uintmax_t>(bitRate / 8 * kFreeSpaceSeconds);
    std::error_code ec;
    std::filesystem::path folder = controllers_.app().recordingDirectory();
    // The recording folder may not exist yet, so the loop climbs to its nearest existing ancestor.
    // It stops at an empty path or at the root, where the parent equals the path itself.
    while (!folder.empty() && !std::filesystem::exists(folder, ec) && folder != folder.parent_path())
        folder = folder.parent_path();
    // space() overwrites ec, so only its own failure decides below.
    const auto space = std::filesystem::space(folder, ec);
    if (needed) *needed = bytes;
    // When the free space cannot be read, the figure reported as available is 0.
    if (available) *available = ec ? 0 : space.available;
    // A failed query counts as enough room, so a lecture is never blocked by a disk that cannot be
    // measured.
    return ec || space.available >= bytes;  // an unknown amount does not stop a lecture
}

void CreateRecordingController::confirmAndStart() {
    std::uintmax_t needed = 0, available = 0;
    // With enough room, or an unknown amount of room, recording starts without asking.
    if (hasRoomToRecord(&needed, &available)) {
        startRecording();
        return;
    }
    // Binary megabytes: 1,048,576 bytes each, so 395,000 bytes a second over 1,800 seconds
    // (711,000,000 bytes) would show as about 678 MB.
    constexpr double kMegabyte = 1024.0 * 1024.0;
    // snprintf truncates a longer text to the buffer; the formatted numbers keep it well below 400
    // characters.
    char text[400];
    std::snprintf(text, sizeof text,
                  "The recording folder has %.0f MB free; 30 minutes of recording at the current settings take "
                  "about %.0f MB. The recording stops when the disk is full.",
                  static_cast<double>(available) / kMegabyte, static_cast<double>(needed) / kMegabyte);
    // Button 0 is "Record Anyway"; the other button leaves recording unstarted.
    sheet(core::Alert{core::Alert::Style::Warning, "There is little free space for recording.", text,
                      {"Record Anyway", "Don't Record"}},
          [this](int button) {
              if (button == 0) startRecording();
          });
}

std::shared_ptr<model::Stream> CreateRecordingController::newStream() {
    // Each capture gets a fresh Stream object in the managed context; the caller attaches it to
    // the recording.
    return controllers_.app().managedObjectContext()->insert<model::Stream>("Stream");
}

// Sleep is prevented first and given back on every path that ends a recording, including the early
// return below.
void CreateRecordingController::startRecording() {
    auto& settings = controllers_.settings();
    sleepInhibitor_.startPreventingSleep();
    // A new screen capture handler is made for every recording; without a factory the screen
    // stream is skipped.
    screenController_ = captureFactory_ ? captureFactory_->createScreenCaptureHandler() : nullptr;
    segments_.clear();

    // recordings_ makes the Recording; null means the store could not be opened.
    auto recording = recordings_.newObject();
    if (!recording) {  // no store: told already when it failed to open
        sleepInhibitor_.stopPreventingSleep();
        return;
    }
    currentRecording_ = recording;
    const auto now = std::chrono::system_clock::now();
    // The local folder is set first because RecordingPath, used next, depends on it.
    recording->setValueForKey("LocalFolder", controllers_.app().recordingDirectory());
    // Held until the recording has ended, so that no other process takes it for one cut short.
    std::error_code ec;
    std::filesystem::create_directories(recording->RecordingPath(), ec);
    // The directory is created before the lock is taken so the lock has a place to live; a failure
    // to create it is ignored here.
    recordingLock_ = RecordingLock::acquire(recording->RecordingPath());
    recording->setState(model::kStateRecording);
    recording->setValueForKey("StartTime", model::Date(now));
    // The server time offset is stored only when logged in, because only then is it known.
    if (controllers_.loginController().loggedIn().get())
        recording->setValueForKey("TimeOffset", controllers_.loginController().timeOffset().get());
    // Must run before the chooser's values are read for the server, so that group and session name
    // match what was assigned.
    const bool newSession = assignSession(*recording);
    const SessionGroupPtr group = chooser_.selectedSessionGroup().get();
    const std::string sessionName = chooser_.sessionName().get();
    chooser_.rememberSessionGroup(settings);

    // startDate_ anchors elapsedSeconds for the duration display and for the pause segments.
    startDate_ = clock_();
    // A repeating timer that keeps Length and durationText_ current; stopRecordingWithError
    // invalidates it.
    durationTimer_ = controllers_.mainLoop().schedule(std::chrono::duration<double>(kDurationInterval), true,
                                                      [this] { updateDuration(); });
    // Called once at once so the length shows at the start instead of after the first interval.
    updateDuration();
    setRecordingState(true);
    isPaused_.set(false);

    std::vector<std::string> descriptions;
    descriptions.reserve(2);
    // The screen stream is only made when a handler exists; a screen-capture failure comes back
    // through the handler as a normal stop with an error.
    if (recordScreenCapture_.get() && screenController_) {
        auto stream = newStream();
        recording->setScreenCaptureStream(stream);
        stream->setValueForKey("StartTime", model::Date(std::chrono::system_clock::now()));
        screenController_->setStopRecordingHandler(
            [this](const core::Error& error) { stopRecordingWithError(error); });
        screenController_->captureScreenToPath(stream->FilePath());
        // The stream descriptions are collected for the server's start announcement.
        descriptions.push_back(model::getStreamInfoXML(*stream));
    }
    // Each choice is written back to the settings so loadDefaults restores it next time.
    settings.setBool(core::kRecordScreenCapture, recordScreenCapture_.get());
    if (recordPresentations_.get())
        for (auto* presentation : presentationRecorders_) presentation->startRecording();
    settings.setBool(core::kRecordPresentations, recordPresentations_.get());
    if (recordAudioVideo_.get()) {
        auto stream = newStream();
        const bool video = videoController_.selectedVideoDevice() != nullptr;
        stream->setValueForKey("Description", std::string(video ? "Video" : "Audio"));
        stream->setValueForKey("Tag", std::string(video ? "DV" : "AUDIO"));
        recording->setVideoStream(stream);
        stream->setValueForKey("StartTime", model::Date(std::chrono::system_clock::now()));
        // The start/stop button stays disabled until the camera recorder reports that recording
        // started (onVideoStartedRecording), so a stop cannot overtake the start.
        startStopEnabled_.set(false);
        videoController_.setRecording(true, stream->FilePath(), recording);
        // Any timer left from an earlier recording is dropped before a new one is set.
        timerStartRecording_.invalidate();
        // Only a camera gets the start timeout; when it fires first, timeOutRecordingStart stops
        // the recording with an error.
        if (video)
            timerStartRecording_ = controllers_.mainLoop().schedule(
                std::chrono::duration<double>(kRecordingStartTimeLimit), false, [this] { timeOutRecordingStart(); });
        // Recorded after the camera starts so the description includes the stream as set up above.
        descriptions.push_back(model::getStreamInfoXML(*stream));
        // Saved so the next session preselects the same devices.
        videoController_.rememberSelectedDevices();
        settings.setBool(core::kRecordAudioVideo, true);
    } else {
        settings.setBool(core::kRecordAudioVideo, false);
    }
    // From here the same button stops the recording and pause is available.
    startStopTitle_.set("Stop Recording");
    pauseEnabled_.set(true);

    // The server hears of the recording off the main loop; capture has begun already.
    if (newSession)
        createSession(recording, group, sessionName, std::move(descriptions));
    else if (auto sessionID = recording->SessionID(); sessionID && !sessionID->empty())
        announceStart(*sessionID, std::move(descriptions));
    // A failed save ends the recording as failed once the alert is dismissed.
    if (auto error = controllers_.app().managedObjectContext()->save()) {
        sheet(core::Alert{core::Alert::Style::Critical, error->localizedDescription(),
                          error->localizedFailureReason(), {"OK"}},
              [this, error = *error](int) { endRecordingWithError(error); });
    }
}

// Returns true only when a folder is chosen but no existing session is, meaning the server must
// create the session. An existing session is assigned at once (false), and with no folder the
// recording is offline (false).
bool CreateRecordingController::assignSession(model::Recording& recording) {
    const std::string name = chooser_.sessionName().get();
    const SessionGroupPtr group = chooser_.selectedSessionGroup().get();
    const std::string server = controllers_.settings().stringForKey(core::kServer).value_or("");
    if (group)
        if (auto session = chooser_.selectedSession().get()) {
            recording.setSession(*session, *group, server);
            return false;
        }
    // Offline until the server has made the new session: never half-assigned.
    recording.setSessionName(name, nullptr, "");
    // The recording carries only the session name for now; sessionCreated assigns the session if
    // the server makes one.
    return group != nullptr;
}

void CreateRecordingController::createSession(const std::shared_ptr<model::Recording>& recording,
                                              const SessionGroupPtr& group, const std::string& name,
                                              std::vector<std::string> descriptions) {
    // Shared between the server work and its completion, so the session made on the server reaches
    // the main-loop side.
    auto session = std::make_shared<model::ObjectPtr>();
    // A group without a publicID is sent as an empty ID.
    const std::string groupID = group->stringValue("publicID").value_or("");
    // While listed here, readyToUpload defers the upload of this recording and isAwaitingSession
    // reports true.
    awaitingSession_.push_back(recording);
    serverCalls_->run([session, groupID, name](service::RecorderService& service) {
                          *session = service.AddSession(groupID, name);
                      },
                      [this, recording, group, session, descriptions = std::move(descriptions)](std::exception_ptr failure) {
                          // A failure is logged, and the recording then continues offline through
                          // a null session.
                          if (failure) {
                              try {
                                  std::rethrow_exception(failure);
                              } catch (const std::exception& e) {
                                  core::logf("Exception: %s", e.what());
                              }
                          }
                          // The completion runs whether or not the call failed, so the recording
                          // always leaves awaitingSession_.
                          sessionCreated(recording, group, failure ? nullptr : *session, descriptions);
                      });
}

void CreateRecordingController::sessionCreated(const std::shared_ptr<model::Recording>& recording,
                                               const SessionGroupPtr& group, const model::ObjectPtr& session,
                                               std::vector<std::string> descriptions) {
    // The recording leaves the waiting list whatever the outcome.
    std::erase(awaitingSession_, recording);
    // Reads whether readyToUpload deferred an upload of this recording while the session was being
    // made.
    const bool uploadWaits = std::erase(uploadAwaitingSession_, recording) > 0;
    if (!session) {
        sheet(core::Alert{core::Alert::Style::Warning, "Error trying to create a new Session.",
                          "There was an error trying to create an online session for this recording. This recording "
                          "will continue Offline.",
                          {"OK"}});
    } else if (!recording->isDeleted()) {
        const std::string server = controllers_.settings().stringForKey(core::kServer).value_or("");
        // The new session is added to its folder as well as to the recording.
        group->addToMany("sessions", session);
        recording->setSession(*session, *group, server);
        controllers_.app().saveManagedObjects();
        const int state = recording->State();
        // A recording still running or paused announces its start now; a stopped one already wrote
        // its manifest without a session, so that manifest is written again.
        if (state == model::kStateRecording || state == model::kStatePaused) {
            if (auto sessionID = recording->SessionID(); sessionID && !sessionID->empty())
                announceStart(*sessionID, std::move(descriptions));
        } else {
            writeManifestFile(*recording);  // written at stop without the session
        }
    }
    // The deferred upload is made even when the session failed, in which case the recording goes
    // up without the session made here.
    if (uploadWaits && controllers_.settings().boolForKey(core::kAutoUpload))
        controllers_.uploadController().uploadRecording(recording);
}

// Tells the server that recording has begun in the session, sending the stream descriptions;
// success needs no further action.
void CreateRecordingController::announceStart(const std::string& sessionID, std::vector<std::string> descriptions) {
    serverCalls_->run(
        [sessionID, descriptions = std::move(descriptions)](service::RecorderService& service) {
            service.StartRecording(sessionID, descriptions);
        },
        [this](std::exception_ptr failure) {
            // Only a failure needs handling: it is logged and shown, and recording carries on.
            if (!failure) return;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                core::logf("Exception: %s", e.what());
            }
            sheet(core::Alert{core::Alert::Style::Warning, "Error communicating start of recording to server.",
                              "There was an error trying to communicate the start of this recording to the server. "
                              "This recording will continue but the current Session may appear as not started to "
                              "other users.",
                              {"OK"}});
        });
}

// Compares by address because the caller holds a reference, not the shared pointer.
bool CreateRecordingController::isAwaitingSession(const model::Recording& recording) const {
    return std::any_of(awaitingSession_.begin(), awaitingSession_.end(),
                       [&](const auto& r) { return r.get() == &recording; });
}

// For shutdown: after this no session will arrive, so every waiting recording stays offline and
// deferred uploads are dropped rather than made.
void CreateRecordingController::abandonServerCalls() {
    serverCalls_->abandonAll();
    for (const auto& recording : awaitingSession_) core::logf("%s %s stays offline", ORV_FUNC, recording->Guid().value_or("").c_str());
    awaitingSession_.clear();
    uploadAwaitingSession_.clear();
}

double CreateRecordingController::elapsedSeconds() const {
    // Measured with the injected clock from startDate_, which is set in startRecording.
    return std::chrono::duration<double>(clock_() - startDate_).count();
}

void CreateRecordingController::updateDuration() {
    // Without a recording there is no length to write.
    if (!currentRecording_) return;
    // The same text is stored on the recording and shown in the window.
    const std::string text = core::durationFromTimeInterval(elapsedSeconds());
    currentRecording_->setValueForKey("Length", text);
    durationText_.set(text);
}

void CreateRecordingController::timeOutRecordingStart() {
    core::logf("CreateRecordingController: Timeout waiting for recording to start.  Notifying user.");
    // Ends the recording as failed because the camera did not report a start within
    // kRecordingStartTimeLimit.
    stopRecordingWithError(core::Error("Orvanta", 77, "Timed out waiting for QTKit to start recording"));
}

// The stream's start time is reset to the moment capture actually began, the button is enabled
// again, and the start timeout is dropped.
void CreateRecordingController::onVideoStartedRecording() {
    if (currentRecording_)
        if (auto stream = currentRecording_->VideoStream())
            stream->setValueForKey("StartTime", model::Date(std::chrono::system_clock::now()));
    startStopEnabled_.set(true);
    timerStartRecording_.invalidate();
}

// ---- Pause

void CreateRecordingController::pauseRecording() {
    // Only a recording under way pauses: once stopped (while it is joined and its end sheet shows)
    // a pause would mark the finished recording as paused again.
    if (!isRecording_.get() || !currentRecording_) return;
    // Only a recording that is running or paused can change its pause state.
    const int state = currentRecording_->State();
    if (state != model::kStateRecording && state != model::kStatePaused) return;
    // t is seconds since the start, so segments are measured against the recording's own timeline.
    const double t = elapsedSeconds();
    auto* context = controllers_.app().managedObjectContext();
    if (!isPaused_.get()) {
        core::logf("Pausing");
        // The first pause creates the opening segment from 0. For example, a pause at 10 s gives
        // [0, 10], a resume at 25 s opens [25, …], and a stop at 40 s closes that segment at 40.
        if (segments_.empty()) {
            core::logf("Creating a segment starting at 0");
            auto segment = context->insert<model::Segment>("Segment");
            segment->setValueForKey("Start", 0.0);
            segments_.push_back(segment);
            currentRecording_->addToMany("Segments", segment);
        }
        core::logf("Closing latest segment at current time");
        // The latest segment is the open one; pausing closes it at t.
        segments_.back()->setValueForKey("End", t);
        pauseTitle_.set("Resume");
        isPaused_.set(true);
        currentRecording_->setState(model::kStatePaused);
    } else {
        core::logf("Unpausing.");
        core::logf("Creating a new segment starting at curr time");
        // Resuming always opens a new segment, so the time while paused falls between segments.
        auto segment = context->insert<model::Segment>("Segment");
        segment->setValueForKey("Start", t);
        segments_.push_back(segment);
        currentRecording_->addToMany("Segments", segment);
        pauseTitle_.set("Pause");
        isPaused_.set(false);
        currentRecording_->setState(model::kStateRecording);
    }
    // Each segment belongs to the recording from the start and is saved at once, so that a
    // recording cut short by a crash is recovered with its pauses.
    controllers_.app().saveManagedObjects();
}

// ---- Stop

void CreateRecordingController::stopRecordingWithError(const std::optional<core::Error>& error) {
    // Stopping runs the whole sequence: segments closed, state set, captures ended, data saved,
    // manifest written, and then the end step.
    core::logf("%s", __PRETTY_FUNCTION__);
    auto recording = currentRecording_;
    core::logf("%s %d %s %s", __PRETTY_FUNCTION__, recording ? recording->State() : 0,
               recording ? recording->Guid().value_or("").c_str() : "(null)",
               error ? error->localizedDescription().c_str() : "(null)");
    // Sleep is given back even when there turns out to be nothing to stop.
    sleepInhibitor_.stopPreventingSleep();
    // Only a running or paused recording stops, so a second stop (for example from a camera
    // failure after the button) returns here.
    if (!recording || (recording->State() != model::kStateRecording && recording->State() != model::kStatePaused))
        return;
    // A recording that was paused before closes its last segment through pauseRecording; a
    // recording that was never paused has no segments and gets none. This must run before the
    // state changes below, because pauseRecording refuses a stopped recording.
    if (!isPaused_.get() && !segments_.empty()) pauseRecording();
    pauseTitle_.set("Pause");
    pauseEnabled_.set(false);

    // Reset so that exactly one endRecordingWithError per stop runs its work; later calls return
    // at once.
    endRecordingCalled_ = false;
    // Kept so an end without an explicit error still reports the stop's error.
    recordingError_ = error;
    startStopEnabled_.set(false);
    recording->setState(model::kStateStopped);
    // Both timers are stopped so neither updates or times out a stopped recording.
    durationTimer_.invalidate();
    timerStartRecording_.invalidate();
    const auto end = std::chrono::system_clock::now();
    recording->setValueForKey("EndTime", model::Date(end));
    // The final length is written with the same end time.
    updateDuration();

    if (recordScreenCapture_.get() && screenController_) {
        if (auto stream = recording->ScreenCaptureStream()) stream->setValueForKey("EndTime", model::Date(end));
        // A failure to stop one capture is only logged, so the others still stop and the recording
        // is still saved.
        try {
            screenController_->endRecording();
        } catch (const std::exception& e) {
            core::logf("Exception stopping screen capture: %s", e.what());
        }
    }
    if (recordPresentations_.get()) {
        for (auto* presentation : presentationRecorders_) {
            try {
                presentation->stopRecording();
            } catch (const std::exception& e) {
                core::logf("Exception stopping presentation capture: %s", e.what());
            }
        }
    }
    // Without audio/video nothing remains to finish, so the recording is ready at once; otherwise
    // it becomes ready when the camera recorder reports the finish
    // (videoRecorderDidFinishRecording).
    if (!recordAudioVideo_.get()) {
        recording->setState(model::kStateReady);
        readyToUpload();
    } else {
        videoController_.setRecording(false, recording);
        if (auto stream = recording->VideoStream()) stream->setValueForKey("EndTime", model::Date(end));
    }
    // Saved before the manifest is written.
    controllers_.app().saveManagedObjects();
    writeManifestFile(*recording);
    core::logf("Call endRecordingWithError %s", error ? error->localizedDescription().c_str() : "(null)");
    endRecordingWithError(error);
}

// Runs once per stop, guarded by endRecordingCalled_. An explicit error wins over the one stored
// by the stop; any error marks the recording failed and completes it after the alert, and without
// an error the first recording ever gets a one-time notice.
void CreateRecordingController::endRecordingWithError(const std::optional<core::Error>& given) {
    core::logf("%s", __PRETTY_FUNCTION__);
    core::logf("%s error:%s endRecordingCalled:%s", __PRETTY_FUNCTION__,
               given ? given->localizedDescription().c_str() : "(null)", yesNo(endRecordingCalled_));
    if (endRecordingCalled_) return;
    endRecordingCalled_ = true;
    // given takes precedence; recordingError_ is used only when no error was passed in.
    const std::optional<core::Error> error = given ? given : recordingError_;
    auto& settings = controllers_.settings();
    if (error && currentRecording_) {
        // FaultType is set to 1 for every failure recorded here.
        currentRecording_->setValueForKey("FaultType", int64_t{1});
        currentRecording_->setState(model::kStateFailed);
        currentRecording_->setValueForKey("FaultString", "Error: " + error->localizedDescription());
        controllers_.app().saveManagedObjects();
        sheet(core::Alert{core::Alert::Style::Critical, error->localizedDescription(), error->localizedFailureReason(),
                          {"OK"}},
              [this](int) { recordingCompleted(); });
        return;
    }
    // kHasRun marks that the first-recording notice was shown; afterwards completion is immediate.
    if (settings.boolForKey(core::kHasRun)) {
        recordingCompleted();
        return;
    }
    settings.setBool(core::kHasRun, true);
    sheet(core::Alert{core::Alert::Style::Informational, "You have completed your first recording.",
                      "Your recording will be selected in the Manage Recordings window.", {"OK"}},
          [this](int) { recordingCompleted(); });
}

// Returns the window to idle: selects the recording in the list, clears the recording flags,
// releases the folder lock and resets the buttons.
void CreateRecordingController::recordingCompleted() {
    core::logf("%s", __PRETTY_FUNCTION__);
    if (currentRecording_) recordings_.setSelectedRecording(currentRecording_);
    setRecordingState(false);
    // Reset so the next recording's end is not skipped.
    endRecordingCalled_ = false;
    // Releasing the lock lets other processes treat the finished recording as complete.
    recordingLock_.reset();
    if (manageRecordings_) manageRecordings_();
    startStopTitle_.set("Start Recording");
    startStopEnabled_.set(true);
    pauseEnabled_.set(false);
}

// Keeps the local flag and the application-wide recording property in step.
void CreateRecordingController::setRecordingState(bool recording) {
    isRecording_.set(recording);
    controllers_.recording().set(recording);
}

void CreateRecordingController::cancel() {
    // Ends the camera session and returns to the recordings window when a handler is set.
    videoController_.cancelSession();
    if (manageRecordings_) manageRecordings_();
}

// Uploads only with auto-upload on; sessionCreated makes the upload once the session has arrived.
void CreateRecordingController::readyToUpload() {
    if (!currentRecording_ || !controllers_.settings().boolForKey(core::kAutoUpload)) return;
    // An upload would create a second session for a recording whose own is still on its way.
    if (std::find(awaitingSession_.begin(), awaitingSession_.end(), currentRecording_) != awaitingSession_.end()) {
        uploadAwaitingSession_.push_back(currentRecording_);
        return;
    }
    controllers_.uploadController().uploadRecording(currentRecording_);
}

void CreateRecordingController::sheet(const core::Alert& alert, std::function<void(int)> completion) {
    // A missing completion is replaced by a no-op, so the interface always gets a callable.
    controllers_.userInterface().showSheet(alert, completion ? std::move(completion) : [](int) {});
}

// ---- Camera recorder reports

void CreateRecordingController::videoRecorderDidStartRecording(capture::VideoRecorder&) { onVideoStartedRecording(); }

// Passes the camera recorder's level straight to the meter property.
void CreateRecordingController::videoRecorderDidChangeAudioVolume(capture::VideoRecorder&, float level) {
    audioLevel_.set(level);
}

void CreateRecordingController::videoRecorderDidStopRecordingWithError(capture::VideoRecorder&,
                                                                       const core::Error& error) {
    // Reports arriving while idle are ignored.
    if (!isRecording_.get()) {
        core::logf("We aren't recording!  Ignoring call to \"Stop\" recording %s", __PRETTY_FUNCTION__);
        return;
    }
    core::logf("%s", __PRETTY_FUNCTION__);
    // A recording still running is stopped with the error, and that stop calls
    // endRecordingWithError itself; the call below then returns at once through
    // endRecordingCalled_.
    if (currentRecording_ &&
        (currentRecording_->State() == model::kStateRecording || currentRecording_->State() == model::kStatePaused))
        stopRecordingWithError(error);
    endRecordingWithError(error);
}

void CreateRecordingController::videoRecorderDidFinishRecording(capture::VideoRecorder&) {
    core::logf("%s", __PRETTY_FUNCTION__);
    // The recording's files are stitched and then handed to readyToUpload, which may defer the
    // upload while a session is still being made.
    if (!currentRecording_) return;
    controllers_.app().stitchFiles(currentRecording_);
    readyToUpload();
}

void CreateRecordingController::videoRecorderDidDetectSilence(capture::VideoRecorder&, double seconds) {
    // The silence report is forwarded unchanged to subscribers of silenceDetected.
    silenceDetected.emit(seconds);
}

}  // namespace orvanta::control
