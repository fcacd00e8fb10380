/*
 * Runs the main window: a stack with the recordings list and the recording view, a status bar with
 * the login state and a link to online recordings, and the File and Help menus. A view switch goes
 * through setView, which frees the size limits and animates the geometry to the new view's size,
 * keeping the top edge and the centre line. finishSwitch then sets the limits: the list can be
 * resized but not below its first size hint, and the recording view has a fixed size. A close
 * request is routed to the application's quit path.
 */
#include "ui/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QStatusBar>
#include <QUrl>

#include "control/ApplicationCore.h"
#include "control/CoursesController.h"
#include "control/CreateRecordingController.h"
#include "control/LoginController.h"
#include "control/RecordingsController.h"
#include "ui/AddFolderSheet.h"
#include "ui/Bindings.h"
#include "ui/PreferencesWindow.h"
#include "ui/QtUserInterface.h"
#include "ui/RecordingView.h"
#include "ui/RecordingsView.h"

namespace orvanta::ui {

MainWindow::MainWindow(control::ApplicationCore& core, QtUserInterface& ui, QWidget* parent)
    : QMainWindow(parent),
      core_(core),
      ui_(ui),
      views_(new QStackedWidget(this)),
      recordingView_(new RecordingView(core, views_)),
      recordingsView_(new RecordingsView(core, views_)),
      loginStatus_(new QLabel(this)),
      manageLink_(new QLabel(this)),
      addFolderSheet_(new AddFolderSheet(core.courses(), core.mainLoop(), this)) {
    setWindowTitle(QStringLiteral("Orvanta Recorder"));
    views_->addWidget(recordingsView_);
    views_->addWidget(recordingView_);
    setCentralWidget(views_);
    loginStatus_->setObjectName("loginStatus");
    manageLink_->setObjectName("manageOnlineRecordings");
    manageLink_->setTextFormat(Qt::RichText);
    manageLink_->setOpenExternalLinks(true);
    loginStatus_->setContentsMargins(6, 0, 0, 0);
    manageLink_->setContentsMargins(0, 0, 6, 0);
    statusBar()->addWidget(loginStatus_, 1);
    statusBar()->addPermanentWidget(manageLink_);
    preferences_ = std::make_unique<control::PreferencesController>(core.settings(), ui);
    // The hook reads the recorder's current state each time the preferences controller calls it.
    preferences_->hooks().isRecording = [this] { return core_.recorder().isRecording().get(); };
    preferences_->awakeFromNib();
    preferencesWindow_ = new PreferencesWindow(*preferences_, this);
    makeMenus();

    connect(recordingsView_, &RecordingsView::newRecordingRequested, this, [this] { showRecordingView(); });
    // Lets the recorder ask for the list view; the destructor clears this handler again.
    core_.recorder().setManageRecordingsHandler([this] { showRecordingsView(); });
    auto& loop = core_.mainLoop();
    auto& login = core_.login();
    subscriptions_.push_back(
        bindProperty(login.loginStatus(), loop, [this](const std::string&) { showLoginStatus(); }));
    subscriptions_.push_back(bindProperty(login.loggedIn(), loop, [this](bool) { showLoginStatus(); }));
    subscriptions_.push_back(
        bindProperty(login.manageUrl(), loop, [this](const model::StyledText&) { showManageLink(); }));
    // Uses manageRecordings_, so makeMenus must run before this binding. The action is disabled
    // while recording, matching showRecordingsView's refusal.
    subscriptions_.push_back(bindProperty(core_.recorder().isRecording(), loop, [this](bool recording) {
        manageRecordings_->setEnabled(!recording);
    }));
    ui_.setMainWindow(this);

    // The list first, at its own size, which is also the smallest the window gets while it shows.
    setView(recordingsView_);
    // Measured while only the list counts for the size, this becomes the window's floor whenever
    // the list shows.
    minManageWindowSize_ = sizeHint();
    setMinimumSize(minManageWindowSize_);
    resize(minManageWindowSize_);
    // The list is the first view, so its updating starts here; the view switches turn it off and
    // on.
    core_.recordings().setUpdating(true);
}

MainWindow::~MainWindow() {
    // Stops a running switch before the window goes; a stopped animation deletes itself.
    if (animation_) animation_->stop();
    // An empty handler keeps the recorder from calling back into a destroyed window.
    core_.recorder().setManageRecordingsHandler({});
    ui_.setMainWindow(nullptr);
}

void MainWindow::makeMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* newRecording = file->addAction(tr("New Recording"), this, [this] { showRecordingView(); });
    newRecording->setShortcut(QKeySequence::New);
    manageRecordings_ = file->addAction(tr("Manage Recordings"), this, [this] { showRecordingsView(); });
    manageRecordings_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    file->addSeparator();
    addLoginActions(*file);
    file->addSeparator();
    QAction* preferences = file->addAction(tr("Preferences\u2026"), this, [this] { showPreferences(); });
    preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    file->addSeparator();
    QAction* quitAction = file->addAction(tr("Quit"), this, [this] { quit(); });
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The shortcut works from any window of the application, not only this one.
    quitAction->setShortcutContext(Qt::ApplicationShortcut);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    QAction* onlineHelp = help->addAction(tr("Online Help"), this, [this] { launchHelp(); });
    onlineHelp->setShortcut(QKeySequence(Qt::Key_F1));
}

