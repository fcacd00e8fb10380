/*
 * Builds the modal new-folder sheet and ties it to the CoursesController. The name field mirrors
 * its text into newCourseName, "Add Folder" starts addCourse, and cancelling calls
 * cancelAddCourse. The sheet opens and hides only as the controller's addSessionGroupSheetShowing
 * property changes, observed on the given loop. adding_ is set when Add is pressed and cleared
 * when the sheet is shown or hidden; while it is set, the controls are locked and the busy bar
 * shows.
 */
#include "ui/AddFolderSheet.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "control/CoursesController.h"
#include "ui/Bindings.h"

namespace orvanta::ui {

AddFolderSheet::AddFolderSheet(control::CoursesController& courses, core::RunLoop& loop, QWidget* parent)
    : QDialog(parent),
      courses_(courses),
      name_(new QLineEdit(this)),
      busy_(new QProgressBar(this)),
      add_(new QPushButton(tr("Add Folder"), this)),
      cancel_(new QPushButton(tr("Cancel"), this)) {
    setObjectName("addFolderSheet");
    setWindowTitle(tr("New Folder"));
    setWindowModality(Qt::WindowModal);
    name_->setObjectName("newCourseName");
    add_->setObjectName("addFolderSheetAdd");
    cancel_->setObjectName("addFolderSheetCancel");
    // A 0..0 range turns the progress bar into an endless busy indicator.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setMaximumHeight(8);
    QSizePolicy keepSpace = busy_->sizePolicy();
    // Because it keeps its space while hidden, the sheet does not change height when the busy bar
    // appears or goes.
    keepSpace.setRetainSizeWhenHidden(true);
    busy_->setSizePolicy(keepSpace);
    busy_->hide();
    name_->setMinimumWidth(280);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(cancel_, QDialogButtonBox::RejectRole);
    buttons->addButton(add_, QDialogButtonBox::AcceptRole);
    add_->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Name of the new folder:"), this));
    layout->addWidget(name_);
    layout->addWidget(busy_);
    layout->addWidget(buttons);

    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        courses_.newCourseName().set(text.toStdString());
        add_->setEnabled(!adding_ && !text.trimmed().isEmpty());
    });
    connect(add_, &QPushButton::clicked, this, [this] {
        // The checks are repeated and the name is set again from the field, because textEdited is
        // not sent when the text is changed from code.
        if (adding_ || name_->text().trimmed().isEmpty()) return;
        courses_.newCourseName().set(name_->text().toStdString());
        setAdding(true);
        courses_.addCourse();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    subscriptions_.push_back(bindProperty(courses_.addSessionGroupSheetShowing(), loop,
                                          [this](bool showing) { showSheet(showing); }));
}

void AddFolderSheet::reject() {
    // Escape and "Cancel" do nothing while the server is adding the folder: its answer closes the sheet.
    if (adding_) return;
    courses_.cancelAddCourse();
}

void AddFolderSheet::setAdding(bool adding) {
    adding_ = adding;
    name_->setEnabled(!adding);
    cancel_->setEnabled(!adding);
    add_->setEnabled(!adding && !name_->text().trimmed().isEmpty());
    busy_->setVisible(adding);
}

void AddFolderSheet::showSheet(bool showing) {
    if (!showing) {
        setAdding(false);
        hide();
        return;
    }
    // A repeated true while the sheet is open keeps the typed name instead of clearing it.
    if (isVisible()) return;
    name_->clear();
    // Both the field and the controller's name are reset, since clear() does not emit textEdited.
    courses_.newCourseName().set("");
    setAdding(false);
    open();
    name_->setFocus();
}

}  // namespace orvanta::ui
