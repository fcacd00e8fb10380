#include "ui/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QUrl>

#include "control/ApplicationCore.h"
#include "control/CreateRecordingController.h"
#include "control/LoginController.h"
#include "control/RecordingsController.h"
#include "ui/Bindings.h"
#include "ui/QtUserInterface.h"
#include "ui/RecordingView.h"
#include "ui/RecordingsView.h"

namespace orvanta::ui {

namespace {
constexpr const char* kOnlineHelpUrl = "https://orvanta.example/help/recorder/linux";
}  // namespace

MainWindow::MainWindow(control::ApplicationCore& core, QtUserInterface& ui, QWidget* parent)
    : QMainWindow(parent),
      core_(core),
      ui_(ui),
      views_(new QStackedWidget(this)),
      recordingView_(new RecordingView(core, views_)),
      recordingsView_(new RecordingsView(core, views_)),
      loginStatus_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Orvanta Recorder"));
    views_->addWidget(recordingsView_);
    views_->addWidget(recordingView_);
    setCentralWidget(views_);
    loginStatus_->setObjectName("loginStatus");
    loginStatus_->setWordWrap(true);
    statusBar()->addWidget(loginStatus_, 1);
    statusBar()->setSizeGripEnabled(false);
    makeMenus();

    connect(recordingsView_, &RecordingsView::newRecordingRequested, this, [this] { showRecordingView(); });
    core_.recorder().setManageRecordingsHandler([this] { showRecordingsView(); });
    auto& login = core_.login();
    subscriptions_.push_back(bindProperty(login.loginStatus(), core_.mainLoop(), [this](const std::string&) {
        showLoginStatus();
    }));
    subscriptions_.push_back(
        bindProperty(login.loggedIn(), core_.mainLoop(), [this](bool) { showLoginStatus(); }));
    ui_.setMainWindow(this);
    switchTo(recordingsView_);
    core_.recordings().setUpdating(true);
}

MainWindow::~MainWindow() {
    core_.recorder().setManageRecordingsHandler({});
    ui_.setMainWindow(nullptr);
}

void MainWindow::makeMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* newRecording = file->addAction(tr("New Recording"), this, [this] { showRecordingView(); });
    newRecording->setShortcut(QKeySequence::New);
    file->addAction(tr("Manage Recordings"), this, [this] { showRecordingsView(); });
    file->addSeparator();
    QAction* preferences = file->addAction(tr("Preferences\u2026"));
    preferences->setShortcut(QKeySequence::Preferences);
    preferences->setEnabled(false);
    file->addSeparator();
    QAction* quitAction = file->addAction(tr("Quit"), this, [this] { quit(); });
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction->setShortcutContext(Qt::ApplicationShortcut);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    QAction* onlineHelp = help->addAction(tr("Online Help"), this,
                                          [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kOnlineHelpUrl))); });
    onlineHelp->setShortcut(QKeySequence::HelpContents);
}

void MainWindow::showLoginStatus() {
    auto& login = core_.login();
    QString text = qt(login.loginStatus().get());
    if (!login.loggedIn().get())
        text += tr(" \u2014 recording offline (log in with \u201Corvanta login\u201D to upload)");
    loginStatus_->setText(text);
}

bool MainWindow::isRecordingViewShown() const { return views_->currentWidget() == recordingView_; }

void MainWindow::showRecordingView() {
    if (isRecordingViewShown()) return;
    core_.recordings().setUpdating(false);
    auto& recorder = core_.recorder();
    recorder.beforeDisplay();
    switchTo(recordingView_);
    recorder.onDisplay(true);
}

void MainWindow::showRecordingsView() {
    if (!isRecordingViewShown()) return;
    core_.recorder().onDisplay(false);
    switchTo(recordingsView_);
    core_.recordings().setUpdating(true);
}

void MainWindow::switchTo(QWidget* view) {
    // Only the shown view counts for the window's size.
    for (int i = 0; i < views_->count(); ++i) {
        QWidget* page = views_->widget(i);
        const auto policy = page == view ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        page->setSizePolicy(policy, policy);
    }
    const QRect before = geometry();
    views_->setCurrentWidget(view);
    // The recording view is not resizable: the window follows its size as its contents change.
    // The list may grow, down to the list's own minimum.
    const bool fixed = view == recordingView_;
    layout()->setSizeConstraint(fixed ? QLayout::SetFixedSize : QLayout::SetDefaultConstraint);
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    layout()->invalidate();
    const QSize size = sizeHint();
    if (!fixed) setMinimumSize(minimumSizeHint());
    if (!isVisible()) {
        resize(size);
        return;
    }
    // The top edge stays, and the window stays centred on the same vertical line.
    const int grow = size.width() - before.width();
    setGeometry(before.x() - grow / 2, before.y(), size.width(), size.height());
}

void MainWindow::quit() { core_.app().terminate(); }

void MainWindow::closeEvent(QCloseEvent* event) {
    if (ui_.isQuitting()) {
        event->accept();
        return;
    }
    // Closing the window asks to quit; the quit rules decide, and the window stays until they allow it.
    event->ignore();
    core_.app().applicationShouldTerminateAfterLastWindowClosed();
}

}  // namespace orvanta::ui