void MainWindow::addLoginActions(QMenu& file) {
    auto& login = core_.login();
    QAction* logIn = file.addAction(tr("Log In\u2026"), this, [&login] { login.showLoginWindow(); });
    logIn->setObjectName("logInAction");
    logIn->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    QAction* logOut = file.addAction(tr("Log Out"), this, [&login] { login.logOut(); });
    logOut->setObjectName("logOutAction");
    // Log Out is enabled only while logged in.
    subscriptions_.push_back(
        bindProperty(login.loggedIn(), core_.mainLoop(), [logOut](bool loggedIn) { logOut->setEnabled(loggedIn); }));
}

void MainWindow::showLoginStatus() {
    auto& login = core_.login();
    QString text = qt(login.loginStatus().get());
    if (!login.loggedIn().get()) text += tr(" \u2014 recording offline (File \u25B8 Log In\u2026 to upload)");
    loginStatus_->setText(text);
}

void MainWindow::showManageLink() {
    const model::StyledText link = core_.login().manageUrl().get();
    // Both the text and the address are escaped because the label renders rich text and the
    // address goes inside an attribute.
    const QString text = qt(link.text).toHtmlEscaped();
    // With no address, the text shows in gray and cannot be clicked.
    if (link.link.empty()) {
        manageLink_->setText(QStringLiteral("<span style=\"color: gray\">%1</span>").arg(text));
        manageLink_->setToolTip({});
    } else {
        const QString address = qt(link.link).toHtmlEscaped();
        manageLink_->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(address, text));
        manageLink_->setToolTip(tr("Opens your recordings on the server in the web browser"));
    }
}

bool MainWindow::isRecordingViewShown() const { return views_->currentWidget() == recordingView_; }

void MainWindow::showRecordingView() {
    // Returning early keeps beforeDisplay and the update switches from running twice.
    if (isRecordingViewShown()) return;
    // Updating of the list and the courses pauses while the recording view shows;
    // showRecordingsView turns it back on.
    core_.recordings().setUpdating(false);
    core_.courses().setUpdating(false);
    core_.recorder().beforeDisplay();
    // No size grip, because the recording view's window ends up with a fixed size.
    statusBar()->setSizeGripEnabled(false);
    setView(recordingView_);
}

void MainWindow::showRecordingsView() {
    // Leaving would hide the only way to stop the recording but the hot key.
    if (!isRecordingViewShown() || core_.recorder().isRecording().get()) return;
    // The recorder is told the view is leaving before the switch; finishSwitch calls
    // onDisplay(true) only for the recording view.
    core_.recorder().onDisplay(false);
    statusBar()->setSizeGripEnabled(true);
    setView(recordingsView_);
    core_.recordings().setUpdating(true);
    core_.courses().setUpdating(true);
}

