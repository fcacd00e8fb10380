/*
 * Runs uploads for recordings, with one controller alive at a time. For each recording,
 * startUpload builds a FileUploadOperation and, when the recording is not yet finalized with a
 * session, a FinalizeRecordingOperation for the upload to wait on. Both also wait on any joining
 * operation still pending. Both go on the environment's upload queue, and the recording is tracked
 * in recordingIdToRecording_ by guid and in sessionIdToRecordingId_ by session. While the program
 * records, running uploads are cancelled and kept in pausedRecordings_ until recording stops.
 * Completion reports from the operations lead to cleanupUploadInfoForRecording, which drops the
 * entries, runs queued afterCleanup_ actions and emits uploadEnded.
 */
#include "upload/UploadController.h"

#include <filesystem>
#include <limits>
#include <stdexcept>

#include "core/Log.h"
#include "core/SettingsKeys.h"
#include "core/Util.h"
#include "model/FileUpload.h"
#include "model/Manifest.h"
#include "model/Stream.h"

namespace orvanta::upload {

namespace {

// Set by the constructor and cleared by the destructor; a second controller made while one lives
// makes the constructor throw.
UploadController* gInstance = nullptr;  // the live controller, set while it exists

using ull = unsigned long long;

const char* orNull(const std::optional<std::string>& s) { return s ? s->c_str() : "(null)"; }

// Clamps the stored integer into uint32_t range: -5 gives 0, 5000000000 gives 4294967295, and 7
// stays 7.
uint32_t settingAsUInt32(core::Settings& settings, const char* key) {
    int64_t value = settings.integerForKey(key);
    if (value < 0) return 0;
    if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

// The movie-joining operation the recording still waits for, if any.
std::shared_ptr<core::Operation> pendingStitchingOperation(const model::Recording& recording) {
    const auto& handle = recording.stitchingOperation();
    // No handle or a finished one means nothing to wait for; a handle that is not a
    // core::Operation also yields null after the log line, so the upload then starts without
    // waiting.
    if (!handle || handle->isFinished()) return nullptr;
    auto op = std::dynamic_pointer_cast<core::Operation>(handle);
    if (!op) core::logf("%s the pending joining operation cannot be waited for", ORV_FUNC);
    return op;
}

}  // namespace

UploadController::UploadController(UploadEnvironment& environment)
    : env_(environment), retries_(environment.mainLoop(), options_.retryPolicy) {
    if (gInstance) throw core::InternalInconsistency("an UploadController exists already");
    gInstance = this;
    // The observation is released first in the destructor, so no state change reaches a controller
    // being torn down.
    recordingObservation_ = env_.observeIsRecording([this](bool recording) { recordingStateChanged(recording); });
}

UploadController::~UploadController() {
    recordingObservation_.reset();
    retries_.cancelAll();
    // Detaching the operations leaves queued or running operations with nobody to report to once
    // the maps are cleared.
    for (auto& [guid, info] : recordingIdToRecording_) info->detachOperations();
    recordingIdToRecording_.clear();
    sessionIdToRecordingId_.clear();
    pausedRecordings_.clear();
    afterCleanup_.clear();
    // Cleared only when it still points here, so another controller's registration is left alone.
    if (gInstance == this) gInstance = nullptr;
}

UploadController* UploadController::instance() { return gInstance; }

void UploadController::setOptions(Options options) {
    options_ = std::move(options);
    // Keeps the retry scheduler's policy in step with the new options.
    retries_.setPolicy(options_.retryPolicy);
}

// True from startUpload until cleanup, including while a cancelled upload still has to report.
bool UploadController::isUploading(const std::string& guid) const { return recordingIdToRecording_.count(guid) != 0; }

bool UploadController::hasPendingRetry(const std::string& guid) const { return retries_.hasPending(guid); }

void UploadController::cancelPendingRetries() { retries_.cancelAll(); }

const UploadInfo* UploadController::uploadInfoForRecording(const std::string& guid) const {
    auto it = recordingIdToRecording_.find(guid);
    return it == recordingIdToRecording_.end() ? nullptr : it->second.get();
}

// ---- building the operations

std::shared_ptr<FileUploadOperation> UploadController::uploadOperationForRecording(model::Recording& recording) {
    const std::string endpoint = env_.dataReceiverEndpoint();
    auto& settings = env_.settings();
    // Writing the defaults when absent lets settingAsUInt32 below read a real value instead of an
    // unset key.
    settings.setObjectIfAbsent(core::kMaxUploadRetriesKey, core::SettingValue(core::kDefaultMaxUploadRetries));
    settings.setObjectIfAbsent(core::kMaxCloseFileRetriesKey, core::SettingValue(core::kDefaultMaxCloseFileRetries));
    // A configured factory takes the place of a real UploadService for the data receiver endpoint.
    std::unique_ptr<service::IUploadService> service =
        options_.uploadServiceFactory ? options_.uploadServiceFactory(endpoint)
                                      : std::make_unique<service::UploadService>(endpoint, settings.boolForKey(core::kLogSoap));
    // An empty session ID is passed when the recording has none yet; the operation gets it later
    // through setSessionID.
    return std::make_shared<FileUploadOperation>(
        recording.SessionID().value_or(""), recording.fileInformation(),
        settingAsUInt32(settings, core::kMaxUploadRetriesKey), settingAsUInt32(settings, core::kMaxCloseFileRetriesKey),
        options_.pollingInterval, std::move(service), env_.mainLoop());
}

std::shared_ptr<FinalizeRecordingOperation> UploadController::finalizeOperationForRecording(model::Recording& recording) {
    auto op = std::make_shared<FinalizeRecordingOperation>(
        model::manifestText(recording), core::isNullOrEmpty(recording.SessionID()),
        recording.SessionName().value_or(""), recording.SessionGroupID().value_or(""),
        recording.Server().value_or(""), recording.Guid().value_or(""), env_.mainLoop(), options_.manifestWait);
    if (options_.recorderServiceFactory) {
        op->setServiceFactory(options_.recorderServiceFactory);
    } else {
        // The SOAP logging flag is read once, when the operation is built, not each time a client
        // is made.
        op->setServiceFactory([logSoap = env_.settings().boolForKey(core::kLogSoap)](const std::string& serverName) {
            return std::make_unique<service::RecorderService>(serverName, logSoap);
        });
    }
    return op;
}

// ---- starting, pausing, resuming

void UploadController::uploadRecording(std::shared_ptr<model::Recording> recording) { startUpload(recording, true); }

void UploadController::startUpload(const std::shared_ptr<model::Recording>& recording, bool byHand) {
    core::logf("%s", ORV_FUNC);
    if (!recording) return;
    const std::string guid = recording->Guid().value_or("");
    // An upload started by hand starts its retry count afresh; automatic restarts keep the count.
    if (byHand) retries_.reset(guid);

    if (env_.isRecording()) {
        core::logf("Cannot upload (%s) because we are recording.  Queue for later.", guid.c_str());
        // Each call while recording adds the recording to the list again, to be started once
        // recording stops.
        pausedRecordings_.push_back(recording);
        return;
    }
    if (!recording->canUpload() || !env_.isLoggedIn()) return;
    // A recording already in the map is ignored, so a second call cannot queue a second pair of
    // operations.
    if (recordingIdToRecording_.count(guid)) {
        core::logf("Already uploading %s (to session: %s), ignoring call to upload", guid.c_str(),
                   orNull(recording->SessionID()));
        return;
    }
    core::logf("%s recording=%s, session=%s (%s)", ORV_FUNC, guid.c_str(), orNull(recording->SessionName()),
               orNull(recording->SessionID()));

    auto info = std::make_unique<UploadInfo>();
    info->setRecording(recording);
    recording->setValueForKey("FaultString", model::Value{});

    auto stitching = pendingStitchingOperation(*recording);
    // Files that are complete on disk may have changed since their size was stored; a joined movie
    // still being written is measured once its session exists.
    if (!stitching && refreshFileSizes(*recording) && recording->IsFinalized()) {
        core::logf("The server's manifest of %s names other file sizes; sending it again", guid.c_str());
        recording->setValueForKey("IsFinalized", false);
    }

    auto upload = uploadOperationForRecording(*recording);
    upload->setDelegate(this);
    info->setUploadOperation(upload);

    std::shared_ptr<FinalizeRecordingOperation> finalize;
    // The finalize step is skipped only when the recording is finalized and has a non-empty
    // session; otherwise IsFinalized is cleared and finalize runs before the upload.
    if (!(recording->IsFinalized() && !core::isNullOrEmpty(recording->SessionID()))) {
        recording->setValueForKey("IsFinalized", false);
        finalize = finalizeOperationForRecording(*recording);
        finalize->setDelegate(this);
        upload->addDependency(finalize);
        info->setFinalizeOperation(finalize);
    }

    // With a joining operation pending, both operations wait for it, and the state changes to
    // uploading only when there is nothing to wait for.
    if (stitching) {
        upload->addDependency(stitching);
        if (finalize) finalize->addDependency(stitching);
    } else {
        recording->setState(model::kStateUploading);
    }

    uint64_t totalUploaded = 0, totalSize = 0;
    for (const auto& stream : recording->Streams()) {
        for (const auto& file : stream->Files()) {
            info->addFile(file);
            // A file with no stored size is measured now, so the totals include it.
            if (file->totalSize() == 0) file->readFileSize();
            totalUploaded += file->bytesUploaded();
            totalSize += file->totalSize();
        }
    }
    info->setTotalUploaded(totalUploaded);
    info->setTotalSize(totalSize);

    // Saved before queueing, so the reset flags and sizes are stored before any operation reports.
    env_.saveManagedObjects();
    auto& queue = env_.uploadOperationQueue();
    // Finalize is queued before the upload that depends on it.
    if (finalize) queue.addOperation(finalize);
    queue.addOperation(upload);

    recordingIdToRecording_[guid] = std::move(info);
    // A recording whose session is created by finalize gets no entry here; infoForUploadOperation
    // then finds it by scanning.
    if (auto session = recording->SessionID(); session && !session->empty()) sessionIdToRecordingId_[*session] = guid;
}

bool UploadController::refreshFileSizes(model::Recording& recording) {
    // Returns true only when a file with a non-zero stored size now has a different size. Uploaded
    // files and files that cannot be measured are skipped.
    bool changed = false;
    for (const auto& stream : recording.Streams()) {
        for (const auto& file : stream->Files()) {
            if (file->isUploaded()) continue;
            std::error_code ec;
            const std::string path = file->localPath().value_or("");
            const uint64_t size = std::filesystem::file_size(path, ec);
            if (ec || size == file->totalSize()) continue;
            if (file->totalSize() != 0) {
                core::logf("File %s changed size from %llu to %llu bytes since it was last read", path.c_str(),
                           static_cast<ull>(file->totalSize()), static_cast<ull>(size));
                changed = true;
            }
            file->setTotalSize(size);
        }
    }
    return changed;
}

void UploadController::pauseUploadForRecording(std::shared_ptr<model::Recording> recording) {
    if (!recording) throw std::invalid_argument("cannot pass a nil recording");
    const std::string guid = recording->Guid().value_or("");
    // Cancels both operations without removing the entry; cleanup follows from their completion
    // reports.
    retries_.reset(guid);
    auto it = recordingIdToRecording_.find(guid);
    if (it == recordingIdToRecording_.end()) return;
    if (const auto& finalize = it->second->finalizeOperation()) finalize->cancel();
    if (const auto& upload = it->second->uploadOperation()) upload->cancel();
}

void UploadController::recordingStateChanged(bool isRecording) {
    core::logf("%s", ORV_FUNC);
    if (isRecording) {
        core::logf("We are recording therefore we should cancel all uploads and wait until we stop recording to "
                   "resume them");
        std::vector<std::shared_ptr<model::Recording>> running;
        // The running recordings are gathered before any are paused, then each is queued for
        // resumption and cancelled.
        for (const auto& [guid, info] : recordingIdToRecording_) running.push_back(info->recording());
        for (const auto& recording : running) {
            pausedRecordings_.push_back(recording);
            pauseUploadForRecording(recording);
        }
    } else {
        core::logf("We are not recording therefore we should resume all uploads that were paused");
        // Recordings are taken from the back, so they resume in the reverse of the order they were
        // paused, each as an upload started by hand.
        while (!pausedRecordings_.empty()) {
            auto recording = pausedRecordings_.back();
            pausedRecordings_.pop_back();
            uploadRecording(recording);
        }
    }
}

// ---- clean-up

void UploadController::cleanupUploadInfoForRecording(const std::shared_ptr<model::Recording>& recording) {
    // Unknown or null recordings are ignored, so a second cleanup does nothing.
    if (!recording) return;
    const std::string guid = recording->Guid().value_or("");
    auto it = recordingIdToRecording_.find(guid);
    if (it == recordingIdToRecording_.end()) return;
    // Operations still to come (a cancelled upload behind its finalize) have nobody to tell.
    it->second->detachOperations();
    recordingIdToRecording_.erase(it);
    if (auto session = recording->SessionID()) {
        auto s = sessionIdToRecordingId_.find(*session);
        // The session entry is removed only when it still names this guid, because two recordings
        // can share a session.
        if (s != sessionIdToRecordingId_.end() && s->second == guid) sessionIdToRecordingId_.erase(s);
    }
    // A sheet answered while the entry was there starts its upload now; listeners then already see it.
    if (auto pending = afterCleanup_.extract(guid))
        for (auto& action : pending.mapped()) action();
    // Emitted after the queued actions, so listeners already see uploads those actions started.
    uploadEnded.emit(guid);
}

UploadInfo* UploadController::infoForUploadOperation(const FileUploadOperation& op, const std::string& session) {
    if (auto s = sessionIdToRecordingId_.find(session); s != sessionIdToRecordingId_.end()) {
        auto it = recordingIdToRecording_.find(s->second);
        // The fast path is accepted only when the entry holds this very operation, so reports from
        // a replaced upload are not credited to the new one.
        if (it != recordingIdToRecording_.end() && it->second->uploadOperation().get() == &op) return it->second.get();
    }
    // A session shared by two recordings, or a report of an upload that was replaced.
    for (const auto& [guid, info] : recordingIdToRecording_)
        if (info->uploadOperation().get() == &op) return info.get();
    return nullptr;
}

UploadInfo* UploadController::infoForFinalizeOperation(const FinalizeRecordingOperation& op,
                                                       const std::string& recordingId) {
    auto it = recordingIdToRecording_.find(recordingId);
    // A report whose operation is not the one stored for the recording is ignored.
    if (it == recordingIdToRecording_.end() || it->second->finalizeOperation().get() != &op) return nullptr;
    return it->second.get();
}

void UploadController::fileUploadOperationCompleted(FileUploadOperation& op, const std::string& sessionId) {
    if (auto* info = infoForUploadOperation(op, sessionId)) {
        auto recording = info->recording();
        // Every upload completion report ends the tracked upload, whether it succeeded, failed or
        // was cancelled.
        cleanupUploadInfoForRecording(recording);
    }
}

void UploadController::finalizeRecordingOerationCompleted(FinalizeRecordingOperation& op,
                                                          const std::string& recordingId) {
    auto* info = infoForFinalizeOperation(op, recordingId);
    // A finalize that succeeded leaves the entry for its upload's own report. A cancelled one,
    // which includes every failure, ends the upload here, because the upload that depends on it
    // will not run.
    if (info && op.isCancelled()) {
        auto recording = info->recording();
        cleanupUploadInfoForRecording(recording);
    }
}

}  // namespace orvanta::upload
