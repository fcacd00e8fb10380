/*
 * Builds the preferences dialog and keeps its widgets in step with the PreferencesController.
 * load() copies the controller's values into the widgets with loading_ set, so the change signals
 * raised by those updates are not sent back; after that, each change the user makes goes to the
 * controller at once through the handlers connected in the constructor. showPreferences() asks the
 * controller before it loads and opens the window, and accept() and reject() have the controller
 * save or revert before the dialog closes. Only chooseFolder_ fills the folder field, and it
 * defaults to the system's directory dialog.
 */
#include "ui/PreferencesWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "control/PreferencesController.h"
#include "ui/Bindings.h"

namespace orvanta::ui {

namespace {

// The default FolderChooser shows a directories-only dialog that starts at the current folder
// text. A cancelled dialog returns an empty string, which changeRecordingFolder() treats as no
// choice.
QString systemFolderChooser(QWidget* parent, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, QObject::tr("Choose the Recording Folder"), start,
                                             QFileDialog::ShowDirsOnly);
}

// The lower bound is the controller's minimum frame rate and the upper bound is the given maximum.
// Both are narrowed to int because QSpinBox ranges are int.
QSpinBox* frameRateBox(int64_t maximum, const char* name, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(static_cast<int>(control::PreferencesController::kMinimumFrameRate), static_cast<int>(maximum));
    box->setSuffix(QObject::tr(" frames per second"));
    return box;
}

}  // namespace

