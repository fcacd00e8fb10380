/*
 * Shows the session chooser controller's folder menu and session name as a folder pop-up, a
 * session name field and a button listing existing sessions. Changes flow both ways: the user's
 * picks and edits go to the controller, and the controller's properties and signals, delivered on
 * the loop through subscriptions, update the widgets. The folder pop-up is rebuilt from a
 * ChooserMenu both when that property changes and right before it opens. showMenu skips the
 * rebuild when the menu equals the last one shown. The sessions menu is built afresh on each click
 * and deletes itself when it closes.
 */
#include "ui/FolderSessionChooser.h"

#include <QAction>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QToolButton>

#include "control/SessionChooserController.h"
#include "ui/Bindings.h"
#include "ui/PopUpButton.h"

namespace orvanta::ui {

FolderSessionChooser::FolderSessionChooser(control::SessionChooserController& chooser, core::RunLoop& loop,
                                           QWidget* parent)
    : QWidget(parent),
      chooser_(chooser),
      folders_(new PopUpButton(this)),
      addFolder_(new QPushButton(tr("New Folder\u2026"), this)),
      session_(new QLineEdit(this)),
      sessionsButton_(new QToolButton(this)) {
    folders_->setObjectName("folderPopUp");
    addFolder_->setObjectName("addFolderButton");
    session_->setObjectName("sessionField");
    sessionsButton_->setObjectName("sessionsButton");
    folders_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    folders_->setMinimumContentsLength(24);
    folders_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Hidden until setAddFolderAction gives it an action.
    addFolder_->hide();
    sessionsButton_->setArrowType(Qt::DownArrow);
    sessionsButton_->setToolTip(tr("Existing sessions of the folder"));
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(folders_, 1);
    folderRow->addWidget(addFolder_);
    auto* sessionRow = new QHBoxLayout;
    sessionRow->addWidget(session_, 1);
    sessionRow->addWidget(sessionsButton_);
    auto* layout = new QFormLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addRow(tr("Folder:"), folderRow);
    layout->addRow(tr("Session:"), sessionRow);

    // The menu is read again right before it opens, not when the change arrives on the loop.
    folders_->setWillPopUp([this] {
        // Called before foldersPopup is read, so whatever it changes is in the menu that opens.
        chooser_.folderPopupWillPopUp();
        showMenu(chooser_.foldersPopup().get());
    });
    // Combo box rows match menu.items one to one, because separators take rows too, so the index
    // is passed on unchanged.
    connect(folders_, &QComboBox::activated, this, [this](int index) { chooser_.chooseFolderItem(index); });
    subscriptions_.push_back(bindProperty(chooser_.foldersPopup(), loop,
                                          [this](const control::ChooserMenu& menu) { showMenu(menu); }));

    // textEdited fires only for the user's typing, not for setText, so writing the name back does
    // not echo it to the controller again.
    connect(session_, &QLineEdit::textEdited, this,
            [this](const QString& text) { chooser_.sessionName().set(text.toStdString()); });
    subscriptions_.push_back(bindProperty(chooser_.sessionName(), loop, [this](const std::string& name) {
        // Comparing first keeps the cursor and selection when the name coming back is the one just
        // typed.
        if (session_->text().toStdString() != name) session_->setText(qt(name));
    }));
    subscriptions_.push_back(bindProperty(chooser_.sessionFieldSelectable(), loop,
                                          [this](bool selectable) { session_->setReadOnly(!selectable); }));
    subscriptions_.push_back(bindProperty(chooser_.existingSessionsAvailableForSessionGroup(), loop,
                                          [this](bool available) { sessionsButton_->setEnabled(available); }));
    connect(sessionsButton_, &QToolButton::clicked, this, [this] { showSessionsMenu(); });
    connect(addFolder_, &QPushButton::clicked, this, [this] {
        if (addFolderAction_) addFolderAction_();
    });
    subscriptions_.push_back(chooser_.endEditing.connect(
        [this] {
            // Moving focus to the top window takes it off the session field.
            if (QWidget* top = window()) top->setFocus();
        },
        loop));
    subscriptions_.push_back(chooser_.selectSessionFieldText.connect(
        [this] {
            session_->setFocus();
            session_->selectAll();
        },
        loop));
}

void FolderSessionChooser::setAddFolderAction(std::function<void()> action) {
    addFolderAction_ = std::move(action);
    addFolder_->setVisible(static_cast<bool>(addFolderAction_));
}

void FolderSessionChooser::showSessionsMenu() {
    // A menu still held from an earlier click is scheduled for deletion before the new one is
    // made.
    if (sessionsMenu_) sessionsMenu_->deleteLater();
    auto* menu = new QMenu(this);
    menu->setObjectName("sessionsMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    sessionsMenu_ = menu;
    const control::ChooserMenu items = chooser_.showSessionsMenu();
    // The first item is the pull-down's own title, not shown in a pop-up menu.
    for (std::size_t i = 1; i < items.items.size(); ++i) {
        const auto& item = items.items[i];
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(qt(item.title));
        action->setEnabled(item.enabled);
        // Items other than sessions are bold headers, and their actions have no connection.
        if (item.action != control::ChooserAction::SelectSession) {
            // A header over a group of sessions.
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
            continue;
        }
        connect(action, &QAction::triggered, this,
                [this, session = item.session] { chooser_.selectSession(session); });
    }
    // Opens under the session field's bottom left corner.
    menu->popup(session_->mapToGlobal(QPoint(0, session_->height())));
}

void FolderSessionChooser::showMenu(const control::ChooserMenu& menu) {
    // Because menuShown_ starts false, the first call always builds, even for a menu equal to the
    // default shown_.
    if (menuShown_ && menu == shown_) return;
    shown_ = menu;
    menuShown_ = true;
    // Signals stay blocked while the rows are cleared, refilled and selected.
    QSignalBlocker quiet(folders_);
    folders_->clear();
    auto* model = qobject_cast<QStandardItemModel*>(folders_->model());
    for (const auto& item : menu.items) {
        if (item.separator) {
            folders_->insertSeparator(folders_->count());
            continue;
        }
        folders_->addItem(qt(item.title));
        // Styling is applied only when the model is a QStandardItemModel, which QComboBox uses by
        // default.
        if (!model) continue;
        // The row just added is the last one, count minus one.
        QStandardItem* entry = model->item(folders_->count() - 1);
        // Removing the enabled and selectable flags keeps the item shown but impossible to pick.
        if (!item.enabled) entry->setFlags(entry->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        if (item.grayTitle) entry->setForeground(folders_->palette().brush(QPalette::Disabled, QPalette::Text));
    }
    // selectedIndex is a position in menu.items, which is also the combo box row because
    // separators take rows.
    folders_->setCurrentIndex(menu.selectedIndex);
}

}  // namespace orvanta::ui
