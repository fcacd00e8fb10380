/*
 * Shows core::Alert values as Qt message boxes and runs the quit sequence. makeMessageBox() and
 * chosenButton() map an alert's buttons to indices and back, either for a blocking alert
 * (runModalAlert) or for a sheet answered through a callback (showSheet). Quitting asks
 * rules_.shouldTerminate: Now proceeds, Later shows a waiting sheet that cannot be dismissed until
 * replyToApplicationShouldTerminate() gives the answer, and Cancel does nothing. quitting_ and
 * waitingToQuit_ stop a second quit request from starting over while one is under way.
 */
#include "ui/QtUserInterface.h"

#include <memory>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QMessageBox>
#include <QPushButton>

namespace orvanta::ui {

namespace {
// Warning is also returned for any style value outside the enum, because that return comes after
// the switch.
QMessageBox::Icon iconFor(core::Alert::Style style) {
    switch (style) {
    case core::Alert::Style::Informational:
        return QMessageBox::Information;
    case core::Alert::Style::Critical:
        return QMessageBox::Critical;
    case core::Alert::Style::Warning:
        break;
    }
    return QMessageBox::Warning;
}

// Neither Escape nor the window's close button takes it away while the quit goes on.
class WaitingSheet : public QDialog {
public:
    using QDialog::QDialog;
    // This override is empty because QDialog sends Escape and the close button through reject().
    // As a result, only accept() closes the sheet.
    void reject() override {}
};
}  // namespace

QMessageBox* QtUserInterface::makeMessageBox(const core::Alert& alert, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setIcon(iconFor(alert.style));
    box->setText(QString::fromStdString(alert.messageText));
    box->setInformativeText(QString::fromStdString(alert.informativeText));
    // An alert with no buttons gets a single OK at index 0.
    const auto& titles = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        // One role for all keeps the buttons in the order the alert gives them.
        QPushButton* button = box->addButton(QString::fromStdString(titles[i]), QMessageBox::ActionRole);
        // The index is stored on the button, so chosenButton() can map the clicked button back to
        // the alert's order.
        button->setProperty("alertIndex", static_cast<int>(i));
        if (i == 0) box->setDefaultButton(button);
        // Escape answers with the last button, the one that declines ("Cancel", "Don't Record").
        if (i + 1 == titles.size()) box->setEscapeButton(button);
    }
    return box;
}

// When nothing was clicked, or the button carries no index, the result is the last index. For an
// alert without buttons that is 0, the added OK.
int QtUserInterface::chosenButton(const QMessageBox& box, const core::Alert& alert) {
    const int last = alert.buttons.empty() ? 0 : static_cast<int>(alert.buttons.size()) - 1;
    const QAbstractButton* clicked = box.clickedButton();
    if (!clicked) return last;
    bool ok = false;
    const int index = clicked->property("alertIndex").toInt(&ok);
    return ok ? index : last;
}

// exec() runs a nested loop until the box is answered, and the unique_ptr deletes the box after
// the answer is read.
int QtUserInterface::runModalAlert(const core::Alert& alert) {
    std::unique_ptr<QMessageBox> box(makeMessageBox(alert, window_));
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    return chosenButton(*box, alert);
}

// The box deletes itself after closing. The lambda keeps its own copy of the alert, so the index
// can still be resolved after the caller's alert is gone.
void QtUserInterface::showSheet(const core::Alert& alert, std::function<void(int)> completion) {
    QMessageBox* box = makeMessageBox(alert, window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The sheet is window modal over the main window when one exists, and modal for the whole
    // application otherwise.
    box->setWindowModality(window_ ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, alert, completion = std::move(completion)](int) {
        if (completion) completion(chosenButton(*box, alert));
    });
    box->open();
}

void QtUserInterface::terminateApplication() {
    // The request is ignored while a quit is proceeding or waiting, and when no shouldTerminate
    // rule is set.
    if (quitting_ || waitingToQuit_ || !rules_.shouldTerminate) return;
    switch (rules_.shouldTerminate()) {
    case control::TerminateReply::Now:
        proceed();
        break;
    case control::TerminateReply::Later:
        waitingToQuit_ = true;
        showWaitingSheet();
        break;
    case control::TerminateReply::Cancel:
        break;
    }
}

void QtUserInterface::showWaitingSheet() {
    // A sheet without buttons: the uploads are being stopped, and nothing is left to decide.
    auto* sheet = new WaitingSheet(window_);
    sheet->setObjectName("waitingToQuitSheet");
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(window_ ? Qt::WindowModal : Qt::ApplicationModal);
    sheet->setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* label = new QLabel(QString::fromUtf8(kWaitingForUploadsText), sheet);
    label->setObjectName("waitingToQuitText");
    auto* busy = new QProgressBar(sheet);
    // A range of 0 to 0 turns the bar into an endless busy indicator.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMinimumWidth(260);
    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(label);
    layout->addWidget(busy);
    // Kept so that replyToApplicationShouldTerminate() can close the sheet.
    waitingSheet_ = sheet;
    sheet->open();
}

// This only answers a pending Later. The sheet is closed with accept() because its reject() does
// nothing. With false the program keeps running, and a later quit request asks again.
void QtUserInterface::replyToApplicationShouldTerminate(bool shouldTerminate) {
    if (!waitingToQuit_) return;
    waitingToQuit_ = false;
    if (waitingSheet_) waitingSheet_->accept();
    if (shouldTerminate) proceed();
}

// quitting_ is never cleared, so rules_.proceed runs at most once even if this is called again.
void QtUserInterface::proceed() {
    if (quitting_) return;
    quitting_ = true;
    if (rules_.proceed) rules_.proceed();
}

void QtUserInterface::showMainWindow() {
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace orvanta::ui
