#pragma once

#include <memory>
#include <vector>

#include <QWidget>

#include "core/Observable.h"

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace orvanta::control {
class ApplicationCore;
class RecordingsController;
}

namespace orvanta::model {
class Recording;
}

namespace orvanta::ui {

// The list of stored recordings, newest first, with the action button for the selected one. The
// rows follow the list controller: its arranged recordings and each recording's status.
class RecordingsView : public QWidget {
    Q_OBJECT
public:
    enum Column { StartTime, Session, Folder, Length, Status, ColumnCount };

    explicit RecordingsView(control::ApplicationCore& core, QWidget* parent = nullptr);

    QTreeWidget* list() const { return list_; }
    QPushButton* actionButton() const { return action_; }

Q_SIGNALS:
    void newRecordingRequested();

private:
    void rebuild();
    void fillRow(QTreeWidgetItem& item, model::Recording& recording);
    void showSelection();

    control::RecordingsController& recordings_;
    core::RunLoop& loop_;
    QTreeWidget* list_;
    QPushButton* action_;
    QPushButton* menu_;
    std::vector<std::shared_ptr<model::Recording>> rows_;
    std::vector<core::Subscription> rowSubscriptions_;
    std::vector<core::Subscription> subscriptions_;
};

}  // namespace orvanta::ui
