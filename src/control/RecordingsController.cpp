/*
 * Lists the store's recordings newest first and drives the window around the selected one. That
 * covers which action its button offers, what the stream chooser and preview show, and what
 * Delete, Copy, Show Files and the upload folder chooser do. The action comes from the recording's
 * state, the login and the chooser's visibility, and is recomputed whenever the selection's State
 * or IsFinalized changes, the login changes, or the chooser shows or hides. While logged in, a
 * repeating timer starts a worker thread that asks the server for the listed sessions' status and
 * hands the answer to the main loop through handOver_. The destructor stops the timer, closes the
 * hand-over and joins that thread.
 */
#include "control/RecordingsController.h"

#include <algorithm>
#include <chrono>

#include "control/ApplicationControllers.h"
#include "control/RecordingLock.h"
#include "control/SessionStatus.h"
#include "core/Log.h"
#include "core/SettingsKeys.h"
#include "model/FileUpload.h"
#include "model/RecordingCopy.h"
#include "model/Stream.h"
#include "service/RecorderService.h"

namespace orvanta::control {

using model::Recording;
using RecordingPtr = std::shared_ptr<Recording>;

// Example: an uploading recording with IsFinalized false gives Finalizing while logged in and
// LoginToUpload when not. A failed one with a non-empty SessionID gives Retry, and without one
// ChooseFolderAndUpload. With no recording, or a state not listed, a visible chooser gives None.
RecordingAction actionForRecording(const Recording* recording, bool loggedIn, bool chooserVisible) {
    auto otherwise = [&] {
        if (chooserVisible) return RecordingAction::None;
        return loggedIn ? RecordingAction::ChooseFolderAndUpload : RecordingAction::LoginToUpload;
    };
    if (!recording) return otherwise();
    switch (recording->State()) {
        case model::kStatePostProcessing:
            return RecordingAction::PostProcessing;
        case model::kStateUploading:
            if (!loggedIn) return RecordingAction::LoginToUpload;
            // An upload that is still being finalized offers no pause.
            return recording->IsFinalized() ? RecordingAction::PauseUpload : RecordingAction::Finalizing;
        case model::kStatePaused:
            return loggedIn ? RecordingAction::ResumeUpload : RecordingAction::LoginToUpload;
        case model::kStateUploadComplete:
            return RecordingAction::Delete;
        case model::kStateFailed: {
            auto session = recording->SessionID();
            if (!loggedIn) return RecordingAction::LoginToUpload;
            return session && !session->empty() ? RecordingAction::Retry : RecordingAction::ChooseFolderAndUpload;
        }
        default:
            return otherwise();
    }
}

std::string actionButtonText(RecordingAction action) {
    switch (action) {
        case RecordingAction::ChooseFolderAndUpload:
            return "Choose Folder and Upload";
        case RecordingAction::None:
            return "";
        case RecordingAction::Delete:
            return "Delete";
        case RecordingAction::PauseUpload:
            return "Pause Upload";
        case RecordingAction::ResumeUpload:
            return "Resume Upload";
        case RecordingAction::LoginToUpload:
            return "Login to Upload";
        case RecordingAction::Retry:
            return "Retry";
        case RecordingAction::Finalizing:
            return "Finalizing Recording...";
        case RecordingAction::PostProcessing:
            return "Post-Processing...";
    }
    // Reached only for a value outside the named enumerators.
    return "";
}

bool isBeingRecorded(Recording& recording) {
    // Either this process is recording it, or another process holds its folder's lock.
    return recording.State() == model::kStateRecording || RecordingLock::isHeldElsewhere(recording.RecordingPath());
}

std::optional<std::string> deleteRefusal(Recording& recording) {
    if (isBeingRecorded(recording)) return "it is still being recorded";
    return std::nullopt;
}

std::optional<std::string> copyRefusal(Recording& recording, bool allowLocalCopy) {
    // The setting is checked before the recording state, so with copies switched off that reason
    // is given even for a live recording.
    if (!allowLocalCopy) return "local copies are switched off (setting AllowLocalCopyAction)";
    if (isBeingRecorded(recording)) return "it is still being recorded";
    return std::nullopt;
}

core::Alert deleteConfirmationAlert(const Recording& recording) {
    core::Alert alert;
    alert.messageText = "Are you sure you want to delete this recording?";
    // The text follows State: only UploadComplete says the server keeps the recording.
    alert.informativeText =
        recording.State() == model::kStateUploadComplete
            ? "This recording has already been uploaded to the server.  If you delete the recording it will remain "
              "on the server."
            : "This recording has not yet been uploaded to the server. If you delete the recording it will be gone "
              "permanently.";
    alert.buttons = {"Delete", "Cancel"};
    return alert;
}

void sortNewestFirst(std::vector<RecordingPtr>& recordings) {
    // The sort is stable, so recordings with equal StartTime keep the store's order. One without
    // StartTime compares as the default Date, which places it after every later date.
    std::stable_sort(recordings.begin(), recordings.end(), [](const RecordingPtr& a, const RecordingPtr& b) {
        return a->dateValue("StartTime").value_or(model::Date{}) > b->dateValue("StartTime").value_or(model::Date{});
    });
}

// ---- the controller

RecordingsController::RecordingsController(ApplicationControllers& controllers, RecordingsFolderChooser* chooser,
                                           Options options)
    : controllers_(controllers), chooser_(chooser), options_(std::move(options)), handOver_(controllers.mainLoop()) {
    // Both observers keep the button current; the login observer also starts or stops the refresh
    // timer.
    chooserVisibleObservation_ = chooserVisible_.observe([this](const bool&) { updateActionButton(); });
    loginObservation_ = controllers_.app().loggedIn().observe([this](const bool& value) {
        updateActionButton();
        loggedInChanged(value);
    });
    if (chooser_) chooserObservation_ = chooser_->observeChoice([this] { updateUploadEnabled(); });
    // The list, the button and the upload flag are computed once here, before any observation
    // fires.
    rearrangeObjects();
    updateActionButton();
    updateUploadEnabled();
    // The timer starts here only when already logged in; otherwise loggedInChanged starts it
    // later.
    if (loggedIn()) setUpdating(true);
}

RecordingsController::~RecordingsController() {
    // Stopping the timer first keeps getSessionStatus from starting another thread during
    // teardown.
    setUpdating(false);
    inFlight_.abandonAll();
    // Closing makes a worker blocked in handOver_.run return without running its task, so the join
    // below does not wait on this thread's main loop.
    handOver_.close();
    if (refreshThread_.joinable()) refreshThread_.join();
    stateObservation_.reset();
    finalizedObservation_.reset();
}

bool RecordingsController::loggedIn() const { return controllers_.app().isLoggedIn(); }

void RecordingsController::save() { controllers_.app().saveManagedObjects(); }

// ---- the list

void RecordingsController::rearrangeObjects() {
    // Without a managed object context the list stays empty.
    arranged_.clear();
    if (auto* context = controllers_.app().managedObjectContext())
        arranged_ = context->all<Recording>("Recording");
    sortNewestFirst(arranged_);
    // A selection that is no longer listed, for example after its deletion, is cleared so nothing
    // acts on a removed recording.
    if (selected_ && std::find(arranged_.begin(), arranged_.end(), selected_) == arranged_.end())
        setSelectedRecording(nullptr);
    arrangedObjectsChanged.emit();
}

RecordingPtr RecordingsController::newObject() {
    auto* context = controllers_.app().managedObjectContext();
    if (!context) return nullptr;
    auto recording = context->insert<Recording>("Recording");
    // A new recording starts now: it is listed first at once, not only after its start is set.
    recording->setValueForKey("StartTime", model::Date(std::chrono::system_clock::now()));
    rearrangeObjects();
    return recording;
}

// ---- selection

void RecordingsController::setSelectedRecording(RecordingPtr recording) {
    selected_ = std::move(recording);
    selectRecording();
}

void RecordingsController::selectRecording() {
    // Selecting the same recording again does nothing: no new observations and no
    // selectionChanged.
    if (selected_ == lastSelected_) return;
    // The old recording's observers are dropped before new ones are added, so only the current
    // selection updates the button.
    stateObservation_.reset();
    finalizedObservation_.reset();
    lastSelected_ = selected_;
    if (lastSelected_) {
        auto changed = [this](const std::string&) {
            updateActionButton();
            updateStreamChooser();
        };
        stateObservation_ = lastSelected_->observe("State", changed);
        finalizedObservation_ = lastSelected_->observe("IsFinalized", changed);
    }
    updateActionButton();
    updateStreamChooser();
    // Any new selection hides the folder chooser.
    hideChooser();
    selectionChanged.emit();
}

void RecordingsController::updateStreamChooser() {
    StreamChooser state;
    // Nothing is enabled when there is no selection or it is still recording.
    if (selected_ && selected_->State() != model::kStateRecording) {
        auto video = selected_->VideoStream();
        auto screen = selected_->ScreenCaptureStream();
        state.cameraEnabled = static_cast<bool>(video);
        state.screenEnabled = static_cast<bool>(screen);
        // The camera is preferred: segment 0 when a video stream exists, otherwise segment 1 for
        // the screen.
        if (video) {
            state.selectedSegment = 0;
            state.cameraLabel = video->Description().value_or("");
            state.previewEnabled = true;
        } else if (screen) {
            state.selectedSegment = 1;
            state.previewEnabled = true;
        }
    }
    streamChooser_.set(state);
}

std::optional<std::string> RecordingsController::previewFileForSegment(int segment) const {
    if (!selected_ || selected_->State() == model::kStateRecording) return std::nullopt;
    // Segment 1 is the screen stream; any other value, 0 included, is the camera.
    auto stream = segment == 1 ? selected_->ScreenCaptureStream() : selected_->VideoStream();
    if (!stream || stream->Files().empty()) return std::nullopt;
    // The preview is the stream's first file.
    return stream->Files().front()->localPath();
}

std::optional<std::string> RecordingsController::previewFile() const {
    // Camera first, matching updateStreamChooser.
    if (auto file = previewFileForSegment(0)) return file;
    return previewFileForSegment(1);
}

// ---- the action button and its menu

RecordingAction RecordingsController::currentAction() const {
    return actionForRecording(selected_.get(), loggedIn(), chooserVisible_.get());
}

void RecordingsController::updateActionButton() {
    ActionButton button;
    button.action = currentAction();
    button.label = actionButtonText(button.action);
    // Finalizing and PostProcessing are shown as labels but cannot be clicked.
    button.enabled = button.action != RecordingAction::Finalizing && button.action != RecordingAction::PostProcessing;
    actionButton_.set(button);
}

void RecordingsController::actionButtonClick(int segment) {
    core::logf("Button was clicked %s", __PRETTY_FUNCTION__);
    // Segment 1 is the menu part of the button; any other segment performs the action.
    if (segment == 1) {
        showActionMenu();
        return;
    }
    auto recording = selected_;
    // The action is computed again at click time rather than taken from the button's last state.
    switch (currentAction()) {
        case RecordingAction::ChooseFolderAndUpload:
            if (!recording || !chooser_) return;
            // The chooser is prefilled with the recording's folder and session name, and a known
            // session id selects that session too.
            chooser_->resetWithSessionGroupName(recording->SessionGroupName().value_or(""),
                                                recording->SessionName().value_or(""));
            if (auto session = recording->SessionID(); session && !session->empty())
                chooser_->selectSessionWithPublicID(*session);
            chooserVisible_.set(true);
            break;
        case RecordingAction::Delete:
            deleteSelectedRecording();
            break;
        case RecordingAction::PauseUpload:
            if (!recording) return;
            // The state is set before uploads stop and the store is saved, so the State observer
            // turns the button to Resume Upload.
            recording->setState(model::kStatePaused);
            recording->stopUploading();
            save();
            break;
        case RecordingAction::ResumeUpload:
            if (recording) controllers_.uploadController().uploadRecording(recording);
            break;
        case RecordingAction::LoginToUpload:
            controllers_.loginController().showLoginWindow();
            break;
        case RecordingAction::Retry:
            if (!recording) return;
            // Retry stitches the files again before uploading anew.
            controllers_.app().stitchFiles(recording);
            controllers_.uploadController().uploadRecording(recording);
            break;
        case RecordingAction::None:
        case RecordingAction::Finalizing:
        case RecordingAction::PostProcessing:
            break;
    }
}

void RecordingsController::auxActionButtonClick(int segment) {
    core::logf("Button was clicked %s", __PRETTY_FUNCTION__);
    // Segment 0 commits, 1 cancels, and any other opens the menu.
    if (segment == 0)
        commitSessionAndUpload();
    else if (segment == 1)
        hideChooser();
    else
        showActionMenu();
}

std::vector<std::string> RecordingsController::actionMenuItems() const {
    // The list starts with an empty entry ahead of the items.
    std::vector<std::string> items{""};
    // A recording still being recorded is neither deleted nor copied.
    bool live = selected_ && isBeingRecorded(*selected_);
    // Delete is left out when the button already offers it. Delete and Copy are both left out for
    // a live recording, while Show Files is always listed.
    if (currentAction() != RecordingAction::Delete && !live) items.emplace_back(kMenuDelete);
    items.emplace_back(kMenuShowFiles);
    if (controllers_.settings().boolForKey(core::kAllowLocalCopyAction) && !live) items.emplace_back(kMenuCopyLocal);
    return items;
}

void RecordingsController::showActionMenu() { actionMenuRequested.emit(actionMenuItems()); }

void RecordingsController::chooseMenuItem(const std::string& title) {
    if (title == kMenuDelete) {
        deleteSelectedRecording();
    } else if (title == kMenuShowFiles) {
        openFolderForSelectedRecording();
    } else if (title == kMenuCopyLocal) {
        // A copy that throws is only logged, so the menu click does not end in an exception.
        try {
            copyRecording();
        } catch (const std::exception& e) {
            core::logf("Failed to copy the recording: %s", e.what());
        }
    }
}

// ---- operations

void RecordingsController::updateUploadEnabled() {
    // Upload is possible only with a chooser, a chosen folder and a non-empty session name.
    uploadEnabled_.set(chooser_ && chooser_->selectedSessionGroup() && !chooser_->sessionName().empty());
}

void RecordingsController::allowReUpload() {
    if (!selected_ || !chooser_) return;
    // The session name is cleared so a new one is picked in the same folder.
    chooser_->resetWithSessionGroupName(selected_->SessionGroupName().value_or(""), "");
    chooserVisible_.set(true);
}

void RecordingsController::commitSessionAndUpload() {
    core::logf("Starting an upload %s", __PRETTY_FUNCTION__);
    auto recording = selected_;
    if (!recording || !chooser_) return;
    auto group = chooser_->selectedSessionGroup();
    if (!group) {
        core::logf("No folder chosen for the upload");
        return;
    }
    std::string server = controllers_.settings().stringForKey(core::kServer).value_or("");
    // An existing session chosen in the chooser wins; otherwise a new session with the typed name
    // is set in the chosen folder.
    if (auto session = chooser_->selectedSession()) {
        recording->setSession(*session, *group, server);
    } else {
        std::string name = chooser_->sessionName();
        if (name.empty()) {
            core::logf("No session name given for the upload");
            return;
        }
        recording->setSessionName(name, group.get(), server);
    }
    // Example: a recording already in UploadComplete has every file reset to not uploaded with 0
    // bytes sent, IsFinalized set false and State set to Stopped, so the upload below starts from
    // the beginning.
    if (recording->State() == model::kStateUploadComplete) {
        // Uploaded before: everything is sent again, into the new folder.
        for (const auto& stream : recording->Streams())
            for (const auto& file : stream->Files()) {
                file->setValueForKey("isUploaded", false);
                file->setBytesUploaded(0);
            }
        recording->setValueForKey("IsFinalized", false);
        recording->setState(model::kStateStopped);
        recording->setValueForKey("ServerStatus", model::Value{});
        recording->setValueForKey("ViewerUrl", model::Value{});
        recording->updateUploadProgress();
    }
    // Saved before stitching and uploading, so the store already holds the new session when they
    // run.
    save();
    hideChooser();
    controllers_.app().stitchFiles(recording);
    controllers_.uploadController().uploadRecording(recording);
    rearrangeObjects();
}

void RecordingsController::deleteSelectedRecording() {
    auto recording = selected_;
    if (!recording) return;
    if (auto why = deleteRefusal(*recording)) {
        core::logf("Not deleting recording %s: %s", recording->Guid().value_or("").c_str(), why->c_str());
        return;
    }
    // The sheet may answer after the controller is gone. The weak pointer to alive_ lets the
    // callback tell, and in that case it does nothing.
    std::weak_ptr<int> alive = alive_;
    controllers_.userInterface().showSheet(deleteConfirmationAlert(*recording), [this, alive, recording](int button) {
        if (alive.lock()) deleteRecording(button, recording);
    });
}

void RecordingsController::deleteRecording(int button, const RecordingPtr& recording) {
    // Button 0 is Delete, the first button of deleteConfirmationAlert. A recording already deleted
    // is not deleted again.
    if (button != 0 || !recording || recording->isDeleted()) return;
    // The state may have changed while the question was open.
    if (auto why = deleteRefusal(*recording)) {
        core::logf("Not deleting recording %s: %s", recording->Guid().value_or("").c_str(), why->c_str());
        return;
    }
    auto* context = recording->context();
    if (!context) return;
    // Uploading stops before the files are removed; then the object is deleted and the store
    // saved.
    recording->stopUploading();
    recording->deleteFiles();
    context->deleteObject(recording);
    save();
    rearrangeObjects();
}

void RecordingsController::openFolderForSelectedRecording() {
    if (!selected_) return;
    std::string folder = selected_->RecordingPath();
    core::logf("Showing files of recording at %s", folder.c_str());
    // Without an openFolder option only the log line is written.
    if (options_.openFolder) options_.openFolder(folder);
}

RecordingPtr RecordingsController::copyRecording() {
    auto recording = selected_;
    if (!recording) return nullptr;
    // Checked again here because the settings or the recording's state may have changed since the
    // menu was built.
    if (auto why = copyRefusal(*recording, controllers_.settings().boolForKey(core::kAllowLocalCopyAction))) {
        core::logf("Not copying recording %s: %s", recording->Guid().value_or("").c_str(), why->c_str());
        return nullptr;
    }
    auto* context = recording->context();
    if (!context) return nullptr;
    auto copy = model::copyRecording(*recording, *context);
    rearrangeObjects();
    return copy;
}

// ---- status refresh

void RecordingsController::setUpdating(bool updating) {
    if (!updating) {
        timer_.invalidate();
        timer_ = {};
        return;
    }
    // When the timer is already running nothing changes, so repeated calls do not stack timers.
    if (timer_.isValid()) return;
    // Repeats every refreshInterval seconds on the main loop.
    timer_ = controllers_.mainLoop().schedule(std::chrono::duration<double>(options_.refreshInterval), true,
                                              [this] { getSessionStatus(); });
}

void RecordingsController::loggedInChanged(bool value) {
    if (value) {
        setUpdating(true);
    } else {
        setUpdating(false);
        // Logging out also hides the folder chooser.
        hideChooser();
    }
}

void RecordingsController::joinFinishedRefresh() {
    // Joins only a thread that has cleared its flag. Assigning a new std::thread over one that is
    // still joinable would call std::terminate.
    if (!refreshRunning_.load() && refreshThread_.joinable()) refreshThread_.join();
}

void RecordingsController::getSessionStatus() {
    joinFinishedRefresh();
    // One refresh at a time, and none while logged out.
    if (refreshRunning_.load() || !loggedIn()) return;
    // The store is read here, on the main thread; the thread only talks to the server.
    std::vector<std::string> ids;
    for (const auto& r : arranged_)
        if (auto id = r->SessionID(); id && !id->empty()) ids.push_back(*id);
    // With no session ids nothing is sent and no thread starts.
    if (ids.empty()) return;
    std::string server = controllers_.settings().stringForKey(core::kServer).value_or("");
    // Set here, before the thread exists, so the next timer tick already sees a refresh running.
    refreshRunning_.store(true);
    refreshThread_ = std::thread(&RecordingsController::getSessionStatusCore, this, std::move(ids), std::move(server));
}

void RecordingsController::getSessionStatusCore(std::vector<std::string> sessionIDs, std::string server) {
    // One refresh at a time: refreshRunning_ is set before the thread starts.
    try {
        service::RecorderService service(server);
        // The service stays registered in inFlight_ for this scope.
        InFlightServices::Registration registration(inFlight_, service);
        auto sessions = service.GetSessions(sessionIDs);
        // run waits until the task has run on the main loop, so sessions, captured by reference,
        // is still alive when the task uses it. If the hand-over was closed first, the task is
        // skipped and run returns false.
        handOver_.run([this, &sessions] { updateSessionStatus(sessions); });
    } catch (const std::exception& e) {
        core::logf("Exception trying to update session status: %s", e.what());
    }
    // Cleared after success and after an exception alike, so the next tick can start a refresh.
    refreshRunning_.store(false);
}

void RecordingsController::updateSessionStatus(const std::vector<model::ObjectPtr>& sessions) {
    control::updateSessionStatus(arranged_, sessions, controllers_.settings().stringForKey(core::kLogin).value_or(""),
                                 controllers_.loginController().encryptedPassword().get());
}

void RecordingsController::waitForRefresh() {
    auto& loop = controllers_.mainLoop();
    while (refreshRunning_.load()) {
        // On the main loop's own thread it keeps running the loop, so a worker waiting in
        // handOver_.run can finish. Only sleeping there would leave the two threads waiting on
        // each other.
        if (loop.isLoopThread())
            loop.runUntil([this] { return !refreshRunning_.load(); }, std::chrono::milliseconds(100));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The worker has cleared its flag by now, so this join returns promptly.
    if (refreshThread_.joinable()) refreshThread_.join();
}

}  // namespace orvanta::control
