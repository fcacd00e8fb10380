#pragma once

#include <functional>

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace orvanta::capture {
class CompressionOptionController;
}

namespace orvanta::control {
class PreferencesController;
}

namespace orvanta::ui {

// The preferences window: automatic upload, the recording folder (chosen with a folder chooser),
// the camera's and the microphone's compression, the screen's and the camera's frame rates and the
// global hot keys with a line on how they stand. Modal while open. Every change goes to the
// controller's buffer at once; Save applies them all, Cancel (or Escape, or closing the window)
// discards them. While a recording runs it does not open: the controller says why.
class PreferencesWindow : public QDialog {
public:
    // Asks for a folder, starting at `start`; an empty answer means none was chosen.
    using FolderChooser = std::function<QString(QWidget* parent, const QString& start)>;

    explicit PreferencesWindow(control::PreferencesController& controller, QWidget* parent = nullptr);

    // Opens the window unless the controller refuses; true when it opened.
    bool showPreferences();
    // The folder button's action.
    void changeRecordingFolder();

    // Replaces the system's folder dialog (tests).
    void setFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }

    void accept() override;
    void reject() override;

private:
    void load();
    void fillChooser(QComboBox& box, capture::CompressionOptionController& chooser);

    control::PreferencesController& controller_;
    FolderChooser chooseFolder_;
    bool loading_ = false;
    QCheckBox* autoUpload_;
    QLineEdit* folder_;
    QPushButton* chooseButton_;
    QComboBox* video_;
    QComboBox* audio_;
    QSpinBox* screenRate_;
    QSpinBox* videoRate_;
    QCheckBox* hotkeys_;
    QLabel* hotkeyStatus_;
};

}  // namespace orvanta::ui
