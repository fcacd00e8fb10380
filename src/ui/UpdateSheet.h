#pragma once

#include <functional>

#include <QDialog>
#include <QPointer>

#include "control/UpdateController.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvanta::ui {

// The update's progress as a sheet over the main window: a title, a bar (busy until the server
// says how much comes), the bytes received and a Cancel button. Escape and the window's close
// button cancel as the button does; once the download is done they do nothing.
class UpdateSheet : public control::UpdateUserInterface {
public:
    explicit UpdateSheet(QWidget* window) : window_(window) {}
    ~UpdateSheet() override;
    UpdateSheet(const UpdateSheet&) = delete;
    UpdateSheet& operator=(const UpdateSheet&) = delete;

    void beginProgress(const std::string& title, std::function<void()> cancel) override;
    void updateProgress(uint64_t received, std::optional<uint64_t> total) override;
    void setStatus(const std::string& text, bool cancellable) override;
    void endProgress() override;

    // The sheet while it shows (null otherwise).
    QDialog* dialog() const { return dialog_; }

private:
    QPointer<QWidget> window_;
    QPointer<QDialog> dialog_;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// "1.2 MB of 5.8 MB", or "1.2 MB" without a total.
QString describeBytes(uint64_t received, std::optional<uint64_t> total);

}  // namespace orvanta::ui
