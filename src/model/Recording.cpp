/*
 * Implements the Recording model object, whose displayed values (status text, length, links,
 * content summary) are computed on demand from stored keys; dependentKeys() ties each stored key
 * to the computed values that change with it. It attaches each new video or screen stream with a
 * FileUpload for its file and removes the stream of the same kind that it replaces. It also
 * records the session the recording belongs to, sums upload progress over every file, and keeps
 * its files under a folder named by its Guid. The awake hooks watch the login state to resume or
 * stop uploading, and restart stitching for a recording left stopped or post-processing.
 */
#include "model/Recording.h"

#include <filesystem>

#include "core/Log.h"
#include "core/Paths.h"
#include "core/Util.h"
#include "model/FileUpload.h"
#include "model/ManagedObjectContext.h"
#include "model/RecordingHost.h"
#include "model/Segment.h"
#include "model/SimpleSessionGroup.h"
#include "model/Stream.h"

namespace orvanta::model {

namespace {

// Stands in "(null)" for a missing value in log lines.
const char* orNull(const std::optional<std::string>& s) { return s ? s->c_str() : "(null)"; }

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains from is not
    // replaced again.
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// Both the camera tag and the audio tag count as the recording's video stream.
bool isVideoTag(const std::optional<std::string>& tag) { return tag && (*tag == kTagCamera || *tag == kTagAudio); }

}  // namespace

Recording::~Recording() {
    // The operation is detached from this recording before it is cancelled, because the recording
    // is going away.
    if (stitchingOperation_) {
        stitchingOperation_->detachDelegate();
        stitchingOperation_->cancel();
    }
}

const core::Observable::DependencyTable& Recording::dependentKeys() const {
    // Maps each stored key to the computed keys that read it; for example, a change of State also
    // changes DetailedStatus, isUploading, isStitching and RecordingLengthDisplay.
    static const DependencyTable table = {
        {"State", {"DetailedStatus", "isUploading", "isStitching", "RecordingLengthDisplay"}},
        {"uploadProgress", {"DetailedStatus", "isUploading"}},
        {"FaultString", {"DetailedStatus", "isUploading"}},
        {"ServerStatus", {"DetailedStatus", "ViewerLink", "ShareLink"}},
        {"ViewerUrl", {"DetailedStatus", "ViewerLink", "ShareLink"}},
        {"IsFinalized", {"DetailedStatus"}},
        {"SessionID", {"canUpload"}},
        {"Server", {"canUpload"}},
        {"SessionGroupName", {"folderDescription"}},
        {"Length", {"RecordingLengthDisplay"}},
    };
    return table;
}

std::vector<std::shared_ptr<Stream>> Recording::Streams() const { return related<Stream>("Streams"); }
std::vector<std::shared_ptr<Segment>> Recording::Segments() const { return related<Segment>("Segments"); }

bool Recording::loggedIn() const {
    auto* ctx = context();
    return ctx && ctx->host() && ctx->host()->isLoggedIn();
}

std::string Recording::RecordingPath() {
    auto folder = LocalFolder();
    // An unset or empty LocalFolder is filled once, from the host's recording directory, and
    // stored so that later calls reuse it.
    if (!folder || folder->empty()) {
        auto* ctx = context();
        folder = ctx && ctx->host() ? ctx->host()->recordingDirectory() : std::string();
        // Never the current directory: a recording without a folder goes to the default one.
        if (folder->empty()) folder = core::defaultRecordingDirectory().string();
        setValueForKey("LocalFolder", *folder);
    }
    // Each recording lives in a folder named after its Guid inside that folder; without a Guid,
    // the path is the containing folder itself.
    return (std::filesystem::path(*folder) / Guid().value_or("")).string();
}

StyledText Recording::folderDescription() const {
    auto name = SessionGroupName();
    StyledText t;
    // An empty group name counts as none and shows the gray offline label.
    if (name && !name->empty()) {
        t.text = *name;
        return t;
    }
    t.text = "Offline Recording";
    t.color = StyledText::Color::Gray;
    t.systemFont = true;
    return t;
}

std::string Recording::RecordingLengthDisplay() const {
    std::string length = Length().value_or("");
    switch (State()) {
        case kStateRecording:
            return "Recording  " + length;
        case kStatePaused:
            return "Paused " + length;
        default:
            return "Stopped  " + length;
    }
}

std::string Recording::DetailedStatus() const {
    switch (State()) {
        case kStateStopped:
        case kStatePostProcessing:
            return "Post-Processing";
        case kStateReady:
            return "Offline Recording";
        case kStateUploading: {
            // A missing login is reported first, then an unfinalized manifest, and only then the
            // percentage.
            if (!loggedIn()) return "Uploading: Login to Continue";
            if (!IsFinalized()) return "Uploading (Sending Manifest)";
            char buf[64];
            // uploadProgress_ is a fraction: 0.4567 shows as "Uploading (45.67%)".
            std::snprintf(buf, sizeof buf, "Uploading (%1.2f%%)", static_cast<double>(uploadProgress_) * 100.0);
            return buf;
        }
        case kStatePaused:
            return loggedIn() ? "Upload Paused" : "Upload Paused: Login to Resume";
        case kStateUploadComplete: {
            auto status = ServerStatus();
            // A missing status, or exactly "Completed", shows plainly; any other server status is
            // appended after "Completed - ".
            if (!status || *status == "Completed") return "Completed";
            return "Completed - " + *status;
        }
        case kStateFailed: {
            auto fault = FaultString();
            // An empty fault string counts as no fault.
            if (!fault || fault->empty()) return "Error: Unknown";
            return *fault;
        }
        default:
            return "";
    }
}

std::string Recording::ContentDescription() const {
    std::string text;
    auto append = [&text](const char* part) {
        if (!text.empty()) text += " + ";
        text += part;
    };
    // The video description comes first, then "Screen", then the first PowerPoint, Keynote or PDF
    // label, joined by " + ": a camera stream described as "Camera", a screen stream and a
    // PowerPoint stream give "Camera + Screen + PPT". With no description, "Screen" comes first
    // without a separator.
    if (auto video = VideoStream()) text = video->Description().value_or("");
    if (ScreenCaptureStream()) append("Screen");
    // Only the first PowerPoint, Keynote or PDF stream in stream order adds a label; the loop
    // stops there.
    for (const auto& s : Streams()) {
        auto tag = s->Tag();
        if (tag == kTagPowerPoint) {
            append("PPT");
            break;
        }
        if (tag == kTagKeynote) {
            append("Keynote");
            break;
        }
        if (tag == kTagPdf) {
            append("PDF");
            break;
        }
    }
    // "None" is returned only when nothing was added at all.
    return text.empty() ? "None" : text;
}

std::optional<StyledText> Recording::ViewerLink() const {
    auto url = ViewerUrl();
    // A link exists only for a server status of exactly "Completed" together with a known viewer
    // URL.
    if (ServerStatus() != "Completed" || !url) return std::nullopt;
    return StyledText{"View Online", StyledText::Color::Blue, *url, true, false};
}

std::optional<StyledText> Recording::ShareLink() const {
    auto url = ViewerUrl();
    if (ServerStatus() != "Completed" || !url) return std::nullopt;
    // The share address is the viewer address with the AuthRedirect page swapped for the session
    // list page, plus the share modal request.
    std::string share = replaceAll(*url, "/Recorder/AuthRedirect.aspx", "/Sessions/List.aspx") + "&modalPage=SessionShare";
    return StyledText{"Share", StyledText::Color::Blue, share, true, false};
}

// Uploading while logged out does not count, matching DetailedStatus's "Login to Continue".
bool Recording::isUploading() const { return State() == kStateUploading && loggedIn(); }

bool Recording::isUploaded() const {
    // Also true for a recording without streams.
    for (const auto& s : Streams())
        if (!s->isUploaded()) return false;
    return true;
}

bool Recording::canUpload() const {
    auto group = SessionGroupID();
    auto server = Server();
    int state = State();
    core::logf("canUpload? sessionGroupID=%s, server=%s, state=%d", orNull(group), orNull(server), state);
    // Without a session group and a server there is nowhere to upload.
    if (!group || !server) return false;
    switch (state) {
        case kStateStopped:
        case kStatePostProcessing:
        case kStateReady:
        case kStateUploading:
        case kStatePaused:
            return true;
        case kStateFailed:
            // A failed recording may be uploaded again, unless it failed during post-processing.
            return FaultTypeValue() != kFaultPostProcessing;
        default:
            return false;
    }
}

bool Recording::isStitching() const { return State() == kStatePostProcessing; }

void Recording::setUploadProgress(float progress) {
    // Skips the notification when the value is unchanged.
    if (progress == uploadProgress_) return;
    uploadProgress_ = progress;
    changed("uploadProgress");
}

void Recording::setStitchingOperation(std::shared_ptr<StitchingOperationHandle> op) {
    stitchingOperation_ = std::move(op);
}

std::shared_ptr<Stream> Recording::VideoStream() const {
    // The first stream in stream order with a video tag wins.
    for (const auto& s : Streams())
        if (isVideoTag(s->Tag())) return s;
    return nullptr;
}

std::shared_ptr<Stream> Recording::ScreenCaptureStream() const {
    for (const auto& s : Streams())
        if (s->Tag() == kTagScreen) return s;
    return nullptr;
}

void Recording::replaceStreams(const std::shared_ptr<Stream>& stream, bool video) {
    for (const auto& old : Streams()) {
        // Only streams of the same kind are replaced, and the new stream is kept even when it is
        // already attached.
        bool matches = video ? isVideoTag(old->Tag()) : old->Tag() == kTagScreen;
        if (!matches || old == stream) continue;
        removeFromMany("Streams", old);
        // A replaced stream belongs to nothing any more; its files on disk are left alone.
        if (context()) context()->deleteObject(old);
    }
    // The new stream is linked to this recording, and then a FileUpload is made for its file, with
    // its file path as the local path and its file name as the remote path.
    stream->setToOne("Recording", shared_from_this());
    auto* ctx = context();
    // Without a context, no FileUpload is made.
    if (!ctx) return;
    auto file = ctx->insert<FileUpload>("FileUpload");
    file->setValueForKey("localPath", stream->FilePath());
    file->setValueForKey("remotePath", stream->FileName());
    file->setValueForKey("destination", int64_t{1});
    stream->addToMany("Files", file);
}

void Recording::setVideoStream(const std::shared_ptr<Stream>& stream) {
    stream->setValueForKey("Type", std::string(kTypeArchival));
    replaceStreams(stream, true);
}

void Recording::setScreenCaptureStream(const std::shared_ptr<Stream>& stream) {
    // The screen tag is what ScreenCaptureStream() and replaceStreams() look for.
    stream->setValueForKey("Tag", std::string(kTagScreen));
    stream->setValueForKey("Type", std::string(kTypeStreaming));
    stream->setValueForKey("Description", std::string("Screen Capture"));
    replaceStreams(stream, false);
}

void Recording::setSession(const ManagedObject& session, const SimpleSessionGroup& group, const std::string& server) {
    auto oldName = SessionName();
    auto oldId = SessionID();
    auto name = session.stringValue("longName");
    auto id = session.stringValue("publicID");
    core::logf("Setting session name %s %s", orNull(name), __PRETTY_FUNCTION__);
    core::logf("Setting sessionID %s", orNull(id));
    core::logf("Session name was %s", orNull(oldName));
    core::logf("Session id was %s", orNull(oldId));
    // A session without a public ID clears SessionID rather than keeping the old one; the group ID
    // and the session name are handled the same way.
    setValueForKey("SessionID", id ? Value{*id} : Value{});
    auto groupId = session.stringValue("sessionGroupPublicID");
    setValueForKey("SessionGroupID", groupId ? Value{*groupId} : Value{});
    setValueForKey("SessionName", name ? Value{*name} : Value{});
    setValueForKey("SessionGroupName", group.displayName());
    setValueForKey("Server", server);
}

void Recording::setSessionName(const std::string& name, const SimpleSessionGroup* group, const std::string& server) {
    auto oldName = SessionName();
    auto oldId = SessionID();
    core::logf("Setting session name %s %s", name.c_str(), __PRETTY_FUNCTION__);
    core::logf("Setting sessionID nil");
    core::logf("Session name was %s", orNull(oldName));
    core::logf("Session id was %s", orNull(oldId));
    setValueForKey("SessionName", name);
    // Setting a name alone clears the session ID; the group and server change only when a group is
    // given.
    setValueForKey("SessionID", Value{});
    if (group) {
        auto groupId = group->stringValue("publicID");
        setValueForKey("SessionGroupID", groupId ? Value{*groupId} : Value{});
        setValueForKey("SessionGroupName", group->displayName());
        setValueForKey("Server", server);
    }
}

void Recording::updateAttributes(const std::map<std::string, Value>& attributes) {
    for (const auto& [key, value] : attributes) setValueForKey(key, value);
    // Saved once, after every attribute is set.
    if (auto* ctx = context(); ctx && ctx->host()) ctx->host()->saveManagedObjects();
}

std::vector<FileInformation> Recording::fileInformation() {
    std::vector<FileInformation> info;
    auto streams = Streams();
    info.reserve(streams.size());
    for (const auto& s : streams) {
        for (const auto& f : s->Files()) {
            f->readFileSize();
            // A count of uploaded bytes above the file size is lowered to that size before it is
            // reported.
            if (f->bytesUploaded() > f->totalSize()) {
                core::logf("Warning: File info object reports %llu bytes uploaded, this exceeds file size (%llu).  "
                           "Reseting bytesUploaded to file size",
                           static_cast<unsigned long long>(f->bytesUploaded()),
                           static_cast<unsigned long long>(f->totalSize()));
                f->setBytesUploaded(f->totalSize());
            }
            info.push_back(f->fileInformation());
        }
    }
    return info;
}

void Recording::updateUploadProgress() {
    double total = 0, uploaded = 0;
    for (const auto& s : Streams())
        for (const auto& f : s->Files()) {
            f->readFileSize();
            total += static_cast<double>(f->totalSize());
            uploaded += static_cast<double>(f->bytesUploaded());
        }
    // Bytes are summed over every file of every stream: files of 100 and 300 bytes with 50 and 150
    // uploaded give 0.5. When there are no bytes at all, the result is 0 rather than a division by
    // zero.
    setUploadProgress(total == 0 ? 0.0f : static_cast<float>(uploaded / total));
}

void Recording::stopUploading() {
    // A finished stitching operation is left as it is.
    if (stitchingOperation_ && !stitchingOperation_->isFinished()) {
        stitchingOperation_->detachDelegate();
        stitchingOperation_->cancel();
    }
    if (auto* ctx = context(); ctx && ctx->host())
        ctx->host()->pauseUploadForRecording(std::static_pointer_cast<Recording>(shared_from_this()));
}

void Recording::deleteFiles() {
    // Never remove more than the recording's own folder: without a usable Guid the path would be
    // the folder that holds every recording.
    auto guid = Guid();
    if (!guid || guid->empty() || *guid == "." || *guid == ".." || guid->find('/') != std::string::npos) {
        core::logf("%s refusing to delete files of a recording without a valid Guid", __PRETTY_FUNCTION__);
        return;
    }
    std::error_code ec;
    // Errors end up in ec and are not reported.
    std::filesystem::remove_all(RecordingPath(), ec);
}

void Recording::awakeFromInsert() {
    // The Guid is set first because RecordingPath() names the folder after it.
    setValueForKey("Guid", core::stringWithUUID());
    std::error_code ec;
    std::filesystem::create_directories(RecordingPath(), ec);
    onAwake();
}

void Recording::awakeFromFetch() { onAwake(); }

void Recording::onAwake() {
    auto* ctx = context();
    RecordingHost* host = ctx ? ctx->host() : nullptr;
    if (host) {
        // The observer holds only a weak pointer, so it does not keep the recording alive and does
        // nothing once the recording is gone.
        std::weak_ptr<ManagedObject> weak = weak_from_this();
        loginObservation_ = host->observeLoggedIn([weak, host](bool loggedIn) {
            auto self = std::static_pointer_cast<Recording>(weak.lock());
            if (!self) return;
            if (loggedIn && self->State() == kStateUploading) {
                // Logging in resumes an upload left in the Uploading state, on the main thread;
                // logging out pauses it.
                host->performOnMainThread([self, host] { host->uploadRecording(self); }, false);
            } else if (!loggedIn) {
                self->stopUploading();
            }
        });
    }
    // Progress is recomputed from the files on disk on every awake.
    updateUploadProgress();
    int state = State();
    // A recording left stopped or post-processing has its stitching started again.
    if (host && (state == kStateStopped || state == kStatePostProcessing))
        host->stitchFiles(std::static_pointer_cast<Recording>(shared_from_this()));
}

void Recording::willTurnIntoFault() {
    core::logf("Recording willTurnIntoFault");
    // Dropping the observation ends the login callbacks for this recording.
    loginObservation_.reset();
}

}  // namespace orvanta::model
