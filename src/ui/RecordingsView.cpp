/*
 * Lists the recordings, shows the selected one's details or an upload chooser in a sliding panel,
 * and previews its movie, all driven by the recordings controller. rebuild refills the tree
 * whenever the controller's arranged objects change, keeping rows_ parallel to the tree's
 * top-level items so that a row index maps back to a recording. selectionChanged follows the
 * controller's selection, resubscribes to the chosen recording and refreshes the details, the
 * stream chooser and the preview. Subscriptions live in three vectors with separate lifetimes: the
 * view's, the rows' (reset by rebuild) and the shown recording's (reset by selectionChanged).
 * Folders and links open through opener_, which starts out as the desktop services.
 */
#include "ui/RecordingsView.h"

#include <array>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDateTime>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "control/ApplicationCore.h"
#include "control/RecordingsController.h"
#include "model/Recording.h"
#include "model/Value.h"
#include "ui/Bindings.h"
#include "ui/DSClickableURLTextField.h"
#include "ui/FolderSessionChooser.h"
#include "ui/MoviePreview.h"
#include "ui/PopUpButton.h"
#include "ui/SlidingPanel.h"

namespace orvanta::ui {

namespace {

// With no StartTime date this returns an empty string. Otherwise the time point is converted to
// milliseconds since the epoch and formatted in the current locale, short in the list and long in
// the details.
QString startTimeText(const model::Recording& recording, QLocale::FormatType format) {
    auto start = recording.dateValue("StartTime");
    if (!start) return {};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(start->time_since_epoch()).count();
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), format);
}

// What of a listed recording its row and its details show; each change of these is shown.
constexpr std::array<const char*, 5> kShownKeys{"DetailedStatus", "folderDescription", "SessionName",
                                               "RecordingLengthDisplay", "StartTime"};

// The status column: the status text, over a progress bar while the recording uploads.
class StatusDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // A cell with no kProgressRole data is painted as an ordinary item. A cell that has it is
    // drawn as a progress bar that carries the status text.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QVariant progress = index.data(RecordingsView::kProgressRole);
        if (!progress.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The row's selection background first, then the bar inside the cell.
        QStyleOptionViewItem background = option;
        // The text is cleared after the style option is filled, so the status is drawn once (by
        // the bar) while the selection highlight of the row stays.
        initStyleOption(&background, index);
        background.text.clear();
        const QWidget* widget = option.widget;
        // The application style is the fallback when the option carries no widget.
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
        QStyleOptionProgressBar bar;
        bar.rect = option.rect.adjusted(2, 2, -2, -2);
        bar.minimum = 0;
        bar.maximum = 1000;
        // Progress is a fraction scaled to the bar's 0..1000 range and truncated; for example,
        // 0.3746 becomes 374, which is 37.4 percent. Nothing here clamps values outside 0..1.
        bar.progress = static_cast<int>(progress.toDouble() * 1000);
        bar.text = index.data(Qt::DisplayRole).toString();
        bar.textVisible = true;
        bar.textAlignment = Qt::AlignCenter;
        // The option's state is kept so a selected or disabled row shows in the bar too, and
        // State_Horizontal lays the bar out left to right.
        bar.state = option.state | QStyle::State_Horizontal;
        bar.palette = option.palette;
        bar.fontMetrics = option.fontMetrics;
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
    }
};

