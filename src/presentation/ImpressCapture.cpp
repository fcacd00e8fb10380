/*
 * Turns the Impress extension's slide changes into streams and events of the current recording.
 * startRecording picks the recording and creates an ImpressCaptureBus. The bus's handler runs on
 * the bus thread, queues each change under a mutex and posts a drain to the main loop.
 * drainReceived passes the changes one by one to slideChangeNotification, which finds or inserts
 * the "KEY" stream for the change's guid, adds an event and saves the store. stopRecording
 * destroys the bus first, so nothing more is queued, then drains what is left, registers the
 * streams' files and saves.
 */
#include "presentation/ImpressCapture.h"

#include <cmath>
#include <limits>

#include "core/Log.h"
#include "model/ManagedObjectContext.h"
#include "model/Value.h"

namespace orvanta::presentation {

namespace {

constexpr const char* kImpressDescription = "LibreOffice Impress";

}  // namespace

ImpressCapture::ImpressCapture(Environment environment) : env_(std::move(environment)) {}

// Stops a running capture, so the bus thread has ended and queued changes are stored before the
// members go away.
ImpressCapture::~ImpressCapture() {
    if (isCapturing_) stopRecording();
}

void ImpressCapture::startRecording() {
    core::logf("%s", __PRETTY_FUNCTION__);
    // A second start first finishes the previous capture, including registering its files, so at
    // most one bus runs at a time.
    if (isCapturing_) stopRecording();
    mCurrentPresentation.reset();
    // With no current recording no bus is created and isCapturing_ stays false.
    recording_ = env_.currentRecording ? env_.currentRecording() : nullptr;
    if (!recording_) {
        core::logf("%s: no current recording; LibreOffice Impress is not told", __PRETTY_FUNCTION__);
        return;
    }
    isCapturing_ = true;
    bus_ = std::make_unique<ImpressCaptureBus>(env_.busAddress, recording_->RecordingPath(), env_.heartbeatInterval,
                                               [this](const SlideChange& change) { received(change); });
}

void ImpressCapture::received(const SlideChange& change) {
    {
        std::lock_guard lock(receivedMutex_);
        received_.push_back(change);
    }
    // alive_ is owned only by this object, so a drain posted before it was destroyed finds the
    // weak pointer expired and does nothing. Each change posts one drain, and a later drain may
    // find the queue already emptied and return at once.
    env_.mainLoop.post([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock()) drainReceived();
    });
}

// Takes one change at a time under the lock and handles it unlocked, so the bus thread can keep
// queueing while the store changes.
void ImpressCapture::drainReceived() {
    while (true) {
        SlideChange change;
        {
            std::lock_guard lock(receivedMutex_);
            if (received_.empty()) return;
            change = std::move(received_.front());
            received_.pop_front();
        }
        slideChangeNotification(change);
    }
}

void ImpressCapture::slideChangeNotification(const SlideChange& change) {
    if (!recording_) {
        core::logf("%s: slide %d of %s with no recording; ignored", __PRETTY_FUNCTION__, change.slideNumber,
                   change.guid.c_str());
        return;
    }
    if (!isGuidText(change.guid)) {
        core::logf("%s: a slide change with the guid \"%s\" is ignored", __PRETTY_FUNCTION__, change.guid.c_str());
        return;
    }
    // Negative pages and INT_MAX are dropped. The stored number is this plus 1, so the largest
    // page index kept, INT_MAX − 1, is stored as INT_MAX.
    if (change.slideNumber < 0 || change.slideNumber == std::numeric_limits<int>::max()) {
        core::logf("%s: slide %d of %s is ignored", __PRETTY_FUNCTION__, change.slideNumber, change.guid.c_str());
        return;
    }
    auto* context = recording_->context();
    if (!context) return;
    // The streams are searched only when the guid differs from the last change's; later changes of
    // the same show reuse mCurrentPresentation.
    if (!mCurrentPresentation || mCurrentPresentation->Guid() != change.guid) {
        mCurrentPresentation.reset();
        // A show seen before in this recording keeps its stream.
        for (const auto& stream : recording_->Streams())
            if (stream->Tag() == model::kTagKeynote && stream->Guid() == change.guid) mCurrentPresentation = stream;
        if (!mCurrentPresentation) {
            auto stream = context->insert<model::Stream>("Stream");
            stream->setValueForKey("Guid", change.guid);
            stream->setValueForKey("Type", std::string(model::kTypePowerPoint));
            stream->setValueForKey("Tag", std::string(model::kTagKeynote));
            stream->setValueForKey("Description", std::string(kImpressDescription));
            recording_->addToMany("Streams", stream);
            mCurrentPresentation = stream;
            core::logf("%s: new slide stream %s", __PRETTY_FUNCTION__, change.guid.c_str());
        }
    }
    // A time stamp that is no time at all is the time it arrived.
    const bool plausible = std::isfinite(change.timeStamp) && change.timeStamp > 0 && change.timeStamp < 1e11;
    // For example, 0, NaN or a time in milliseconds such as 1.7e12 (at least 1e11) is replaced by
    // the current time.
    const model::Date when = plausible ? model::dateFromSecondsSinceEpoch(change.timeStamp)
                                       : std::chrono::system_clock::now();
    auto event = context->insertNewObject("Event");
    // The extension counts pages from 0 and the event from 1, so page index 0 is stored as slide
    // 1.
    event->setValueForKey("slideNumber", int64_t{change.slideNumber} + 1);
    event->setValueForKey("timeStamp", when);
    mCurrentPresentation->addToMany("Events", event);
    if (env_.saveStore) env_.saveStore();
}

void ImpressCapture::stopRecording() {
    core::logf("%s", __PRETTY_FUNCTION__);
    isCapturing_ = false;
    // Sends the stop signal; slide changes that came before it are still recorded.
    bus_.reset();
    drainReceived();
    mCurrentPresentation.reset();
    if (!recording_) return;
    // Runs before recording_ is dropped, because the files are found in this recording's folder.
    registerImpressFiles(*recording_);
    recording_.reset();
    if (env_.saveStore) env_.saveStore();
}

}  // namespace orvanta::presentation