void MainWindow::setView(QWidget* view) {
    // An unfinished switch is completed at once, so its limits are applied before the new one
    // starts.
    if (animation_) {
        animation_->stop();
        finishSwitch();
    }
    const QRect before = geometry();
    // Remembers the size the user gave the list, only while the list actually shows, so that
    // leaving the list can restore it.
    if (views_->currentWidget() == recordingsView_ && isVisible()) listSize_ = before.size();
    // Only the shown view counts for the window's size.
    for (int i = 0; i < views_->count(); ++i) {
        QWidget* page = views_->widget(i);
        const auto policy = page == view ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        page->setSizePolicy(policy, policy);
    }
    views_->setCurrentWidget(view);
    // Free while the window moves; the end of the switch sets the new view's limits.
    layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Invalidating and activating make sizeHint reflect the newly current view.
    layout()->invalidate();
    layout()->activate();
    QSize size = sizeHint();
    // Expands each side to at least the floor. For example, a remembered 500×700 with a floor of
    // 600×400 gives 600×700.
    if (view == recordingsView_ && listSize_.isValid()) size = listSize_.expandedTo(minManageWindowSize_);
    // A hidden window takes the new size at once, without animation.
    if (!isVisible()) {
        resize(size);
        finishSwitch();
        return;
    }
    // The top edge stays; the window stays centred on the same vertical line.
    const int growth = size.width() - before.width();
    // For a window 500 wide going to 800, the growth is 300, so x moves 150 to the left.
    const QRect target(before.x() - growth / 2, before.y(), size.width(), size.height());
    // Shift held with the key or click that asked for the switch slows it down.
    const bool slow = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
    auto* animation = new QPropertyAnimation(this, "geometry", this);
    animation->setDuration(slow ? kSlowSwitchMilliseconds : kSwitchMilliseconds);
    animation->setStartValue(before);
    animation->setEndValue(target);
    connect(animation, &QPropertyAnimation::finished, this, [this] { finishSwitch(); });
    animation_ = animation;
    // The animation deletes itself when it stops, and finishSwitch runs when it ends.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainWindow::finishSwitch() {
    animation_ = nullptr;
    if (isRecordingViewShown()) {
        // Not resizable: the window follows the view's contents, its top edge staying put. The
        // contents may have settled while the window moved; it stays centred all the same.
        const QRect now = geometry();
        const QSize size = sizeHint();
        if (isVisible() && size != now.size())
            setGeometry(now.x() - (size.width() - now.width()) / 2, now.y(), size.width(), size.height());
        // From here the window follows the view's size hint, and the user cannot resize it.
        layout()->setSizeConstraint(QLayout::SetFixedSize);
        layout()->invalidate();
        layout()->activate();
        // The recorder hears that the view is on screen only after the move has ended.
        core_.recorder().onDisplay(true);
    } else if (minManageWindowSize_.isValid()) {
        // Only the floor comes back; the maximum stays open, so the user can enlarge the list.
        setMinimumSize(minManageWindowSize_);
    }
}

void MainWindow::quit() { core_.app().terminate(); }

void MainWindow::showPreferences() { preferencesWindow_->showPreferences(); }

void MainWindow::launchHelp() {
    // openUrl returns false when nothing could open the address.
    if (QDesktopServices::openUrl(QUrl(QString::fromLatin1(kOnlineHelpUrl)))) return;
    // No browser to hand it to: the address at least, to open by hand.
    ui_.showSheet(core::Alert{core::Alert::Style::Warning, "Cannot open the online help",
                              std::string("No web browser could be started. The help is at ") + kOnlineHelpUrl + ".",
                              {"OK"}},
                  [](int) {});
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Once the application is quitting, the close is accepted.
    if (ui_.isQuitting()) {
        event->accept();
        return;
    }
    // Closing the window asks to quit; the quit rules decide, and the window stays until they allow it.
    event->ignore();
    // Ignoring the event keeps the window on screen while the quit rules decide.
    core_.app().applicationShouldTerminateAfterLastWindowClosed();
}

}  // namespace orvanta::ui
