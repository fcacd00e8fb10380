/*
 * Provides the machinery shared by the command-line commands. A watcher thread turns SIGINT,
 * SIGTERM and SIGUSR1 into tasks on the main run loop. A context owns the application core and
 * runs the main loop until an asynchronous operation (a login, a server call, the shutdown)
 * reports its end. A small parser reads the options. Each blocking helper stores the callback's
 * result in a local and then spins runUntil on it, so those callbacks must arrive on the main loop
 * that this thread runs. The parser stops at the first bad argument, and then only error is
 * meaningful.
 */
#include "cli/CommandContext.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "cli/Terminal.h"
#include "control/LoginController.h"
#include "core/SettingsKeys.h"

namespace orvanta::cli {

namespace {
// The signals the watcher takes over; the same set is blocked and then waited for, so none of them
// reaches a default action that would end the process.
sigset_t interruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    return set;
}
}  // namespace

InterruptWatcher::InterruptWatcher() {
    sigset_t set = interruptSignals();
    // Blocking the set on the constructing thread is what lets sigtimedwait collect the signals;
    // threads created later inherit this mask.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([this, set] {
        // The wait wakes at least every 200 ms to look at stop_, so the destructor's join waits at
        // most about that long.
        timespec tick{0, 200'000'000};
        while (!stop_.load()) {
            const int signal = sigtimedwait(&set, nullptr, &tick);
            // A timeout or an interruption returns -1; the loop then checks stop_ again and waits
            // once more.
            if (signal < 0) continue;
            if (signal == SIGUSR1) {
                core::RunLoop::main().post([this] {
                    if (userSignalHandler_) userSignalHandler_();
                });
                continue;
            }
            // Only SIGINT and SIGTERM are counted. n is captured by value, so the handler sees 1
            // for the first signal and 2 for the second, even when both tasks run later.
            int n = ++count_;
            core::RunLoop::main().post([this, n] {
                if (handler_) handler_(n);
            });
        }
    });
}

InterruptWatcher::~InterruptWatcher() {
    stop_ = true;
    thread_.join();
}

void InterruptWatcher::setHandler(std::function<void(int)> handler) { handler_ = std::move(handler); }

void InterruptWatcher::setUserSignalHandler(std::function<void()> handler) { userSignalHandler_ = std::move(handler); }

namespace {

// The command line never offers to install the LibreOffice Impress extension.
control::ApplicationCore::Options commandLineOptions() {
    control::ApplicationCore::Options options;
    options.offerImpressExtension = false;
    return options;
}

}  // namespace

// core_ is declared last, so loop_ and ui_ exist when the core is built; the core gets nullptr as
// its third argument and the command-line options.
CommandContext::CommandContext(InterruptWatcher& interrupts, bool interactive)
    : interrupts_(interrupts),
      interactive_(interactive),
      loop_(core::RunLoop::main()),
      ui_(interactive),
      core_(std::make_unique<control::ApplicationCore>(loop_, ui_, nullptr, commandLineOptions())) {}

// Runs a shutdown if no command has done so yet, then destroys the core before the other members.
CommandContext::~CommandContext() {
    if (!core_->isShutDown()) shutdown();
    core_.reset();
}

void CommandContext::shutdown() {
    bool done = false;
    // done lives on this stack frame, and runUntil below keeps the frame alive until the callback
    // has set it.
    core_->shutdown([&] { done = true; });
    runUntil([&] { return done; });
}

model::ManagedObjectContext* CommandContext::store() {
    auto* context = app().managedObjectContext();
    if (!context)
        std::fprintf(stderr, "orvanta: cannot open the recording store %s\n",
                     control::AppController::managedObjectDataFile().c_str());
    return context;
}

// loop_.runUntil returns after at most 100 ms even while done() is false, so the outer loop
// repeats until it holds.
void CommandContext::runUntil(const std::function<bool()>& done) {
    while (!done()) loop_.runUntil(done, std::chrono::milliseconds(100));
}

bool CommandContext::runLogin() {
    std::optional<bool> outcome;
    core_->logIn([&](bool loggedIn) { outcome = loggedIn; });
    runUntil([&] { return outcome.has_value(); });
    // runUntil returns only once outcome has a value, so the dereference always has one.
    return *outcome;
}

