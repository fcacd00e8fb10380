/*
 * Shows a window-modal dialog saying that a newer version is needed, with a bold message, a line
 * saying where to download it, and the buttons Later and Download and Install. present() fills the
 * texts for a given address, places the dialog at the top of its parent and opens it. install()
 * closes it with accept, then passes the address to the installer hook, or to the desktop's URL
 * handler when no hook is set.
 */
#include "ui/NewVersionSheet.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "core/Log.h"
#include "ui/Bindings.h"

namespace orvanta::ui {

NewVersionSheet::NewVersionSheet(QWidget* parent)
    : QDialog(parent),
      message_(new QLabel(this)),
      detail_(new QLabel(this)),
      download_(new QPushButton(tr(kDownloadTitle), this)),
      later_(new QPushButton(tr(kLaterTitle), this)) {
    setObjectName("newVersionSheet");
    setWindowTitle(tr(kTitle));
    setWindowModality(Qt::WindowModal);
    message_->setObjectName("newVersionMessage");
    detail_->setObjectName("newVersionDetail");
    download_->setObjectName("newVersionDownload");
    later_->setObjectName("newVersionLater");
    // Both texts wrap at a minimum width of 380 and can be selected, so the address can be copied.
    for (QLabel* label : {message_, detail_}) {
        label->setWordWrap(true);
        label->setMinimumWidth(380);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    QFont bold = message_->font();
    bold.setBold(true);
    message_->setFont(bold);

    auto* icon = new QLabel(this);
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(side, side));
    icon->setAlignment(Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(message_);
    texts->addWidget(detail_);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addLayout(texts, 1);
    auto* buttons = new QDialogButtonBox(this);
    // The roles only place the buttons; their clicks reach install() and reject() through the
    // connections below, not through the box's signals.
    buttons->addButton(later_, QDialogButtonBox::RejectRole);
    buttons->addButton(download_, QDialogButtonBox::AcceptRole);
    download_->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    // The dialog is fixed to its layout's size, so it resizes itself when the texts change.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(download_, &QPushButton::clicked, this, [this] { install(); });
    connect(later_, &QPushButton::clicked, this, [this] { reject(); });
}

void NewVersionSheet::present(const std::string& message, const std::string& url) {
    url_ = url;
    message_->setText(qt(message));
    detail_->setText(url.empty()
                         ? tr("The server did not say where the new version is. Ask the server's administrator for it.")
                         : tr("The new version can be downloaded from %1").arg(qt(url)));
    // Without an address Download is disabled and Later becomes the default button, so Enter
    // dismisses the sheet.
    download_->setEnabled(!url.empty());
    (url.empty() ? later_ : download_)->setDefault(true);
    if (QWidget* window = parentWidget()) {
        // Sized first so width() is final, then centred horizontally on the parent at its top
        // edge: a parent at x 100 that is 800 wide, with a 420-wide sheet, puts the sheet at x
        // 290.
        adjustSize();
        const QRect area = window->geometry();
        setGeometry(area.x() + (area.width() - width()) / 2, area.y(), width(), height());
    }
    // open() shows the sheet window-modal and returns at once; the outcome comes through the
    // button handlers.
    open();
}

void NewVersionSheet::install() {
    if (url_.empty()) return;
    accept();
    core::logf("%s url: %s", ORV_FUNC, url_.c_str());
    if (installer_) {
        installer_(url_);
        return;
    }
    // No installer in this program: the download page in the web browser.
    QDesktopServices::openUrl(QUrl(qt(url_)));
}

}  // namespace orvanta::ui