PreferencesWindow::PreferencesWindow(control::PreferencesController& controller, QWidget* parent)
    : QDialog(parent),
      controller_(controller),
      chooseFolder_(systemFolderChooser),
      autoUpload_(new QCheckBox(tr("Upload recordings automatically when they are finished"), this)),
      folder_(new QLineEdit(this)),
      chooseButton_(new QPushButton(tr("Choose\u2026"), this)),
      video_(new QComboBox(this)),
      audio_(new QComboBox(this)),
      screenRate_(frameRateBox(control::PreferencesController::kMaximumScreenFrameRate, "screenFrameRate", this)),
      videoRate_(frameRateBox(control::PreferencesController::kMaximumVideoFrameRate, "videoFrameRate", this)),
      hotkeys_(new QCheckBox(tr("Global hot keys: Ctrl+Alt+R starts and stops, Ctrl+Alt+P pauses and resumes"), this)),
      hotkeyStatus_(new QLabel(this)) {
    setObjectName("preferencesWindow");
    setWindowTitle(tr("Preferences"));
    // While the window is open, no other window of the program takes input.
    setWindowModality(Qt::ApplicationModal);
    autoUpload_->setObjectName("autoUpload");
    folder_->setObjectName("recordingFolder");
    // Only the folder chooser changes it, so it always names a folder that was there.
    folder_->setReadOnly(true);
    folder_->setMinimumWidth(320);
    chooseButton_->setObjectName("changeRecordingFolder");
    video_->setObjectName("videoCompression");
    audio_->setObjectName("audioCompression");
    hotkeys_->setObjectName("hotkeysEnabled");
    hotkeyStatus_->setObjectName("hotkeyStatus");
    hotkeyStatus_->setWordWrap(true);
    hotkeyStatus_->setStyleSheet(QStringLiteral("color: gray"));

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(folder_, 1);
    folderRow->addWidget(chooseButton_);
    auto* form = new QFormLayout;
    form->addRow(tr("Recording folder:"), folderRow);
    form->addRow(QString(), autoUpload_);
    form->addRow(tr("Camera compression:"), video_);
    form->addRow(tr("Microphone compression:"), audio_);
    form->addRow(tr("Camera frame rate:"), videoRate_);
    form->addRow(tr("Screen frame rate:"), screenRate_);
    form->addRow(QString(), hotkeys_);
    form->addRow(QString(), hotkeyStatus_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* save = buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    save->setObjectName("savePreferences");
    cancel->setObjectName("revertPreferences");
    save->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // The dialog takes its layout's size hint and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // These go to the overrides, so Save reaches savePreferences() and Cancel reaches
    // revertPreferences().
    connect(buttons, &QDialogButtonBox::accepted, this, &PreferencesWindow::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PreferencesWindow::reject);
    connect(chooseButton_, &QPushButton::clicked, this, [this] { changeRecordingFolder(); });
    // Every handler is skipped while load() fills the widgets, so a value just read from the
    // controller is not written back to it.
    connect(autoUpload_, &QCheckBox::toggled, this, [this](bool on) {
        if (!loading_) controller_.setAutoUpload(on);
    });
    connect(hotkeys_, &QCheckBox::toggled, this, [this](bool on) {
        if (!loading_) controller_.setHotkeysEnabled(on);
    });
    connect(screenRate_, &QSpinBox::valueChanged, this, [this](int rate) {
        if (!loading_) controller_.setScreenCaptureFrameRate(rate);
    });
    connect(videoRate_, &QSpinBox::valueChanged, this, [this](int rate) {
        if (!loading_) controller_.setVideoFrameRate(rate);
    });
    // Connects a combo box to its option controller. The chooser is captured by reference, so the
    // objects returned by videoOptions() and audioOptions() must live as long as this window. An
    // index of -1 (an empty box or no selection) becomes no selection.
    auto chooserFollows = [this](QComboBox* box, capture::CompressionOptionController& chooser) {
        connect(box, &QComboBox::currentIndexChanged, this, [this, &chooser](int index) {
            if (loading_) return;
            chooser.setSelectionIndex(index < 0 ? std::nullopt : std::optional<std::size_t>(index));
        });
    };
    chooserFollows(video_, controller_.videoOptions());
    chooserFollows(audio_, controller_.audioOptions());
}

// Rebuilds the items from the controller's arranged presets, each shown by its localized name with
// its identifier as item data. It then selects the controller's selection index, or -1 when there
// is none. clear() and setCurrentIndex() both emit currentIndexChanged, which is why this runs
// only inside load() while loading_ is set.
void PreferencesWindow::fillChooser(QComboBox& box, capture::CompressionOptionController& chooser) {
    box.clear();
    for (const auto& preset : chooser.arrangedObjects()) box.addItem(qt(preset.localizedDisplayName), qt(preset.identifier));
    const auto index = chooser.selectionIndex();
    box.setCurrentIndex(index ? static_cast<int>(*index) : -1);
}

// loading_ brackets the whole pass, so none of the change handlers reach the controller. The
// status label is hidden when the controller's hotkey status is empty.
void PreferencesWindow::load() {
    loading_ = true;
    autoUpload_->setChecked(controller_.autoUpload());
    folder_->setText(qt(controller_.recordingFolderTextbox()));
    fillChooser(*video_, controller_.videoOptions());
    fillChooser(*audio_, controller_.audioOptions());
    // setValue clamps to the box's range, so a stored rate outside it shows as the nearest limit.
    // That clamped value is not written back here, because the handler is muted.
    screenRate_->setValue(static_cast<int>(controller_.screenCaptureFrameRate()));
    videoRate_->setValue(static_cast<int>(controller_.videoFrameRate()));
    hotkeys_->setChecked(controller_.hotkeysEnabled());
    const std::string status = controller_.hotkeyStatus();
    hotkeyStatus_->setText(qt(status));
    hotkeyStatus_->setVisible(!status.empty());
    loading_ = false;
}

// A window that is already open is only brought to the front and is not reloaded, so unsaved edits
// stay. Otherwise the controller decides; if it refuses, nothing is shown and false is returned.
// open() shows the dialog modally and returns at once, without a nested loop.
bool PreferencesWindow::showPreferences() {
    if (isVisible()) {
        raise();
        activateWindow();
        return true;
    }
    if (!controller_.showPreferences()) return false;
    load();
    open();
    return true;
}

// An empty answer (a cancelled dialog, or no chooser set) leaves both the field and the controller
// unchanged. Otherwise the controller's buffer is updated first, and then the read-only field
// shows the same text.
void PreferencesWindow::changeRecordingFolder() {
    const QString chosen = chooseFolder_ ? chooseFolder_(this, folder_->text()) : QString();
    if (chosen.isEmpty()) return;
    controller_.setRecordingFolderTextbox(chosen.toStdString());
    folder_->setText(chosen);
}

// The controller saves its buffered changes before the dialog closes.
void PreferencesWindow::accept() {
    controller_.savePreferences();
    QDialog::accept();
}

// QDialog sends Cancel, Escape and the window's close button here, and each of them discards the
// buffered changes.
void PreferencesWindow::reject() {
    controller_.revertPreferences();
    QDialog::reject();
}

}  // namespace orvanta::ui
