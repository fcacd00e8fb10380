// Commands that ask the server: folders and status.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "cli/Commands.h"
#include "control/LoginController.h"
#include "core/Error.h"
#include "core/SettingsKeys.h"
#include "core/Util.h"
#include "model/Recording.h"
#include "model/SimpleSessionGroup.h"
#include "service/RecorderService.h"

namespace orvanta::cli {

namespace {

int noArguments(const char* command, const std::vector<std::string>& argv) {
    auto args = parseArguments(argv, {}, {});
    if (!args.error.empty()) return usageError(command, args.error);
    if (!args.positional.empty()) return usageError(command, "unexpected argument '" + args.positional[0] + "'");
    return kExitOk;
}

int serverFailure(const char* command, const std::string& failure) {
    std::fprintf(stderr, "orvanta %s: %s\n", command, failure.c_str());
    return kExitFailed;
}

}  // namespace

int runFolders(CommandContext& context, const std::vector<std::string>& argv) {
    if (int rc = noArguments("folders", argv)) return rc;
    if (!context.ensureLoggedIn()) return kExitNotLoggedIn;
    std::vector<std::shared_ptr<model::SimpleSessionGroup>> groups;
    const std::string failure =
        context.callServer([&groups](service::RecorderService& service) { groups = service.GetSessionGroups(); });
    if (!failure.empty()) return serverFailure("folders", failure);
    for (const auto& group : groups) {
        std::printf("folder\t%s\t%s\n", group->stringValue("publicID").value_or("").c_str(),
                    group->displayName().c_str());
        for (const auto& session : group->sortedSessions())
            std::printf("session\t%s\t%s\n", session->stringValue("publicID").value_or("").c_str(),
                        session->stringValue("longName").value_or("").c_str());
    }
    return kExitOk;
}

int runStatus(CommandContext& context, const std::vector<std::string>& argv) {
    if (int rc = noArguments("status", argv)) return rc;
    auto* store = context.store();
    if (!store) return kExitStoreUnavailable;
    if (!context.ensureLoggedIn()) return kExitNotLoggedIn;
    auto recordings = store->all<model::Recording>("Recording");
    if (std::none_of(recordings.begin(), recordings.end(),
                     [](const auto& r) { return r->SessionID() && !r->SessionID()->empty(); })) {
        std::printf("no uploaded recordings\n");
        return kExitOk;
    }
    std::optional<std::string> failure;
    context.core().refreshSessionStatus([&](std::string text) { failure = std::move(text); });
    context.runUntil([&] { return failure.has_value(); });
    if (!failure->empty()) return serverFailure("status", *failure);
    for (const auto& r : recordings) {
        if (!r->SessionID() || r->SessionID()->empty()) continue;
        std::printf("%s\t%s\t%s\n", r->Guid().value_or("").c_str(), r->ServerStatus().value_or("").c_str(),
                    r->ViewerUrl().value_or("").c_str());
    }
    return kExitOk;
}

}  // namespace orvanta::cli
