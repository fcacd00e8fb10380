/*
 * Shows an update download's progress in a dialog built anew by each beginProgress and removed by
 * endProgress; the label, bar and button pointers are set only in between, and the other calls do
 * nothing while no dialog exists. The dialog is window-modal over the given window, or
 * application-modal when there is none. Cancel, Escape and the close button all end in reject,
 * which calls the cancel callback only while setStatus has left the dialog cancellable.
 */
#include "ui/UpdateSheet.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Bindings.h"

namespace orvanta::ui {

namespace {

// Escape and the close button do what Cancel does, and nothing once it is disabled.
class ProgressDialog : public QDialog {
public:
    // reject does not close the dialog; it only calls the callback, so the dialog stays until
    // endProgress removes it.
    ProgressDialog(QWidget* parent, std::function<void()> cancel) : QDialog(parent), cancel_(std::move(cancel)) {}
    void setCancellable(bool on) { cancellable_ = on; }
    void reject() override {
        if (cancellable_ && cancel_) cancel_();
    }

private:
    std::function<void()> cancel_;
    bool cancellable_ = true;
};

// Whole bar steps for sizes beyond what an int holds.
constexpr int kBarSteps = 1000;

}  // namespace

// Formats with one decimal in SI units, powers of 1000, after casting the counts to qint64.
QString describeBytes(uint64_t received, std::optional<uint64_t> total) {
    const QLocale locale;
    const QString got = locale.formattedDataSize(static_cast<qint64>(received), 1, QLocale::DataSizeSIFormat);
    if (!total) return got;
    return QObject::tr("%1 of %2").arg(got, locale.formattedDataSize(static_cast<qint64>(*total), 1,
                                                                     QLocale::DataSizeSIFormat));
}

UpdateSheet::~UpdateSheet() { endProgress(); }

void UpdateSheet::beginProgress(const std::string& title, std::function<void()> cancel) {
    // A second beginProgress replaces the first dialog rather than stacking another.
    endProgress();
    auto* dialog = new ProgressDialog(window_, std::move(cancel));
    dialog->setObjectName("updateSheet");
    dialog->setWindowModality(window_ ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setWindowTitle(QObject::tr("Orvanta Recorder Update"));
    title_ = new QLabel(qt(title), dialog);
    title_->setObjectName("updateTitle");
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    bar_ = new QProgressBar(dialog);
    bar_->setObjectName("updateProgress");
    // The range 0..0 shows a busy bar until updateProgress learns a total.
    bar_->setRange(0, 0);
    bar_->setTextVisible(false);
    bar_->setMinimumWidth(340);
    detail_ = new QLabel(dialog);
    detail_->setObjectName("updateDetail");
    auto* buttons = new QDialogButtonBox(dialog);
    cancel_ = buttons->addButton(QObject::tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel_->setObjectName("cancelUpdate");
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(title_);
    layout->addWidget(bar_);
    layout->addWidget(detail_);
    layout->addWidget(buttons);
    dialog_ = dialog;
    // open shows the modal dialog without blocking, so beginProgress returns at once.
    dialog->open();
}

void UpdateSheet::updateProgress(uint64_t received, std::optional<uint64_t> total) {
    if (!dialog_) return;
    // A zero total leaves the bar busy and avoids dividing by zero. Example: 3,000 of 12,000 bytes
    // gives 3000 × 1000 / 12000 = 250 steps; more received than the total is clamped to a full
    // bar.
    if (total && *total > 0) {
        bar_->setRange(0, kBarSteps);
        bar_->setValue(static_cast<int>(std::min<uint64_t>(received, *total) * kBarSteps / *total));
    }
    detail_->setText(describeBytes(received, total));
}

void UpdateSheet::setStatus(const std::string& text, bool cancellable) {
    if (!dialog_) return;
    title_->setText(qt(text));
    cancel_->setEnabled(cancellable);
    // The dialog is always a ProgressDialog, as only beginProgress sets dialog_.
    static_cast<ProgressDialog*>(dialog_.data())->setCancellable(cancellable);
    // Back to busy; a later updateProgress with a total sets the steps again.
    if (!cancellable) bar_->setRange(0, 0);
}

void UpdateSheet::endProgress() {
    if (!dialog_) return;
    // Fields are cleared before the dialog goes, so any later call returns early.
    QDialog* dialog = dialog_;
    dialog_ = nullptr;
    title_ = detail_ = nullptr;
    bar_ = nullptr;
    cancel_ = nullptr;
    // Hidden and deleted, not closed: a close would count as Cancel.
    dialog->hide();
    dialog->deleteLater();
}

}  // namespace orvanta::ui
