#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QUrl>
#include <QWidget>

#include "core/Observable.h"

class QAction;
class QLabel;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace orvanta::control {
class ApplicationCore;
class RecordingsController;
}  // namespace orvanta::control

namespace orvanta::model {
class Recording;
}

namespace orvanta::ui {

class DSClickableURLTextField;
class FolderSessionChooser;
class MoviePreview;
class SlidingPanel;

// The stored recordings, newest first, and the selected one: its details and web links, a preview
// of its camera or screen movie, the action button with its menu, and the folder chooser that slides
// in when a recording is to be uploaded. Everything follows the recordings list controller: its
// arranged recordings, its selection, and each listed recording's status and upload progress.
class RecordingsView : public QWidget {
    Q_OBJECT
public:
    enum Column { StartTime, Session, Folder, Length, Status, Content, ColumnCount };
    // Opens a URL: a web link, a folder, a movie file (by default the desktop's handler).
    using UrlOpener = std::function<void(const QUrl&)>;
    // The share of the upload done (0…1) in the status column, while a recording uploads.
    static constexpr int kProgressRole = Qt::UserRole + 1;

    explicit RecordingsView(control::ApplicationCore& core, QWidget* parent = nullptr);
    ~RecordingsView() override;

    void setUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }

    QTreeWidget* list() const { return list_; }
    QPushButton* actionButton() const { return action_; }
    QToolButton* actionMenuButton() const { return menu_; }
    MoviePreview* preview() const { return preview_; }
    DSClickableURLTextField* linkField() const { return links_; }
    SlidingPanel* detailsPanel() const { return panel_; }
    QWidget* uploadChooser() const { return chooserPage_; }
    // The list's context menu item that offers an uploaded recording for upload into another folder.
    QAction* reUploadAction() const { return reUpload_; }

Q_SIGNALS:
    void newRecordingRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makePreviewPane();
    QWidget* makeDetailsPage();
    QWidget* makeChooserPage(control::ApplicationCore& core);
    void rebuild();
    void fillRow(QTreeWidgetItem& item, model::Recording& recording);
    void selectionChanged();
    void showSelection();
    void showDetails();
    void showStreamChooser();
    int chosenSegment() const;
    void loadPreview();
    void openFullScreenPreview();
    void popUpMenu(const std::vector<std::string>& titles);
    void open(const QUrl& url);
    void updateReUpload();

    control::ApplicationCore& core_;
    control::RecordingsController& recordings_;
    core::RunLoop& loop_;
    UrlOpener opener_;

    QTreeWidget* list_;
    QToolButton* cameraSegment_;
    QToolButton* screenSegment_;
    QToolButton* fullScreen_;
    MoviePreview* preview_;
    SlidingPanel* panel_;
    QWidget* detailsPage_;
    QLabel* title_;
    QLabel* folder_;
    QLabel* started_;
    QLabel* length_;
    QLabel* status_;
    QLabel* content_;
    DSClickableURLTextField* links_;
    QPushButton* action_;
    QToolButton* menu_;
    QWidget* chooserPage_;
    FolderSessionChooser* chooser_;
    QPushButton* upload_;
    QPushButton* cancel_;
    QAction* reUpload_;

    std::vector<std::shared_ptr<model::Recording>> rows_;
    std::vector<core::Subscription> rowSubscriptions_;
    std::shared_ptr<model::Recording> shown_;  // the recording whose details are shown
    std::vector<core::Subscription> shownSubscriptions_;
    std::vector<core::Subscription> subscriptions_;
};

}  // namespace orvanta::ui
