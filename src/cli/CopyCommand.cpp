// orvanta copy: a local copy of a recording, to be uploaded again as a recording of its own.
#include <cstdio>

#include "cli/Commands.h"
#include "cli/RecordingLookup.h"
#include "control/RecordingsController.h"
#include "core/Paths.h"
#include "core/SettingsKeys.h"

namespace orvanta::cli {

// The help text that the command table gives for copy. It names the setting that copyRefusal is
// checked against below.
const char* const kCopyHelp =
    "usage: orvanta copy GUID\n"
    "\n"
    "Makes an independent offline copy of the recording: new Guids, its own copies of every file,\n"
    "upload progress from zero, no folder (choose one when uploading it). Prints the copy's Guid.\n"
    "Needs the setting \"AllowLocalCopyAction\": true in the settings file. A copy that fails\n"
    "leaves nothing behind. Exit code 1 when the recording may not be copied or the copy failed.\n";

// Takes no options at all. Finds the one recording the arguments name, asks copyRefusal whether it
// may be copied under the AllowLocalCopyAction setting, and then copies it through the recordings
// list.
int runCopy(CommandContext& context, const std::vector<std::string>& argv) {
    auto args = parseArguments(argv, {}, {});
    if (!args.error.empty()) return usageError("copy", args.error);
    int exitCode = kExitOk;
    // When the arguments don't name a recording this returns null, and the code it leaves in
    // exitCode is returned as is.
    auto recording = recordingNamedBy(context, "copy", args.positional, &exitCode);
    if (!recording) return exitCode;
    std::string guid = recording->Guid().value_or("");
    if (auto why = control::copyRefusal(*recording, context.settings().boolForKey(core::kAllowLocalCopyAction))) {
        std::fprintf(stderr, "orvanta copy: cannot copy recording %s: %s\n", guid.c_str(), why->c_str());
        // The hint about the settings file is added only while the setting is off; any other
        // refusal prints just its reason.
        if (!context.settings().boolForKey(core::kAllowLocalCopyAction))
            std::fprintf(stderr, "  (set \"%s\": true in %s to allow them)\n", core::kAllowLocalCopyAction,
                         core::settingsFilePath().c_str());
        return kExitFailed;
    }
    auto& list = context.core().recordings();
    // copyRecording works on the selected recording, so the selection must be set first.
    list.setSelectedRecording(recording);
    try {
        // A null result and an exception both end with exit code 1; only the exception's message
        // says nothing was kept.
        auto copy = list.copyRecording();
        if (!copy) {
            std::fprintf(stderr, "orvanta copy: recording %s could not be copied\n", guid.c_str());
            return kExitFailed;
        }
        std::printf("%s\n", copy->Guid().value_or("").c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvanta copy: copying recording %s failed, nothing was kept: %s\n", guid.c_str(),
                     e.what());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace orvanta::cli
