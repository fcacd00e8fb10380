/*
 * Adapts PresentationCapture to PDF presenters found on the session bus. Each capture first makes
 * a GCancellable in captureStarting, then a PdfPresenterBus on the capture thread that shares it,
 * and getSlideShowInfo polls that bus on every call. The main loop meanwhile hands each new show
 * to files_, which copies and renders it on its own worker. cancelMutex_ guards only the
 * cancellable, so cancelQueries can abort a pending D-Bus call from another thread. Stopping waits
 * for files_ before dropping the cancellable.
 */
#include "presentation/PdfCapture.h"

#include "core/Log.h"
#include "presentation/SlideFiles.h"

namespace orvanta::presentation {

namespace {

constexpr const char* kPdfDescription = "PDF presenter";

}  // namespace

PdfCapture::PdfCapture(Environment environment, Options options)
    : PresentationCapture(std::move(environment),
                          {model::kTagPdf, model::kTypePowerPoint, kPdfDescription, "pdf"}),
      options_(std::move(options)),
      files_(options_.imageWidth) {}

PdfCapture::~PdfCapture() {
    if (isCapturing()) stopRecording();
}

void PdfCapture::captureStarting() {
    // A fresh cancellable per capture, because a GCancellable stays cancelled once cancelled and
    // would otherwise end every call of the next capture at once.
    std::lock_guard lock(cancelMutex_);
    cancellable_.reset(g_cancellable_new());
}

void PdfCapture::captureThreadStarted() {
    // Only the pointer is read under the lock; the bus takes its own reference, so resetting
    // cancellable_ later does not free it under the bus.
    GCancellable* cancellable = nullptr;
    {
        std::lock_guard lock(cancelMutex_);
        cancellable = cancellable_.get();
    }
    bus_ = std::make_unique<PdfPresenterBus>(options_.busAddress, cancellable, options_.callLimit);
    // Clearing these makes the next poll count as a first poll, so no presenter takes over until
    // something changes.
    lastSeen_.clear();
    followed_.clear();
}

void PdfCapture::captureThreadEnding() { bus_.reset(); }

void PdfCapture::cancelQueries() {
    std::lock_guard lock(cancelMutex_);
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
}

SlideShowInfo PdfCapture::getSlideShowInfo() {
    // Views come in name order. First poll: A (page 3) and B (page 1) give changed = B, but
    // lastSeen_ is empty, so followed_ falls to the last, B. If A then turns to page 4, changed =
    // A and A is followed.
    std::map<std::string, PresenterView> seen;
    std::string changed, last;
    for (auto& view : bus_->views()) {
        // A presenter with no open document is not counted as seen, so a followed one that closes
        // its document loses its place to the last one listed.
        if (view.document.empty()) continue;
        auto before = lastSeen_.find(view.name);
        // A name not seen before also counts as a change.
        if (before == lastSeen_.end() || before->second.page != view.page || before->second.document != view.document)
            changed = view.name;
        last = view.name;
        seen.emplace(view.name, std::move(view));
    }
    // A presenter that opened a document or turned a page takes over, when it is not the first poll.
    if (!changed.empty() && !lastSeen_.empty()) followed_ = changed;
    if (!seen.count(followed_)) followed_ = last;
    lastSeen_ = std::move(seen);
    // No presenter shows a document: an empty info.
    if (followed_.empty()) return {};
    const PresenterView& view = lastSeen_.at(followed_);
    // The third field joins presenter name and path, so the same file in two presenters gives two
    // different values.
    return {view.page, view.document, view.name + "\n" + view.document};
}

void PdfCapture::presentationStarted(model::Stream&, const std::string& path, const std::filesystem::path& copy) {
    files_.add(path, copy);
}

void PdfCapture::presentationsStopped(model::Recording& recording) {
    // finish returns false only when the limit passed; it has then stopped the remaining pages but
    // still waited for pending copies.
    if (!files_.finish(options_.renderLimitAtStop))
        core::logf("PdfCapture: slide images still being rendered after %lld ms were given up",
                   static_cast<long long>(options_.renderLimitAtStop.count()));
    // Dropped only after the files are done; captureStarting makes the next one.
    std::lock_guard lock(cancelMutex_);
    cancellable_.reset();
    registerSlideStreamFiles(recording, model::kTagPdf, ".pdf");
}

}  // namespace orvanta::presentation
