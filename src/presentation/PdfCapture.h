#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/GlibHandles.h"
#include "presentation/PdfPresenterBus.h"
#include "presentation/PdfSlideFiles.h"
#include "presentation/PresentationCapture.h"

namespace orvanta::presentation {

// Slides from PDF presenters on the session bus (Okular, zathura): an open document counts as a
// running show and its page as the slide (from 1). Each show becomes a stream tagged "PDF" whose
// folder RECORDING/GUID receives the PDF copied as "GUID.pdf" and its pages rendered as
// "slide.N.jpg" (N from 0), off the main loop; at stop the copy is zipped and the files are
// registered to upload ("GUID_ET/GUID.pdf.zip", "GUID_ET/images/SlideN.jpg").
//
// With several presenters open, the one whose page or document changed last is followed; until one
// changes, the one followed so far (or, at first, the last one listed). Another document, or the
// same document in another presenter, is another show.
class PdfCapture : public PresentationCapture {
public:
    struct Options {
        // A D-Bus address; empty for the user's session bus.
        std::string busAddress;
        int imageWidth = 1920;
        // How long a stop waits for slide images still being rendered.
        std::chrono::milliseconds renderLimitAtStop{5000};
        // How long a presenter may take to answer one call.
        std::chrono::milliseconds callLimit{500};
    };

    PdfCapture(Environment environment, Options options);
    ~PdfCapture() override;

protected:
    SlideShowInfo getSlideShowInfo() override;
    void captureStarting() override;
    void captureThreadStarted() override;
    void captureThreadEnding() override;
    void cancelQueries() override;
    void presentationStarted(model::Stream& stream, const std::string& path,
                             const std::filesystem::path& copy) override;
    void presentationsStopped(model::Recording& recording) override;

private:
    const Options options_;
    std::mutex cancelMutex_;
    core::glib::CancellablePtr cancellable_;
    // Capture thread.
    std::unique_ptr<PdfPresenterBus> bus_;
    std::map<std::string, PresenterView> lastSeen_;
    std::string followed_;
    // Main loop.
    PdfSlideFiles files_;
};

}  // namespace orvanta::presentation
