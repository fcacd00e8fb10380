#pragma once

#include "control/PresentationRecorder.h"
#include "presentation/PdfCapture.h"

namespace orvanta::control {

// Slide capture from PDF presenters (Okular, zathura) as the recording session drives it.
class PdfRecorder : public PresentationRecorder {
public:
    PdfRecorder(presentation::PresentationCapture::Environment environment, presentation::PdfCapture::Options options)
        : capture_(std::move(environment), std::move(options)) {}

    void startRecording() override { capture_.startRecording(); }
    void stopRecording() override { capture_.stopRecording(); }

    presentation::PdfCapture& capture() { return capture_; }

private:
    presentation::PdfCapture capture_;
};

}  // namespace orvanta::control
