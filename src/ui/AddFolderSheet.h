#pragma once

#include <vector>

#include <QDialog>

#include "core/Observable.h"

class QDialogButtonBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace orvanta::control {
class CoursesController;
}

namespace orvanta::ui {

// The add-folder sheet over the main window: the name of the new folder, "Add Folder" and
// "Cancel". It opens and closes as the folder list asks. While the server adds the folder the sheet
// stays up with its controls off and a busy bar; the window keeps answering meanwhile. A refusal is
// shown by the folder list as an alert of its own once the sheet has closed.
class AddFolderSheet : public QDialog {
public:
    AddFolderSheet(control::CoursesController& courses, core::RunLoop& loop, QWidget* parent);

    QLineEdit* nameField() const { return name_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* cancelButton() const { return cancel_; }
    bool isAdding() const { return adding_; }

    void reject() override;

private:
    void setAdding(bool adding);
    void showSheet(bool showing);

    control::CoursesController& courses_;
    QLineEdit* name_;
    QProgressBar* busy_;
    QPushButton* add_;
    QPushButton* cancel_;
    bool adding_ = false;
    std::vector<core::Subscription> subscriptions_;
};

}  // namespace orvanta::ui
