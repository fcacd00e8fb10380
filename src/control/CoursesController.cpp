/*
 * Keeps the list of session groups from the server up to date. A repeating main-loop timer starts
 * a refresh on a worker thread, which fetches the groups and hands them to the main thread to
 * replace the list and emit coursesUpdated. A login change resets the update flag and starts a
 * refresh; the add-folder sheet pauses the timer and adds the folder through a service call that
 * refreshes too, then announces the new group by name. self_, held weakly by the login observer,
 * and the closing_ flag stop callbacks once destruction has begun.
 */
#include "control/CoursesController.h"

#include <exception>
#include <stdexcept>
#include <system_error>

#include "core/Log.h"
#include "core/SettingsKeys.h"
#include "service/RecorderService.h"
#include "service/SynchronousSoapCaller.h"

namespace orvanta::control {

namespace {

// The server refused the name of a new folder.
class AddCourseException : public std::runtime_error {
public:
    AddCourseException() : std::runtime_error(kDuplicateFolderReason) {}
};

}  // namespace

CoursesController::CoursesController(core::Settings& settings, core::RunLoop& mainLoop,
                                     core::Property<bool>& loggedIn, core::AppUserInterface* ui, Options options)
    : settings_(settings),
      mainLoop_(mainLoop),
      loggedIn_(loggedIn),
      ui_(ui),
      options_(options),
      handOver_(mainLoop),
      addCalls_(std::make_unique<ServiceCalls>(mainLoop, [this] { return makeService(); })),
      self_(std::make_shared<CoursesController*>(this)) {
    // The timer starts here, but each refresh does nothing until logged in.
    setUpdating(true);
    // The login state may change on any thread; the list is looked after on the main thread only.
    std::weak_ptr<CoursesController*> weak = self_;
    core::RunLoop* loop = &mainLoop_;
    loggedInSubscription_ = loggedIn_.observe([weak, loop](const bool& value) {
        auto react = [weak, value] {
            if (auto self = weak.lock()) (*self)->loggedInChanged(value);
        };
        // On the loop thread the change is handled inline; elsewhere it is posted, and the weak
        // self_ skips it if the controller has gone.
        if (loop->isLoopThread())
            react();
        else
            loop->post(react);
    });
}

CoursesController::~CoursesController() {
    // closing_ is set first so a refresh finishing now skips its update and no new timer starts;
    // the hand-over is closed before joining, so a worker blocked on it can return.
    closing_ = true;
    loggedInSubscription_.reset();
    timer_.invalidate();
    cancelPendingCalls();
    handOver_.close();
    if (refreshThread_.joinable()) refreshThread_.join();
    addCalls_.reset();
    self_.reset();
}

void CoursesController::cancelPendingCalls() {
    inFlight_.abandonAll();
    addCalls_->abandonAll();
}

SessionGroupPtr CoursesController::sessionGroupWithGUID(const std::string& publicID) const {
    for (const auto& group : content_)
        if (group && group->stringValue("publicID").value_or("") == publicID) return group;
    return nullptr;
}

// ---- refreshing

void CoursesController::setUpdating(bool updating) {
    if (!updating) {
        timer_.invalidate();
        return;
    }
    // A running timer or a closing controller means no second timer.
    if (timer_.isValid() || closing_) return;
    timer_ = mainLoop_.schedule(core::RunLoop::Interval(options_.refreshInterval), true,
                                [this] { getSessionGroups(); });
}

void CoursesController::getSessionGroups() {
    // Skipped while another refresh runs, while closing, or when logged out.
    if (closing_ || refreshRunning_ || !loggedIn_.get()) return;
    // A finished worker's thread object must be joined before a new thread is assigned to the
    // member, since assigning over a joinable std::thread terminates the program.
    joinFinishedRefresh();
    refreshRunning_ = true;
    try {
        refreshThread_ = std::thread([this] {
            getSessionGroupsCore();
            // The worker clears refreshRunning_ itself after its hand-over; waitForRefresh and
            // joinFinishedRefresh test it.
            refreshRunning_ = false;
        });
    } catch (const std::system_error& e) {
        refreshRunning_ = false;
        core::logf("Exception getting group: %s", e.what());
    }
}

void CoursesController::getSessionGroupsCore() {
    // If another refresh, such as the one after adding a folder, holds updateLock_, this one
    // returns without fetching.
    std::unique_lock lock(updateLock_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    try {
        auto service = makeService();
        // The registration lets cancelPendingCalls abandon this service while the call runs.
        InFlightServices::Registration registration(inFlight_, *service);
        SessionGroupList groups = service->GetSessionGroups();
        // groups is captured by reference, so this relies on the hand-over running before this
        // frame ends.
        handOver_.run([this, &groups] {
            if (!closing_) updateSessionGroups(std::move(groups));
        });
    } catch (const std::exception& e) {
        core::logf("Exception getting group: %s", e.what());
    }
}

void CoursesController::updateSessionGroups(SessionGroupList groups) {
    content_ = std::move(groups);
    // isUpdate is false for the first list after each login and true for every later one.
    const bool isUpdate = updatedSinceLastLogin_;
    updatedSinceLastLogin_ = true;
    coursesUpdated.emit(isUpdate);
}

void CoursesController::waitForRefresh() {
    // A refresh hands its list to the main thread and waits for it, so the loop must go on running
    // while we wait on its thread.
    if (mainLoop_.isLoopThread()) {
        // Runs the loop in 100 ms slices until the worker clears refreshRunning_ or the loop shuts
        // down, then joins the thread.
        while (refreshRunning_ && !mainLoop_.isShutDown())
            mainLoop_.runUntil([this] { return !refreshRunning_.load(); }, std::chrono::milliseconds(100));
    }
    if (refreshThread_.joinable()) refreshThread_.join();
}

void CoursesController::joinFinishedRefresh() {
    // Joins only a worker that has finished, so this never blocks on a running refresh.
    if (refreshThread_.joinable() && !refreshRunning_) refreshThread_.join();
}

void CoursesController::loggedInChanged(bool loggedIn) {
    updatedSinceLastLogin_ = false;
    if (loggedIn) getSessionGroups();
}

std::unique_ptr<service::RecorderService> CoursesController::makeService() const {
    auto service = service::RecorderService::serviceFromSettings(settings_);
    // Timeouts change only if an option is positive; e.g. transferSeconds 0 and waitSeconds 30
    // keep the default transfer time and set the wait to 30.
    if (options_.transferSeconds > 0 || options_.waitSeconds > 0) {
        auto& caller = service->caller();
        caller.setTimeouts(options_.transferSeconds > 0 ? options_.transferSeconds
                                                        : service::SynchronousSoapCaller::kDefaultTransferSeconds,
                           options_.waitSeconds > 0 ? options_.waitSeconds : caller.waitSeconds());
    }
    return service;
}

// ---- the add-folder sheet

void CoursesController::showAddSessionGroupButtonClick() {
    // The timer stops while the sheet is up; both ways out of the sheet restart it.
    setUpdating(false);
    sheetShowing_.set(true);
}

void CoursesController::addCourse() {
    const std::string name = newCourseName_.get();
    addCalls_->run(
        [this, name](service::RecorderService& service) {
            // A false answer becomes the duplicate-name failure that courseAdded reports.
            if (!service.AddSessionGroup(name)) throw AddCourseException();
            // The new folder shows up with this refresh, unless a timer refresh holds the lock:
            // then it comes with a later one and is not announced.
            getSessionGroupsCore();
        },
        [this, name](std::exception_ptr failure) { courseAdded(name, failure); });
}

void CoursesController::courseAdded(const std::string& name, std::exception_ptr failure) {
    sheetShowing_.set(false);
    if (!failure) {
        // The new group is found by long name in the refreshed list; if that refresh was skipped,
        // nothing is emitted.
        for (const auto& group : content_) {
            if (group && group->stringValue("longName").value_or("") == name) {
                newSessionGroup.emit(group);
                break;
            }
        }
    } else {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            core::logf("Exception: %s", e.what());
            // Without a user interface a failure is only logged.
            if (ui_) {
                core::Alert alert;
                alert.messageText = kAddFolderFailedMessage;
                alert.informativeText = std::string("Error: ") + e.what();
                alert.buttons = {"OK"};
                ui_->showSheet(alert, [](int) {});
            }
        }
    }
    setUpdating(true);
}

void CoursesController::cancelAddCourse() {
    setUpdating(true);
    sheetShowing_.set(false);
}

}  // namespace orvanta::control
