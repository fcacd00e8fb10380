#pragma once

#include <functional>
#include <string>

#include <QDialog>

class QLabel;
class QPushButton;

namespace orvanta::ui {

// The sheet that says this recorder is too old for the server: the out-of-date message, where the
// new version is, and "Download and Install" or "Later". Download and Install ends the sheet and
// hands the download address to the installer; without an installer the address is opened in the
// web browser instead. Without an address only "Later" can be chosen.
class NewVersionSheet : public QDialog {
public:
    static constexpr const char* kTitle = "A New Version Is Required";
    static constexpr const char* kDownloadTitle = "Download and Install";
    static constexpr const char* kLaterTitle = "Later";

    explicit NewVersionSheet(QWidget* parent);

    // Shows the sheet for the download address `url` (empty: none known).
    void present(const std::string& message, const std::string& url);
    void setInstaller(std::function<void(const std::string& url)> installer) { installer_ = std::move(installer); }

    QLabel* messageLabel() const { return message_; }
    QLabel* detailLabel() const { return detail_; }
    QPushButton* downloadButton() const { return download_; }
    QPushButton* laterButton() const { return later_; }

private:
    void install();

    QLabel* message_;
    QLabel* detail_;
    QPushButton* download_;
    QPushButton* later_;
    std::string url_;
    std::function<void(const std::string&)> installer_;
};

}  // namespace orvanta::ui