std::string CommandContext::callServer(std::function<void(service::RecorderService&)> call) {
    std::optional<std::string> failure;
    // On success the callback delivers an empty string; that still counts as a value, so the wait
    // ends and "" is returned.
    core_->callServer(std::move(call), [&](std::string text) { failure = std::move(text); });
    runUntil([&] { return failure.has_value(); });
    return *failure;
}

bool CommandContext::ensureLoggedIn() {
    if (app().isLoggedIn()) return true;
    auto& settings = this->settings();
    auto server = settings.stringForKey(core::kServer).value_or("");
    auto user = settings.stringForKey(core::kLogin).value_or("");
    bool viaProvider = settings.contains(core::kOAuthURL);
    // An identity-provider login needs no user name, but every login needs a server.
    if (server.empty() || (user.empty() && !viaProvider)) {
        std::fprintf(stderr, "orvanta: not logged in; run 'orvanta login' first\n");
        return false;
    }
    auto& login = controllers().loginController();
    // For a password login the password is looked for in order: the saved login, then
    // ORVANTA_PASSWORD, then the terminal when interactive. A saved encrypted password is also
    // enough to try.
    if (!viaProvider) {
        if (settings.boolForKey(core::kSaveLogin)) {
            login.retrieveSettings();
            // A saved login that is refused (a credentials file others can read) says why.
            if (const std::string why = login.savedLoginProblem().get(); !why.empty())
                std::fprintf(stderr, "orvanta: %s\n", why.c_str());
        }
        if (login.password().get().empty() && !login.hasSavedEncryptedPassword()) {
            if (const char* env = std::getenv("ORVANTA_PASSWORD"); env && *env) {
                login.password().set(env);
            } else if (interactive_) {
                if (auto secret = readSecret("Password for " + user + " on " + server + ": "))
                    login.password().set(*secret);
            }
        }
        // Checked again because the environment and the terminal may both have given nothing, for
        // example in a non-interactive run with ORVANTA_PASSWORD unset.
        if (login.password().get().empty() && !login.hasSavedEncryptedPassword()) {
            std::fprintf(stderr,
                         "orvanta: no password for %s on %s (none saved; set ORVANTA_PASSWORD or run "
                         "'orvanta login')\n",
                         user.c_str(), server.c_str());
            return false;
        }
    }
    if (runLogin()) return true;
    std::fprintf(stderr, "orvanta: %s\n", login.loginMessage().get().c_str());
    return false;
}

bool Arguments::has(const std::string& name) const {
    for (const auto& [n, v] : options)
        if (n == name) return true;
    return false;
}

// Returns the first match, so a repeated option keeps its first value; a flag gives "", and so
// does an absent option.
std::string Arguments::value(const std::string& name) const {
    for (const auto& [n, v] : options)
        if (n == name) return v;
    return {};
}

Arguments parseArguments(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
                         const std::vector<std::string>& flagOptions,
                         const std::vector<std::string>& optionalValueOptions) {
    Arguments out;
    auto isIn = [](const std::vector<std::string>& list, const std::string& name) {
        for (const auto& n : list)
            if (n == name) return true;
        return false;
    };
    bool onlyPositional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Anything not shaped like --x is positional: a lone "-", "--" itself, and every argument
        // after "--" has been seen.
        if (onlyPositional || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            if (arg == "--") {
                onlyPositional = true;
                continue;
            }
            // A single dash with more after it, such as -v, is rejected because no short options
            // exist; "-" alone passes as positional.
            if (!onlyPositional && arg.size() > 1 && arg[0] == '-') {
                out.error = "unknown option '" + arg + "'";
                return out;
            }
            out.positional.push_back(arg);
            continue;
        }
        // For "--screen=HDMI-1", name becomes "screen" and value "HDMI-1". Only the first '='
        // splits, so "--a=b=c" gives a and "b=c".
        std::string name = arg.substr(2), value;
        bool hasValue = false;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        if (isIn(valueOptions, name)) {
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    out.error = "option '--" + name + "' needs a value";
                    return out;
                }
                // "--folder Lecture" takes the next argument as the value, even one that starts
                // with "--".
                value = args[++i];
            }
        } else if (isIn(optionalValueOptions, name)) {
            // --name alone or --name=value
        } else if (isIn(flagOptions, name)) {
            if (hasValue) {
                out.error = "option '--" + name + "' takes no value";
                return out;
            }
        } else {
            out.error = "unknown option '--" + name + "'";
            return out;
        }
        // Options are kept in command-line order, repeats included.
        out.options.emplace_back(name, value);
    }
    return out;
}

}  // namespace orvanta::cli