// Detail values are plain text, so recording fields are never read as markup. The text is
// selectable for copying and wraps within the form.
QLabel* valueLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// recordings_ and loop_ are references taken from the core, so the core must outlive the view.
// opener_ defaults to QDesktopServices and is the only way this view opens a URL.
RecordingsView::RecordingsView(control::ApplicationCore& core, QWidget* parent)
    : QWidget(parent),
      core_(core),
      recordings_(core.recordings()),
      loop_(core.mainLoop()),
      opener_([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      list_(new QTreeWidget(this)) {
    list_->setObjectName("recordingsList");
    list_->setColumnCount(ColumnCount);
    // The six labels must match the column enumerators in order, since items address columns by
    // those values.
    list_->setHeaderLabels({tr("Start Time"), tr("Session"), tr("Folder"), tr("Length"), tr("Status"), tr("Contents")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAlternatingRowColors(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list owns the delegate, and only the Status column draws progress bars.
    list_->setItemDelegateForColumn(Status, new StatusDelegate(list_));
    // The session name takes the room left; the other columns are as wide as what they show.
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(Session, QHeaderView::Stretch);
    list_->header()->setSectionsMovable(false);
    list_->setMinimumSize(780, 200);
    // The action appears in the list's right-click menu through ActionsContextMenu; updateReUpload
    // decides when it is enabled.
    reUpload_ = new QAction(tr("Upload to Another Folder\u2026"), list_);
    reUpload_->setObjectName("reUploadAction");
    connect(reUpload_, &QAction::triggered, this, [this] { recordings_.allowReUpload(); });
    list_->addAction(reUpload_);
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);

    auto* newRecording = new QPushButton(tr("New Recording"), this);
    newRecording->setObjectName("newRecordingButton");
    // The button only forwards to the view's newRecordingRequested signal; whatever acts on it
    // lies outside this view.
    connect(newRecording, &QPushButton::clicked, this, &RecordingsView::newRecordingRequested);

    panel_ = new SlidingPanel(this);
    panel_->setObjectName("detailsPanel");
    // Page order matters: details is page 0 and the upload chooser is page 1, matching
    // showPage(visible ? 1 : 0) below.
    panel_->addPage(makeDetailsPage());
    panel_->addPage(makeChooserPage(core));

    auto* lower = new QHBoxLayout;
    lower->setSpacing(12);
    // Equal stretch splits the lower area evenly between the preview and the panel.
    lower->addWidget(makePreviewPane(), 1);
    lower->addWidget(panel_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(newRecording);
    bottom->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(lower);
    layout->addLayout(bottom);

    // The tree's current item maps back through rows_ by index; no item or an index beyond rows_
    // selects nothing. rebuild and showSelection block the list's signals, so only user changes
    // reach this handler.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        const int row = item ? list_->indexOfTopLevelItem(item) : -1;
        recordings_.setSelectedRecording(row >= 0 && row < static_cast<int>(rows_.size())
                                             ? rows_[static_cast<std::size_t>(row)]
                                             : nullptr);
    });

    // The folder opener captures this, which is why the destructor clears it.
    recordings_.setOpenFolder([this](const std::string& folder) { open(QUrl::fromLocalFile(qt(folder))); });
    subscriptions_.push_back(recordings_.arrangedObjectsChanged.connect([this] { rebuild(); }, loop_));
    subscriptions_.push_back(recordings_.selectionChanged.connect([this] { selectionChanged(); }, loop_));
    subscriptions_.push_back(recordings_.actionMenuRequested.connect(
        [this](const std::vector<std::string>& titles) { popUpMenu(titles); }, loop_));
    subscriptions_.push_back(
        bindProperty(recordings_.actionButton(), loop_, [this](const control::RecordingsController::ActionButton& b) {
            action_->setText(qt(b.label));
            action_->setEnabled(b.enabled && !b.label.empty());
            action_->setVisible(!b.label.empty());
        }));
    // The login value itself is ignored; any change just re-evaluates the re-upload action.
    subscriptions_.push_back(bindProperty(core.app().loggedIn(), loop_, [this](bool) { updateReUpload(); }));
    subscriptions_.push_back(bindProperty(recordings_.streamChooser(), loop_,
                                          [this](const control::RecordingsController::StreamChooser&) {
                                              // A new chooser state can change the checked
                                              // segment, so the preview is reloaded from it.
                                              showStreamChooser();
                                              loadPreview();
                                          }));
    subscriptions_.push_back(bindProperty(recordings_.sessionChooserIsVisible(), loop_,
                                          [this](bool visible) { panel_->showPage(visible ? 1 : 0); }));
    subscriptions_.push_back(
        bindProperty(recordings_.uploadEnabled(), loop_, [this](bool enabled) { upload_->setEnabled(enabled); }));
    // The initial fill and selection run here because the bindings above react only to later
    // changes.
    rebuild();
    selectionChanged();
}

// Clearing the callback stops the controller from calling into a destroyed view.
RecordingsView::~RecordingsView() { recordings_.setOpenFolder({}); }

QWidget* RecordingsView::makePreviewPane() {
    auto* pane = new QWidget(this);
    cameraSegment_ = new QToolButton(pane);
    screenSegment_ = new QToolButton(pane);
    fullScreen_ = new QToolButton(pane);
    preview_ = new MoviePreview(pane);
    cameraSegment_->setObjectName("cameraSegment");
    screenSegment_->setObjectName("screenSegment");
    fullScreen_->setObjectName("fullScreenButton");
    preview_->setObjectName("moviePreview");
    screenSegment_->setText(tr("Screen"));
    // The camera segment gets its label only later, from showStreamChooser.
    auto* segments = new QButtonGroup(pane);
    for (auto* segment : {cameraSegment_, screenSegment_}) {
        segment->setCheckable(true);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        segment->setMinimumWidth(90);
        segments->addButton(segment);
    }
    segments->setExclusive(true);
    // buttonClicked comes only from the user, so the checks that showStreamChooser sets never
    // trigger this handler; the handler reloads the preview from the checked segment without
    // telling the controller.
    connect(segments, &QButtonGroup::buttonClicked, this, [this] { loadPreview(); });
    fullScreen_->setText(tr("Full Screen"));
    fullScreen_->setToolTip(tr("Play in the desktop's movie player"));
    fullScreen_->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
    fullScreen_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    fullScreen_->setAutoRaise(true);
    connect(fullScreen_, &QToolButton::clicked, this, [this] { openFullScreenPreview(); });

    auto* chooser = new QHBoxLayout;
    chooser->setSpacing(0);
    chooser->addWidget(cameraSegment_);
    chooser->addWidget(screenSegment_);
    chooser->addStretch(1);
    chooser->addWidget(fullScreen_);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(chooser);
    layout->addWidget(preview_, 1);
    return pane;
}

QWidget* RecordingsView::makeDetailsPage() {
    detailsPage_ = new QWidget(this);
    detailsPage_->setObjectName("recordingDetails");
    title_ = new QLabel(detailsPage_);
    title_->setObjectName("detailsTitle");
    QFont bold = title_->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title_->setFont(bold);
    title_->setWordWrap(true);
    title_->setTextFormat(Qt::PlainText);
    folder_ = valueLabel(detailsPage_);
    // The folder label alone takes rich text because styledTextHtml renders the description's
    // colour as HTML.
    folder_->setTextFormat(Qt::RichText);
    started_ = valueLabel(detailsPage_);
    length_ = valueLabel(detailsPage_);
    status_ = valueLabel(detailsPage_);
    status_->setObjectName("detailsStatus");
    content_ = valueLabel(detailsPage_);
    links_ = new DSClickableURLTextField(detailsPage_);
    links_->setObjectName("linkField");
    links_->setCanCopyURLs(true);
    // Links in the field open through open(), so they also go through opener_.
    links_->setTextFieldOpenURL([this](const QUrl& url) {
        open(url);
        return true;
    });
    action_ = new QPushButton(detailsPage_);
    action_->setObjectName("actionButton");
    action_->setMinimumWidth(180);
    menu_ = new QToolButton(detailsPage_);
    menu_->setObjectName("actionMenuButton");
    menu_->setArrowType(Qt::DownArrow);
    menu_->setToolTip(tr("More actions"));
    // Matching heights keep the arrow button flush against the action button.
    menu_->setFixedHeight(action_->sizeHint().height());
    // The controller receives index 0 for the main button and index 1 for the arrow beside it.
    connect(action_, &QPushButton::clicked, this, [this] { recordings_.actionButtonClick(0); });
    connect(menu_, &QToolButton::clicked, this, [this] { recordings_.actionButtonClick(1); });

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight);
    form->addRow(tr("Folder:"), folder_);
    form->addRow(tr("Recorded:"), started_);
    form->addRow(tr("Length:"), length_);
    form->addRow(tr("Status:"), status_);
    form->addRow(tr("Contents:"), content_);
    form->addRow(tr("Online:"), links_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    buttons->addStretch(1);
    buttons->addWidget(action_);
    buttons->addWidget(menu_);
    auto* layout = new QVBoxLayout(detailsPage_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title_);
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addLayout(buttons);
    return detailsPage_;
}

QWidget* RecordingsView::makeChooserPage(control::ApplicationCore& core) {
    chooserPage_ = new QWidget(this);
    chooserPage_->setObjectName("uploadChooser");
    auto* heading = new QLabel(tr("Choose the folder and session to upload this recording to."), chooserPage_);
    heading->setWordWrap(true);
    // This chooser is bound to the upload chooser state, separate from the one the recording view
    // uses.
    chooser_ = new FolderSessionChooser(core.uploadChooser(), loop_, chooserPage_);
    // Named apart from the recording view's chooser in the same window.
    chooser_->folderPopUp()->setObjectName("uploadFolderPopUp");
    chooser_->sessionField()->setObjectName("uploadSessionField");
    upload_ = new QPushButton(tr("Upload"), chooserPage_);
    cancel_ = new QPushButton(tr("Cancel"), chooserPage_);
    upload_->setObjectName("uploadButton");
    cancel_->setObjectName("cancelUploadButton");
    upload_->setDefault(true);
    // The auxiliary indices are 0 for Upload and 1 for Cancel.
    connect(upload_, &QPushButton::clicked, this, [this] { recordings_.auxActionButtonClick(0); });
    connect(cancel_, &QPushButton::clicked, this, [this] { recordings_.auxActionButtonClick(1); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(upload_);
    auto* layout = new QVBoxLayout(chooserPage_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(heading);
    layout->addWidget(chooser_);
    layout->addStretch(1);
    layout->addLayout(buttons);
    return chooserPage_;
}

// ---- the list

void RecordingsView::rebuild() {
    // Row subscriptions are dropped before list_->clear deletes the items, so no refill can write
    // to a deleted item.
    rowSubscriptions_.clear();
    rows_ = recordings_.arrangedObjects();
    // With signals blocked, clearing and refilling emit no currentItemChanged, which would
    // otherwise reset the controller's selection to nothing.
    QSignalBlocker quiet(list_);
    // The scroll offset is saved before clearing and restored after the refill, so an update does
    // not jump the list.
    const int scrolled = list_->verticalScrollBar()->value();
    list_->clear();
    for (const auto& recording : rows_) {
        auto* item = new QTreeWidgetItem(list_);
        fillRow(*item, *recording);
        // The refill lambda holds the recording weakly, so a row never keeps it alive. The raw
        // item pointer stays valid until the next rebuild, and that rebuild first clears these
        // subscriptions.
        std::weak_ptr<model::Recording> weak = recording;
        auto refill = [this, item, weak](const std::string&) {
            if (auto r = weak.lock()) fillRow(*item, *r);
        };
        for (const auto& key : kShownKeys) rowSubscriptions_.push_back(recording->observe(key, refill, loop_));
        // Upload progress is watched only for rows, since the details show no bar.
        rowSubscriptions_.push_back(recording->observe("uploadProgress", refill, loop_));
    }
    // Wide enough for what they hold, and never narrower than a usual name or status.
    for (auto [column, least] : {std::pair{StartTime, 0}, std::pair{Length, 0}, std::pair{Folder, 140},
                                 std::pair{Status, 180}, std::pair{Content, 0}}) {
        // Each column is first fitted to its contents and then raised to its minimum if needed.
        // For example, a Status column fitted at 120 becomes 180, and a Folder column fitted at
        // 200 stays 200.
        list_->resizeColumnToContents(column);
        list_->setColumnWidth(column, std::max(least, list_->columnWidth(column)));
    }
    list_->verticalScrollBar()->setValue(scrolled);
    // Like any list of documents, one is always selected when there is one: the newest at first.
    if (!recordings_.selectedRecording() && !rows_.empty())
        recordings_.setSelectedRecording(rows_.front());
    else
        showSelection();
}

void RecordingsView::fillRow(QTreeWidgetItem& item, model::Recording& recording) {
    // Missing optional values show as empty cells.
    item.setText(StartTime, startTimeText(recording, QLocale::ShortFormat));
    item.setText(Session, qt(recording.SessionName().value_or("")));
    const auto folder = recording.folderDescription();
    item.setText(Folder, qt(folder.text));
    // A gray folder description uses the palette's disabled text brush; every other colour uses
    // the normal text brush.
    item.setForeground(Folder, folder.color == model::StyledText::Color::Gray
                                   ? list_->palette().brush(QPalette::Disabled, QPalette::Text)
                                   : list_->palette().brush(QPalette::Text));
    item.setText(Length, qt(recording.Length().value_or("")));
    item.setTextAlignment(Length, Qt::AlignRight | Qt::AlignVCenter);
    item.setText(Status, qt(recording.DetailedStatus()));
    item.setToolTip(Status, qt(recording.FaultString().value_or("")));
    // The bar shows while the files are sent, once the manifest is in.
    const bool sending = recording.isUploading() && recording.IsFinalized();
    const QVariant progress = sending ? QVariant(static_cast<double>(recording.uploadProgress())) : QVariant();
    item.setData(Status, kProgressRole, progress);
    item.setText(Content, qt(recording.ContentDescription()));
}

void RecordingsView::showSelection() {
    const auto selected = recordings_.selectedRecording();
    QSignalBlocker quiet(list_);
    // Rows are matched by pointer identity. When the selection is not in the list, the list shows
    // no current item and no selection.
    for (std::size_t row = 0; row < rows_.size(); ++row)
        if (rows_[row] == selected) {
            QTreeWidgetItem* item = list_->topLevelItem(static_cast<int>(row));
            list_->setCurrentItem(item);
            list_->scrollToItem(item);
            return;
        }
    list_->setCurrentItem(nullptr);
    list_->clearSelection();
}

// ---- the selected recording

void RecordingsView::selectionChanged() {
    // The old recording's subscriptions are cleared before shown_ is replaced, so its callbacks
    // stop before the new ones start.
    showSelection();
    shownSubscriptions_.clear();
    shown_ = recordings_.selectedRecording();
    if (shown_) {
        std::weak_ptr<model::Recording> weak = shown_;
        for (const auto& key : kShownKeys)
            shownSubscriptions_.push_back(shown_->observe(key, [this](const std::string&) { showDetails(); }, loop_));
        for (const char* key : {"ViewerLink", "ShareLink"})
            shownSubscriptions_.push_back(shown_->observe(key, [this](const std::string&) { showDetails(); }, loop_));
        // A movie becomes available when joining has finished (or was never needed).
        shownSubscriptions_.push_back(shown_->observe(
            "State",
            [this, weak](const std::string&) {
                auto r = weak.lock();
                if (!r) return;
                // A ready recording always reloads its movie. An uploading one reloads only if no
                // movie is loaded yet, so a playing preview is not restarted by each move into the
                // uploading state.
                if (r->State() == model::kStateReady || (r->State() == model::kStateUploading && !preview_->hasMovie()))
                    loadPreview();
            },
            loop_));
    }
    // All three refreshes run even with nothing selected, so the panel, segments and preview clear
    // together.
    showDetails();
    showStreamChooser();
    loadPreview();
}

void RecordingsView::updateReUpload() {
    // An uploaded recording, while folders can be listed (logged in).
    reUpload_->setEnabled(shown_ && shown_->State() == model::kStateUploadComplete && core_.app().isLoggedIn());
}

void RecordingsView::showDetails() {
    updateReUpload();
    const auto& r = shown_;
    // With nothing shown the page is disabled. Its title tells an empty list apart from a list
    // with no selection.
    detailsPage_->setEnabled(r != nullptr);
    if (!r) {
        title_->setText(rows_.empty() ? tr("No recordings yet") : tr("No recording selected"));
        for (QLabel* label : {folder_, started_, length_, status_, content_}) label->clear();
        links_->setStringValue({});
        return;
    }
    const auto session = r->SessionName().value_or("");
    // A recording without a session name is titled "Untitled Recording".
    title_->setText(session.empty() ? tr("Untitled Recording") : qt(session));
    folder_->setText(styledTextHtml(r->folderDescription(), palette()));
    started_->setText(startTimeText(*r, QLocale::LongFormat));
    length_->setText(qt(r->Length().value_or("")));
    status_->setText(qt(r->DetailedStatus()));
    content_->setText(qt(r->ContentDescription()));
    std::vector<model::StyledText> links;
    // The viewer link comes before the share link and missing links are skipped; with neither
    // present, a gray "Not available" stands in.
    for (auto link : {r->ViewerLink(), r->ShareLink()})
        if (link) links.push_back(*link);
    if (links.empty()) {
        model::StyledText none;
        none.text = "Not available";
        none.color = model::StyledText::Color::Gray;
        links.push_back(none);
    }
    links_->setStyledTexts(links);
}

// ---- the preview

void RecordingsView::showStreamChooser() {
    const auto state = recordings_.streamChooser().get();
    // An empty camera label falls back to "Video".
    cameraSegment_->setText(qt(state.cameraLabel.empty() ? std::string("Video") : state.cameraLabel));
    cameraSegment_->setEnabled(state.cameraEnabled);
    screenSegment_->setEnabled(state.screenEnabled);
    fullScreen_->setEnabled(state.previewEnabled);
    // Nothing chosen is possible only with the group's exclusivity off.
    auto* group = cameraSegment_->group();
    // An exclusive group ignores unchecking its checked button, so exclusivity is switched off
    // while the checks are set. Any selectedSegment other than 0 or 1 then leaves both unchecked.
    group->setExclusive(false);
    cameraSegment_->setChecked(state.selectedSegment == 0);
    screenSegment_->setChecked(state.selectedSegment == 1);
    group->setExclusive(true);
}

int RecordingsView::chosenSegment() const {
    // The screen segment wins if both are checked, and -1 means neither is checked.
    if (screenSegment_->isChecked()) return 1;
    if (cameraSegment_->isChecked()) return 0;
    return -1;
}

void RecordingsView::loadPreview() {
    // Movies are read only while the list is on screen, never while recording.
    if (!isVisible()) {
        preview_->clear();
        return;
    }
    const int segment = chosenSegment();
    // With no segment checked the preview gets nullopt; otherwise the controller supplies the
    // segment's file, which may also be absent.
    preview_->setMovie(segment < 0 ? std::nullopt : recordings_.previewFileForSegment(segment));
}

void RecordingsView::openFullScreenPreview() {
    const int segment = chosenSegment();
    // Without a checked segment or a file there is nothing to open.
    if (segment < 0) return;
    auto file = recordings_.previewFileForSegment(segment);
    if (!file) return;
    // The inline preview is paused before the desktop player opens the same file.
    preview_->pause();
    open(QUrl::fromLocalFile(qt(*file)));
}

void RecordingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing reloads the movie that hideEvent dropped, pairing with the visibility check in
    // loadPreview.
    loadPreview();
}

void RecordingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    preview_->clear();
}

// ---- the action menu

void RecordingsView::popUpMenu(const std::vector<std::string>& titles) {
    QMenu menu(this);
    menu.setObjectName("actionMenu");
    for (const auto& title : titles)
        if (!title.empty()) menu.addAction(qt(title));
    if (menu.isEmpty()) return;
    // The menu opens below the arrow button when it is visible, otherwise at the view's
    // bottom-left corner.
    QWidget* anchor = menu_->isVisible() ? static_cast<QWidget*>(menu_) : this;
    // The chosen entry goes back to the controller as its title text, so entries are told apart by
    // their text alone.
    if (QAction* chosen = menu.exec(anchor->mapToGlobal(QPoint(0, anchor->height()))))
        recordings_.chooseMenuItem(chosen->text().toStdString());
}

void RecordingsView::open(const QUrl& url) {
    // An empty opener_ makes open do nothing.
    if (opener_) opener_(url);
}

}  // namespace orvanta::ui
