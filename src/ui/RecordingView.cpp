#include "ui/RecordingView.h"

#include <algorithm>

#include <QCheckBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "control/ApplicationCore.h"
#include "control/CreateRecordingController.h"
#include "ui/Bindings.h"
#include "ui/ButtonIcons.h"
#include "ui/DevicePopUps.h"
#include "ui/FolderSessionChooser.h"

namespace orvanta::ui {

namespace {
// The meter's scale: the controller's level runs from 0 to 20.
constexpr int kLevelSteps = 200;
constexpr float kLevelFull = 20.0f;
}  // namespace

QString RecordingView::startStopToolTip(const std::string& title) {
    return title == "Stop Recording" ? QStringLiteral("Stop (Ctrl+Alt+R)") : QStringLiteral("Record (Ctrl+Alt+R)");
}

QString RecordingView::pauseToolTip(const std::string& title) {
    return title == "Resume" ? QStringLiteral("Resume (Ctrl+Alt+P)") : QStringLiteral("Pause (Ctrl+Alt+P)");
}

RecordingView::RecordingView(control::ApplicationCore& core, QWidget* parent)
    : QWidget(parent),
      audioVideo_(new QCheckBox(tr("Camera and microphone"), this)),
      screen_(new QCheckBox(tr("Screen"), this)),
      presentations_(new QCheckBox(tr("Presentation slides"), this)),
      level_(new QProgressBar(this)),
      message_(new QLabel(this)),
      duration_(new QLabel(this)),
      pause_(new QPushButton(this)),
      startStop_(new QPushButton(this)) {
    audioVideo_->setObjectName("recordAudioVideo");
    screen_->setObjectName("recordScreenCapture");
    presentations_->setObjectName("recordPresentations");
    level_->setObjectName("levelMeter");
    message_->setObjectName("toRecordMessage");
    duration_->setObjectName("duration");
    pause_->setObjectName("pauseButton");
    startStop_->setObjectName("startStopButton");

    auto* devices = new DevicePopUps(core.videoRecorder(), core.mainLoop(), this);
    auto* chooser = new FolderSessionChooser(core.recordingChooser(), core.mainLoop(), this);

    level_->setRange(0, kLevelSteps);
    level_->setTextVisible(false);
    level_->setMaximumHeight(10);

    auto* sources = new QGroupBox(tr("Record"), this);
    auto* sourceLayout = new QGridLayout(sources);
    sourceLayout->addWidget(audioVideo_, 0, 0, Qt::AlignTop);
    sourceLayout->addWidget(devices, 0, 1);
    sourceLayout->addWidget(new QLabel(tr("Level:"), sources), 1, 0, Qt::AlignRight);
    sourceLayout->addWidget(level_, 1, 1);
    sourceLayout->addWidget(screen_, 2, 0, 1, 2);
    sourceLayout->addWidget(presentations_, 3, 0, 1, 2);
    sourceLayout->setColumnStretch(1, 1);

    auto* destination = new QGroupBox(tr("Destination"), this);
    auto* destinationLayout = new QVBoxLayout(destination);
    destinationLayout->addWidget(chooser);

    message_->setWordWrap(true);
    QSizePolicy keepSpace = message_->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    message_->setSizePolicy(keepSpace);
    message_->setAlignment(Qt::AlignCenter);
    QFont durationFont = duration_->font();
    durationFont.setPointSizeF(durationFont.pointSizeF() * 1.6);
    durationFont.setStyleHint(QFont::Monospace);
    durationFont.setFamily(QStringLiteral("monospace"));
    duration_->setFont(durationFont);

    startStop_->setDefault(true);
    startStop_->setIconSize(QSize(16, 16));
    startStop_->setMinimumWidth(150);
    pause_->setMinimumWidth(90);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(duration_);
    buttons->addStretch(1);
    buttons->addWidget(pause_);
    buttons->addWidget(startStop_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sources);
    layout->addWidget(destination);
    layout->addWidget(message_);
    layout->addLayout(buttons);

    bind(core);
}

void RecordingView::bind(control::ApplicationCore& core) {
    auto& loop = core.mainLoop();
    auto& recorder = core.recorder();
    subscriptions_.push_back(bindCheckBox(*audioVideo_, recorder.recordAudioVideo(), loop));
    subscriptions_.push_back(bindCheckBox(*screen_, recorder.recordScreenCapture(), loop));
    subscriptions_.push_back(bindCheckBox(*presentations_, recorder.recordPresentations(), loop));

    connect(startStop_, &QPushButton::clicked, this, [&recorder] { recorder.startStopRecording(); });
    connect(pause_, &QPushButton::clicked, this, [&recorder] { recorder.pauseRecording(); });
    subscriptions_.push_back(bindProperty(recorder.startStopTitle(), loop, [this](const std::string& title) {
        startStop_->setText(qt(title));
        startStop_->setToolTip(startStopToolTip(title));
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
    subscriptions_.push_back(bindProperty(recorder.durationText(), loop, [this](const std::string& text) {
        duration_->setText(qt(text.empty() ? "00:00:00" : text));
    }));
    subscriptions_.push_back(bindProperty(recorder.audioLevel(), loop, [this](float level) {
        const float clamped = std::clamp(level, 0.0f, kLevelFull);
        level_->setValue(static_cast<int>(clamped / kLevelFull * kLevelSteps));
    }));
    subscriptions_.push_back(bindProperty(recorder.toRecordMessage(), loop,
                                          [this](const std::string& text) { message_->setText(qt(text)); }));
    subscriptions_.push_back(
        bindProperty(recorder.canRecord(), loop, [this](bool canRecord) { message_->setVisible(!canRecord); }));
}

}  // namespace orvanta::ui
