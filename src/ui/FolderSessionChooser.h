#pragma once

#include <vector>

#include <QWidget>

#include "control/ChooserMenu.h"
#include "core/Observable.h"

class QLineEdit;

namespace orvanta::control {
class SessionChooserController;
}

namespace orvanta::ui {

class PopUpButton;

// The folder pop-up and the session name field of a folder-and-session chooser. The pop-up shows
// the chooser's folder menu, rebuilt just before it opens; the field edits the session name.
class FolderSessionChooser : public QWidget {
public:
    FolderSessionChooser(control::SessionChooserController& chooser, core::RunLoop& loop, QWidget* parent = nullptr);

    PopUpButton* folderPopUp() const { return folders_; }
    QLineEdit* sessionField() const { return session_; }

private:
    void showMenu(const control::ChooserMenu& menu);

    control::SessionChooserController& chooser_;
    PopUpButton* folders_;
    QLineEdit* session_;
    control::ChooserMenu shown_;
    bool menuShown_ = false;
    std::vector<core::Subscription> subscriptions_;
};

}  // namespace orvanta::ui
