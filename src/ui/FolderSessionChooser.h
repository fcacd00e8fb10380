#pragma once

#include <functional>
#include <vector>

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "control/ChooserMenu.h"
#include "core/Observable.h"

class QLineEdit;
class QPushButton;
class QToolButton;

namespace orvanta::control {
class SessionChooserController;
}

namespace orvanta::ui {

class PopUpButton;

// The folder pop-up and the session name field of a folder-and-session chooser. The pop-up shows
// the chooser's folder menu, rebuilt just before it opens; the field edits the session name, and
// the button beside it pops up the chosen folder's existing sessions under it. A "New Folder…"
// button appears when the owner gives it an action.
class FolderSessionChooser : public QWidget {
public:
    FolderSessionChooser(control::SessionChooserController& chooser, core::RunLoop& loop, QWidget* parent = nullptr);

    PopUpButton* folderPopUp() const { return folders_; }
    QLineEdit* sessionField() const { return session_; }
    QToolButton* sessionsButton() const { return sessionsButton_; }
    QPushButton* addFolderButton() const { return addFolder_; }
    // The sessions menu while it is open (null otherwise).
    QMenu* sessionsMenu() const { return sessionsMenu_; }

    // Shows the "New Folder…" button, which calls action.
    void setAddFolderAction(std::function<void()> action);

    // Pops up the sessions menu under the session field, as the button does.
    void showSessionsMenu();

private:
    void showMenu(const control::ChooserMenu& menu);

    control::SessionChooserController& chooser_;
    PopUpButton* folders_;
    QPushButton* addFolder_;
    QLineEdit* session_;
    QToolButton* sessionsButton_;
    QPointer<QMenu> sessionsMenu_;
    std::function<void()> addFolderAction_;
    control::ChooserMenu shown_;
    bool menuShown_ = false;
    std::vector<core::Subscription> subscriptions_;
};

}  // namespace orvanta::ui
