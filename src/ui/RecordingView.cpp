/*
 * Builds the recording view's widgets and then wires them to the recording controller in bind. The
 * constructor only creates, names and lays out the widgets. bind then pairs each control with a
 * controller property, signal or action, and gives every binding the core's main loop. It keeps
 * each returned subscription in subscriptions_ for the view's lifetime. The two static helpers
 * choose a button's tool tip from the title the controller publishes, so the text and the tip
 * always change together.
 */
#include "ui/RecordingView.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "control/ApplicationCore.h"
#include "control/CoursesController.h"
#include "control/CreateRecordingController.h"
#include "control/LoginController.h"
#include "core/AppUserInterface.h"
#include "ui/Bindings.h"
#include "ui/ButtonIcons.h"
#include "ui/CameraPreview.h"
#include "ui/DevicePopUps.h"
#include "ui/FolderSessionChooser.h"

namespace orvanta::ui {

namespace {
// The meter's scale: the controller's level runs from 0 to 20.
constexpr int kLevelSteps = 200;
// The meter maps a level in 0..kLevelFull onto 0..kLevelSteps, so each bar step is 0.1 of a level
// unit; for example, a level of 5 gives 5 / 20 * 200 = 50.
constexpr float kLevelFull = 20.0f;
}  // namespace

// Only the exact title "Stop Recording" gives the stop tip; any other title, empty or unknown,
// reads as Record.
QString RecordingView::startStopToolTip(const std::string& title) {
    return title == "Stop Recording" ? QStringLiteral("Stop (Ctrl+Alt+R)") : QStringLiteral("Record (Ctrl+Alt+R)");
}

// Only the exact title "Resume" gives the resume tip; every other title, including an empty one,
// gives the pause tip.
QString RecordingView::pauseToolTip(const std::string& title) {
    return title == "Resume" ? QStringLiteral("Resume (Ctrl+Alt+P)") : QStringLiteral("Pause (Ctrl+Alt+P)");
}

// Members are initialized in the order the header declares them. deviceBox_ precedes preview_,
// devices_ and level_, and destination_ precedes chooser_ and loginPanel_, so each parent pointer
// is already set when its children are made. Reordering the header's members would hand those
// children an uninitialized parent.
RecordingView::RecordingView(control::ApplicationCore& core, QWidget* parent)
    : QWidget(parent),
      audioVideo_(new QCheckBox(tr("Camera and microphone"), this)),
      screen_(new QCheckBox(tr("Screen"), this)),
      presentations_(new QCheckBox(tr("Presentation slides"), this)),
      deviceBox_(new QWidget(this)),
      preview_(new CameraPreview(core.videoRecorder(), core.mainLoop(), deviceBox_)),
      devices_(new DevicePopUps(core.videoRecorder(), core.mainLoop(), deviceBox_)),
      level_(new QProgressBar(deviceBox_)),
      destination_(new QStackedWidget(this)),
      chooser_(new FolderSessionChooser(core.recordingChooser(), core.mainLoop(), destination_)),
      loginPanel_(new QWidget(destination_)),
      message_(new QLabel(this)),
      duration_(new QLabel(this)),
      cancel_(new QPushButton(tr("Cancel"), this)),
      pause_(new QPushButton(this)),
      startStop_(new QPushButton(this)) {
    // Fixed object names let each control be looked up by name with findChild.
    audioVideo_->setObjectName("recordAudioVideo");
    screen_->setObjectName("recordScreenCapture");
    presentations_->setObjectName("recordPresentations");
    deviceBox_->setObjectName("deviceSelectionBox");
    level_->setObjectName("levelMeter");
    destination_->setObjectName("chooserBox");
    loginPanel_->setObjectName("loginPanel");
    message_->setObjectName("toRecordMessage");
    duration_->setObjectName("duration");
    cancel_->setObjectName("cancelButton");
    pause_->setObjectName("pauseButton");
    startStop_->setObjectName("startStopButton");

    // The device box: the camera's picture beside the two pop-ups and the level.
    level_->setRange(0, kLevelSteps);
    // No percentage text and a 10-pixel height keep the meter a thin bar beside the pop-ups.
    level_->setTextVisible(false);
    level_->setMaximumHeight(10);
    // The level becomes one more labelled row in the pop-ups' own form, so it lines up with the
    // camera and microphone choices.
    devices_->addRow(tr("Level:"), level_);
    auto* deviceLayout = new QHBoxLayout(deviceBox_);
    // The 20-pixel left margin indents the device box under its check box.
    deviceLayout->setContentsMargins(20, 0, 0, 0);
    // The preview keeps its own width (stretch 0) while the pop-ups take the extra width (stretch
    // 1), both aligned to the top.
    deviceLayout->addWidget(preview_, 0, Qt::AlignTop);
    deviceLayout->addWidget(devices_, 1, Qt::AlignTop);

    auto* sources = new QGroupBox(tr("Record"), this);
    auto* sourceLayout = new QVBoxLayout(sources);
    sourceLayout->addWidget(audioVideo_);
    sourceLayout->addWidget(deviceBox_);
    sourceLayout->addWidget(screen_);
    sourceLayout->addWidget(presentations_);

    // Logged out, the chooser gives way to a note on logging in; recording offline needs no folder.
    auto* loginText = new QLabel(
        tr("Not logged in: recordings are made offline and stay on this computer.\n"
           "To choose a folder and upload, log in (File \u25B8 Log In\u2026)."),
        loginPanel_);
    // Word wrap lets the two-line note fit the group box's width instead of widening the window.
    loginText->setObjectName("loginPanelText");
    loginText->setWordWrap(true);
    auto* loginLayout = new QVBoxLayout(loginPanel_);
    loginLayout->setContentsMargins(0, 0, 0, 0);
    loginLayout->addWidget(loginText);
    // The chooser is page 0 and the login note is page 1; the loggedIn binding selects by widget,
    // not by index.
    destination_->addWidget(chooser_);
    destination_->addWidget(loginPanel_);
    auto& courses = core.courses();
    // The lambda holds a reference to the courses controller, so that controller must outlive
    // chooser_.
    chooser_->setAddFolderAction([&courses] { courses.showAddSessionGroupButtonClick(); });
    auto* destination = new QGroupBox(tr("Destination"), this);
    auto* destinationLayout = new QVBoxLayout(destination);
    destinationLayout->addWidget(destination_);

    message_->setWordWrap(true);
    // Keeping the message's space while hidden stops the buttons below from moving whenever
    // canRecord flips.
    QSizePolicy keepSpace = message_->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    message_->setSizePolicy(keepSpace);
    message_->setAlignment(Qt::AlignCenter);
    QFont durationFont = duration_->font();
    // The duration is 1.6 times the default size in a monospace family, so its digits keep a fixed
    // width as the time ticks.
    durationFont.setPointSizeF(durationFont.pointSizeF() * 1.6);
    durationFont.setStyleHint(QFont::Monospace);
    durationFont.setFamily(QStringLiteral("monospace"));
    duration_->setFont(durationFont);

    startStop_->setDefault(true);
    startStop_->setIconSize(QSize(16, 16));
    startStop_->setMinimumWidth(150);
    pause_->setMinimumWidth(90);
    // The stretch pushes Cancel, Pause and Start/Stop to the right while the duration stays at the
    // left.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(duration_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(pause_);
    buttons->addWidget(startStop_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sources);
    layout->addWidget(destination);
    layout->addWidget(message_);
    layout->addLayout(buttons);

    // Binding comes last because the property callbacks write to widgets that must already exist.
    bind(core);
}

void RecordingView::bind(control::ApplicationCore& core) {
    auto& loop = core.mainLoop();
    auto& recorder = core.recorder();
    // The three source check boxes follow the controller's record flags through bindCheckBox.
    subscriptions_.push_back(bindCheckBox(*audioVideo_, recorder.recordAudioVideo(), loop));
    subscriptions_.push_back(bindCheckBox(*screen_, recorder.recordScreenCapture(), loop));
    subscriptions_.push_back(bindCheckBox(*presentations_, recorder.recordPresentations(), loop));
    // Shown at once as the box is ticked, so that the window grows or shrinks with the click.
    connect(audioVideo_, &QCheckBox::toggled, deviceBox_, &QWidget::setVisible);
    // toggled fires only on later changes, so the box's current state is applied once here.
    deviceBox_->setVisible(audioVideo_->isChecked());

    // Each button lambda holds a reference to the controller, which must therefore outlive this
    // view.
    connect(startStop_, &QPushButton::clicked, this, [&recorder] { recorder.startStopRecording(); });
    connect(pause_, &QPushButton::clicked, this, [&recorder] { recorder.pauseRecording(); });
    connect(cancel_, &QPushButton::clicked, this, [&recorder] { recorder.cancel(); });
    // The keys the buttons' tool tips name, while the window has the focus.
    auto* startStopKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R), this);
    // While recording, the key obeys startStopEnabled just as the button does. When not recording,
    // it goes by processHotkeys instead, so the key can act even where the button's enabled state
    // would not allow it.
    connect(startStopKey, &QShortcut::activated, this, [&recorder] {
        if (recorder.isRecording().get() ? recorder.startStopEnabled().get() : recorder.processHotkeys())
            recorder.startStopRecording();
    });
    auto* pauseKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P), this);
    connect(pauseKey, &QShortcut::activated, this, [&recorder] {
        // The pause key does nothing unless pauseEnabled holds, matching the button.
        if (recorder.pauseEnabled().get()) recorder.pauseRecording();
    });
    subscriptions_.push_back(bindProperty(recorder.startStopTitle(), loop, [this](const std::string& title) {
        startStop_->setText(qt(title));
        startStop_->setToolTip(startStopToolTip(title));
        // The icon uses the same exact-title test as the tool tip, so the text, tip and icon
        // agree.
        startStop_->setIcon(title == "Stop Recording" ? stopIcon() : recordIcon());
    }));
    subscriptions_.push_back(
        bindProperty(recorder.startStopEnabled(), loop, [this](bool enabled) { startStop_->setEnabled(enabled); }));
    subscriptions_.push_back(bindProperty(recorder.pauseTitle(), loop, [this](const std::string& title) {
        pause_->setText(qt(title));
        pause_->setToolTip(pauseToolTip(title));
    }));
    subscriptions_.push_back(
        bindProperty(recorder.pauseEnabled(), loop, [this](bool enabled) { pause_->setEnabled(enabled); }));
    // The sources, the chooser and leaving the view are settled for the length of a recording.
    subscriptions_.push_back(bindProperty(recorder.isRecording(), loop, [this](bool recording) {
        // Pause and Start/Stop are left out of this list; they follow their own enabled properties
        // while a recording runs.
        const std::initializer_list<QWidget*> settled{audioVideo_,          screen_,      presentations_,
                                                      devices_->cameraPopUp(), devices_->microphonePopUp(),
                                                      destination_,           cancel_};
        for (QWidget* widget : settled) widget->setEnabled(!recording);
    }));
    subscriptions_.push_back(
        bindProperty(recorder.isPaused(), loop, [this](bool paused) { preview_->setPaused(paused); }));
    subscriptions_.push_back(bindProperty(recorder.durationText(), loop, [this](const std::string& text) {
        // An empty duration shows as 00:00:00 rather than a blank label.
        duration_->setText(qt(text.empty() ? "00:00:00" : text));
    }));
    subscriptions_.push_back(bindProperty(recorder.audioLevel(), loop, [this](float level) {
        // Out-of-range levels are clamped first and the cast then truncates. For example, 25
        // becomes 20 (a full bar of 200), -3 becomes 0, and 7.55 becomes 75.
        const float clamped = std::clamp(level, 0.0f, kLevelFull);
        level_->setValue(static_cast<int>(clamped / kLevelFull * kLevelSteps));
    }));
    subscriptions_.push_back(bindProperty(recorder.toRecordMessage(), loop,
                                          [this](const std::string& text) { message_->setText(qt(text)); }));
    subscriptions_.push_back(
        bindProperty(recorder.canRecord(), loop, [this](bool canRecord) { message_->setVisible(!canRecord); }));
    subscriptions_.push_back(bindProperty(core.login().loggedIn(), loop, [this](bool loggedIn) {
        // The cast gives both branches of the conditional the same pointer type.
        destination_->setCurrentWidget(loggedIn ? static_cast<QWidget*>(chooser_) : loginPanel_);
    }));

    // The silence warning goes through the application's user interface as a sheet rather than a
    // widget of this view.
    auto& ui = core.controllers().userInterface();
    subscriptions_.push_back(recorder.silenceDetected.connect(
        [&ui](double seconds) {
            // The cast truncates the seconds, so 29.8 reads as 29. The only button is "OK", and
            // the completion ignores its index.
            ui.showSheet(core::Alert{core::Alert::Style::Warning, "The microphone is silent.",
                                     "No sound has come from the microphone for " +
                                         std::to_string(static_cast<int>(seconds)) +
                                         " seconds. Check that it is switched on and not muted; the recording "
                                         "goes on.",
                                     {"OK"}},
                         [](int) {});
        },
        loop));
}

}  // namespace orvanta::ui
