#include "ui/FolderSessionChooser.h"

#include <QFont>
#include <QFormLayout>
#include <QLineEdit>
#include <QPalette>
#include <QSignalBlocker>
#include <QStandardItemModel>

#include "control/SessionChooserController.h"
#include "ui/Bindings.h"
#include "ui/PopUpButton.h"

namespace orvanta::ui {

FolderSessionChooser::FolderSessionChooser(control::SessionChooserController& chooser, core::RunLoop& loop,
                                           QWidget* parent)
    : QWidget(parent), chooser_(chooser), folders_(new PopUpButton(this)), session_(new QLineEdit(this)) {
    folders_->setObjectName("folderPopUp");
    session_->setObjectName("sessionField");
    folders_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    folders_->setMinimumContentsLength(24);
    auto* layout = new QFormLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addRow(tr("Folder:"), folders_);
    layout->addRow(tr("Session:"), session_);

    // The menu is read again right before it opens, not when the change arrives on the loop.
    folders_->setWillPopUp([this] {
        chooser_.folderPopupWillPopUp();
        showMenu(chooser_.foldersPopup().get());
    });
    connect(folders_, &QComboBox::activated, this, [this](int index) { chooser_.chooseFolderItem(index); });
    subscriptions_.push_back(bindProperty(chooser_.foldersPopup(), loop,
                                          [this](const control::ChooserMenu& menu) { showMenu(menu); }));

    connect(session_, &QLineEdit::textEdited, this,
            [this](const QString& text) { chooser_.sessionName().set(text.toStdString()); });
    subscriptions_.push_back(bindProperty(chooser_.sessionName(), loop, [this](const std::string& name) {
        if (session_->text().toStdString() != name) session_->setText(qt(name));
    }));
    subscriptions_.push_back(bindProperty(chooser_.sessionFieldSelectable(), loop,
                                          [this](bool selectable) { session_->setReadOnly(!selectable); }));
    subscriptions_.push_back(chooser_.selectSessionFieldText.connect(
        [this] {
            session_->setFocus();
            session_->selectAll();
        },
        loop));
}

void FolderSessionChooser::showMenu(const control::ChooserMenu& menu) {
    if (menuShown_ && menu == shown_) return;
    shown_ = menu;
    menuShown_ = true;
    QSignalBlocker quiet(folders_);
    folders_->clear();
    auto* model = qobject_cast<QStandardItemModel*>(folders_->model());
    for (const auto& item : menu.items) {
        if (item.separator) {
            folders_->insertSeparator(folders_->count());
            continue;
        }
        folders_->addItem(qt(item.title));
        if (!model) continue;
        QStandardItem* entry = model->item(folders_->count() - 1);
        if (!item.enabled) entry->setFlags(entry->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        if (item.grayTitle) entry->setForeground(folders_->palette().brush(QPalette::Disabled, QPalette::Text));
    }
    folders_->setCurrentIndex(menu.selectedIndex);
}

}  // namespace orvanta::ui
