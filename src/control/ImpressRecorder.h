#pragma once

#include <memory>

#include "control/PresentationRecorder.h"
#include "core/AppUserInterface.h"
#include "presentation/ImpressCapture.h"
#include "presentation/ImpressCaptureInstall.h"

namespace orvanta::control {

// Slide capture from LibreOffice Impress as the recording session drives it: the capture, and the
// offer to install the extension when no installer is wanted (the command line) left out.
class ImpressRecorder : public PresentationRecorder {
public:
    ImpressRecorder(presentation::ImpressCapture::Environment environment,
                    std::unique_ptr<presentation::ImpressExtensionInstaller> installer)
        : capture_(std::move(environment)), installer_(std::move(installer)) {}

    void startRecording() override { capture_.startRecording(); }
    void stopRecording() override { capture_.stopRecording(); }
    void installKeynotePlugin() override {
        if (installer_) installer_->installKeynotePlugin();
    }

    presentation::ImpressCapture& capture() { return capture_; }

private:
    presentation::ImpressCapture capture_;
    std::unique_ptr<presentation::ImpressExtensionInstaller> installer_;
};

}  // namespace orvanta::control
