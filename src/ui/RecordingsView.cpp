#include "ui/RecordingsView.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "control/ApplicationCore.h"
#include "control/RecordingsController.h"
#include "model/Recording.h"
#include "model/Value.h"
#include "ui/Bindings.h"

namespace orvanta::ui {

namespace {
QString startTimeText(const model::Recording& recording) {
    auto start = recording.dateValue("StartTime");
    if (!start) return {};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(start->time_since_epoch()).count();
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat);
}
}  // namespace

RecordingsView::RecordingsView(control::ApplicationCore& core, QWidget* parent)
    : QWidget(parent),
      recordings_(core.recordings()),
      loop_(core.mainLoop()),
      list_(new QTreeWidget(this)),
      action_(new QPushButton(this)),
      menu_(new QPushButton(QStringLiteral("\u25BE"), this)) {
    list_->setObjectName("recordingsList");
    action_->setObjectName("actionButton");
    menu_->setObjectName("actionMenuButton");
    list_->setColumnCount(ColumnCount);
    list_->setHeaderLabels({tr("Start Time"), tr("Session"), tr("Folder"), tr("Length"), tr("Status")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->header()->setStretchLastSection(true);
    list_->setMinimumSize(780, 260);

    auto* newRecording = new QPushButton(tr("New Recording"), this);
    newRecording->setObjectName("newRecordingButton");
    connect(newRecording, &QPushButton::clicked, this, &RecordingsView::newRecordingRequested);
    menu_->setMaximumWidth(32);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(newRecording);
    buttons->addStretch(1);
    buttons->addWidget(action_);
    buttons->addWidget(menu_);
    buttons->setSpacing(2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);

    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        const int row = item ? list_->indexOfTopLevelItem(item) : -1;
        recordings_.setSelectedRecording(row >= 0 && row < static_cast<int>(rows_.size())
                                             ? rows_[static_cast<std::size_t>(row)]
                                             : nullptr);
    });
    connect(action_, &QPushButton::clicked, this, [this] { recordings_.actionButtonClick(0); });
    connect(menu_, &QPushButton::clicked, this, [this] { recordings_.actionButtonClick(1); });

    subscriptions_.push_back(recordings_.arrangedObjectsChanged.connect([this] { rebuild(); }, loop_));
    subscriptions_.push_back(recordings_.actionMenuRequested.connect(
        [this](const std::vector<std::string>& titles) {
            QMenu menu(this);
            for (const auto& title : titles)
                if (!title.empty()) menu.addAction(qt(title));
            if (QAction* chosen = menu.exec(menu_->mapToGlobal(QPoint(0, menu_->height()))))
                recordings_.chooseMenuItem(chosen->text().toStdString());
        },
        loop_));
    subscriptions_.push_back(
        bindProperty(recordings_.actionButton(), loop_, [this](const control::RecordingsController::ActionButton& b) {
            action_->setText(qt(b.label));
            action_->setEnabled(b.enabled && !b.label.empty());
            action_->setVisible(!b.label.empty());
            showSelection();
        }));
    rebuild();
}

void RecordingsView::rebuild() {
    rowSubscriptions_.clear();
    rows_ = recordings_.arrangedObjects();
    QSignalBlocker quiet(list_);
    list_->clear();
    for (const auto& recording : rows_) {
        auto* item = new QTreeWidgetItem(list_);
        fillRow(*item, *recording);
        std::weak_ptr<model::Recording> weak = recording;
        rowSubscriptions_.push_back(recording->observe(
            "DetailedStatus",
            [this, item, weak](const std::string&) {
                if (auto r = weak.lock()) fillRow(*item, *r);
            },
            loop_));
    }
    for (int column = 0; column < Status; ++column) list_->resizeColumnToContents(column);
    showSelection();
}

void RecordingsView::fillRow(QTreeWidgetItem& item, model::Recording& recording) {
    item.setText(StartTime, startTimeText(recording));
    item.setText(Session, qt(recording.SessionName().value_or("")));
    item.setText(Folder, qt(recording.folderDescription().text));
    item.setText(Length, qt(recording.RecordingLengthDisplay()));
    item.setText(Status, qt(recording.DetailedStatus()));
}

void RecordingsView::showSelection() {
    const auto selected = recordings_.selectedRecording();
    QSignalBlocker quiet(list_);
    for (std::size_t row = 0; row < rows_.size(); ++row)
        if (rows_[row] == selected) {
            list_->setCurrentItem(list_->topLevelItem(static_cast<int>(row)));
            return;
        }
    list_->clearSelection();
}

}  // namespace orvanta::ui
