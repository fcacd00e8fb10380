/*
 * Checks a guid's text and registers the Impress files through registerSlideStreamFiles, with tag
 * "KEY" and ".odp".
 */
#include <cctype>

#include "presentation/ImpressCapture.h"
#include "presentation/SlideFiles.h"

namespace orvanta::presentation {

bool isGuidText(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Dashes must be at 8, 13, 18 and 23; all other characters are hex digits in either case.
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

void registerImpressFiles(model::Recording& recording) {
    registerSlideStreamFiles(recording, model::kTagKeynote, ".odp");
}

}  // namespace orvanta::presentation
