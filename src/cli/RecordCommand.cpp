/*
 * Implements the record command. It resolves the devices, the folder and the session from the
 * options and starts a recording through the recorder controller. It then runs the main loop while
 * signals, the pause key, a display timer and an optional stop timer act on the recording. At the
 * end it saves the store and may upload the recording. The signal handlers and the display timer
 * capture locals by reference, so the handlers are cleared and the timer invalidated before the
 * final steps.
 */
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <string>
#include <thread>

#include "capture/camera/VideoRecorder.h"
#include "cli/Commands.h"
#include "cli/Terminal.h"
#include "control/ApplicationCore.h"
#include "control/CoursesController.h"
#include "control/CreateRecordingController.h"
#include "control/RecordingsController.h"
#include "control/SessionChooserController.h"
#include "core/SettingsKeys.h"
#include "model/Recording.h"
#include "model/SimpleSessionGroup.h"

namespace orvanta::cli {

namespace {

using capture::CaptureDevicePtr;

std::string lower(std::string text) {
    // Casting to unsigned char keeps tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The device of that name: the exact name, else the only one whose name contains it (any case).
CaptureDevicePtr findDevice(const std::vector<CaptureDevicePtr>& devices, const std::string& name) {
    for (const auto& d : devices)
        if (d->localizedDisplayName == name) return d;
    CaptureDevicePtr found;
    for (const auto& d : devices) {
        if (lower(d->localizedDisplayName).find(lower(name)) == std::string::npos) continue;
        // An ambiguous name gives null, just like no match, so the caller prints the same list of
        // device names.
        if (found) return nullptr;  // more than one
        found = d;
    }
    return found;
}

int unknownDevice(const char* kind, const std::string& name, const std::vector<CaptureDevicePtr>& devices) {
    std::fprintf(stderr, "orvanta record: no %s matches \"%s\"; there are:", kind, name.c_str());
    for (const auto& d : devices) std::fprintf(stderr, " \"%s\"", d->localizedDisplayName.c_str());
    if (devices.empty()) std::fprintf(stderr, " none");
    std::fprintf(stderr, " (see 'orvanta devices')\n");
    return kExitUsage;
}

// "p" + Enter on standard input pauses and resumes; read on a thread of its own.
class PauseKeyReader {
public:
    // The thread starts in the constructor; stop_ is declared before thread_, so the flag is set
    // up before the thread can read it.
    explicit PauseKeyReader(std::function<void()> toggle)
        : thread_([this, toggle = std::move(toggle)] {
              std::string line;
              while (!stop_) {
                  pollfd p{STDIN_FILENO, POLLIN, 0};
                  // Polling with a 200 ms timeout instead of a blocking read lets the thread see
                  // stop_; timeouts and poll errors just loop again.
                  if (::poll(&p, 1, 200) <= 0) continue;
                  char c;
                  const ssize_t n = ::read(STDIN_FILENO, &c, 1);
                  // At end of input or on a read error the thread ends, and the pause key stops
                  // working; the destructor's join still returns.
                  if (n <= 0) return;  // no more input
                  if (c != '\n') {
                      line += c;
                      continue;
                  }
                  // Only a line that is exactly "p" or "P" toggles (" p" does not), and the toggle
                  // runs on the main loop, not on this thread.
                  if (lower(line) == "p") core::RunLoop::main().post(toggle);
                  line.clear();
              }
          }) {}
    ~PauseKeyReader() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

int runRecord(CommandContext& context, const std::vector<std::string>& argv) {
    // screen takes an optional value: --screen alone records the saved or primary monitor, and
    // --screen=NAME names one.
    auto args = parseArguments(argv, {"camera", "mic", "folder", "session", "duration"}, {"presentations"}, {"screen"});
    if (!args.error.empty()) return usageError("record", args.error);
    if (!args.positional.empty()) return usageError("record", "unexpected argument '" + args.positional[0] + "'");
    double duration = 0;
    if (args.has("duration")) {
        try {
            duration = std::stod(args.value("duration"));
        } catch (...) {
            // -1 makes a value that cannot be parsed fail the check below. stod also accepts a
            // number prefix, so "10s" gives 10, and the negated test rejects NaN too.
            duration = -1;
        }
        if (!(duration > 0)) return usageError("record", "--duration takes a number of seconds above 0");
    }
    if (args.has("folder") && args.value("folder").empty()) return usageError("record", "--folder needs a name");
    auto* store = context.store();
    if (!store) return kExitStoreUnavailable;
    auto& settings = context.settings();
    auto& loop = context.loop();
    auto& core = context.core();

    // The devices, as the recorder lists them.
    auto& video = core.videoRecorder();
    // The same wait for the device list as in 'orvanta devices'; an interrupt while waiting exits
    // with 130.
    context.runUntil([&] { return video.devicesAreListed() || context.interrupts().count() > 0; });
    if (!video.devicesAreListed()) return kExitInterrupted;
    // The camera defaults to none, and the microphone to the recorder's current selection.
    CaptureDevicePtr camera, microphone = video.selectedAudioDevice();
    if (args.has("camera") && lower(args.value("camera")) != "none") {
        camera = findDevice(video.videoDevices(), args.value("camera"));
        if (!camera) return unknownDevice("camera", args.value("camera"), video.videoDevices());
    }
    if (args.has("mic")) {
        // "none" in any case means no microphone; any other name that matches no single device is
        // a usage error.
        microphone = lower(args.value("mic")) == "none" ? nullptr : findDevice(video.audioDevices(), args.value("mic"));
        if (!microphone && lower(args.value("mic")) != "none")
            return unknownDevice("microphone", args.value("mic"), video.audioDevices());
    }
    video.setSelectedVideoDevice(camera);
    video.setSelectedAudioDevice(microphone);

    auto& courses = core.courses();
    auto& chooser = core.recordingChooser();
    auto& controller = core.recorder();
    controller.recordScreenCapture().set(args.has("screen"));
    // --screen=OUTPUT chooses the monitor, for this and later recordings (as the preferences do).
    if (args.has("screen") && !args.value("screen").empty())
        settings.setString(core::kScreenCaptureMonitor, args.value("screen"));
    controller.recordPresentations().set(args.has("presentations"));
    // Audio and video are recorded only when at least one device is left.
    controller.recordAudioVideo().set(camera || microphone);

    // The folder needs the server; without it the recording is made offline.
    const std::string sessionName = args.value("session");
    std::string folderName;
    if (args.has("folder")) {
        bool listed = false;
        // Connected before ensureLoggedIn, so that a folder-list update that fires during the
        // login is not missed.
        auto updated = courses.coursesUpdated.connect([&](bool) { listed = true; });
        if (context.ensureLoggedIn()) {
            // Waits for the folder list; an interrupt ends the wait early, and folderName is still
            // set in that case.
            context.runUntil([&] { return listed || context.interrupts().count() > 0; });
            folderName = args.value("folder");
        } else {
            std::fprintf(stderr, "orvanta record: the server cannot be reached; recording offline\n");
        }
    }
    // An empty folder name here means an offline recording, either because no folder was asked for
    // or because the login failed.
    chooser.resetWithSessionGroupName(folderName, sessionName);
    if (!folderName.empty()) {
        auto group = chooser.selectedSessionGroup().get();
        if (!group) {
            std::fprintf(stderr, "orvanta record: no folder \"%s\" on the server (see 'orvanta folders')\n",
                         folderName.c_str());
            return kExitUsage;
        }
        // Selects the session whose longName matches exactly. If several match, the last one wins;
        // if none does, the chooser keeps what it made of sessionName.
        for (const auto& session : group->sortedSessions())
            if (session->stringValue("longName") == sessionName) chooser.selectSession(session);
    }
    if (!controller.canRecord().get()) {
        std::fprintf(stderr, "orvanta record: %s\n", controller.toRecordMessage().get().c_str());
        return kExitUsage;
    }

    controller.onDisplay(true);
    // The same call both starts and stops a recording; the check below confirms that it started.
    controller.startStopRecording();
    auto recording = controller.currentRecording();
    if (!controller.isRecording().get() || !recording) {
        std::fprintf(stderr, "orvanta record: the recording did not start\n");
        return kExitFailed;
    }
    const std::string guid = recording->Guid().value_or("");

    auto togglePause = [&] {
        controller.pauseRecording();
        std::fprintf(stderr, "%s\n", controller.isPaused().get() ? "paused" : "resumed");
    };
    context.interrupts().setUserSignalHandler(togglePause);
    // The first SIGINT or SIGTERM stops the recording unless it is already at rest. A later one
    // flushes the settings and ends the process at once with 130, without running destructors.
    context.interrupts().setHandler([&](int count) {
        if (count > 1) {
            settings.flush();
            std::_Exit(kExitInterrupted);  // the files written so far stay and are recovered
        }
        if (controller.isRecording().get() && !control::ApplicationCore::isAtRest(*recording))
            controller.startStopRecording();
    });
    // Lives until runRecord returns; its destructor can wait up to 200 ms for the reader thread.
    PauseKeyReader keys(togglePause);
    // Said once pausing and stopping are listened for: a SIGUSR1 sent on seeing this line counts.
    std::fprintf(stderr, "recording %s%s\n", guid.c_str(),
                 duration > 0 ? "" : "; Ctrl-C stops, p + Enter pauses and resumes");
    auto silence = controller.silenceDetected.connect([](double seconds) {
        std::fprintf(stderr, "warning: no sound from the microphone for %.0f seconds\n", seconds);
    });
    const bool terminal = isTerminal(stderr);
    auto display = loop.schedule(std::chrono::milliseconds(500), true, [&] {
        if (!terminal || !controller.isRecording().get()) return;
        // The audio level is cut to 0..20 bars, so 7.8 draws 7 bars and 35 draws 20.
        const int bars = std::clamp(static_cast<int>(controller.audioLevel().get()), 0, 20);
        // \r redraws the line in place, and the trailing spaces cover what is left of a longer
        // line before.
        std::fprintf(stderr, "\r%s %s%-20s%s", controller.durationText().get().c_str(),
                     controller.isPaused().get() ? "paused " : "", std::string(static_cast<std::size_t>(bars), '|').c_str(),
                     "   ");
    });
    core::TimerHandle stopTimer;
    if (duration > 0)
        stopTimer = loop.schedule(std::chrono::duration<double>(duration), false, [&] {
            // Checked when the timer fires, because the recording may have been stopped by a
            // signal before then.
            if (controller.isRecording().get() && recording->State() != model::kStateStopped)
                controller.startStopRecording();
        });

    // Until the recording is stopped, its movies are joined and its session is settled.
    bool finished = false;
    core.whenRecordingFinished(recording, [&] { finished = true; });
    // Both must hold: the finished callback has run and the controller is no longer recording.
    context.runUntil([&] { return finished && !controller.isRecording().get(); });
    display.invalidate();
    if (terminal) std::fprintf(stderr, "\n");
    context.interrupts().setUserSignalHandler(nullptr);
    context.interrupts().setHandler(nullptr);
    context.app().saveManagedObjects();

    // An upload follows only a recording that did not fail, with AutoUpload on, no signal received
    // and a login that succeeds; the upload's result then replaces the exit code.
    int code = recording->State() == model::kStateFailed ? kExitFailed : kExitOk;
    if (code == kExitOk && settings.boolForKey(core::kAutoUpload) && recording->canUpload() &&
        context.interrupts().count() == 0 && context.ensureLoggedIn())
        code = sendRecordings(context, {recording});
    // The Guid and the status are printed on standard output even for a failed recording; the
    // reason for a failure goes to stderr.
    std::printf("%s\t%s\n", guid.c_str(), recording->DetailedStatus().c_str());
    if (recording->State() == model::kStateFailed)
        std::fprintf(stderr, "orvanta record: %s\n", recording->FaultString().value_or("the recording failed").c_str());
    return code;
}

}  // namespace orvanta::cli
