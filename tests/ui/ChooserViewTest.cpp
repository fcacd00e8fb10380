#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include "control/SessionChooserController.h"
#include "ui/AddFolderSheet.h"
#include "ui/DesktopHarness.h"
#include "ui/FolderSessionChooser.h"
#include "ui/PopUpButton.h"
#include "ui/RecordingView.h"
#include "ui/WidgetText.h"

namespace orvanta::ui::test {
namespace {

DesktopSetup withFolders(std::vector<std::string> serverArgs = {}) {
    DesktopSetup setup;
    setup.serverFolders = nlohmann::json::array(
        {serverFolder("Physics 101", {"Week 1", "Week 2"}), serverFolder("Chemistry")});
    setup.serverArgs = std::move(serverArgs);
    return setup;
}

// The folder pop-up's menu as it is when the user opens it.
std::string openedFolders(FolderSessionChooser& chooser) {
    chooser.folderPopUp()->showPopup();
    std::string menu = describe(*chooser.folderPopUp());
    chooser.folderPopUp()->hidePopup();
    return menu;
}

// Chooses a folder by clicking it in the opened pop-up.
void clickFolder(FolderSessionChooser& chooser, const QString& title) {
    PopUpButton* popUp = chooser.folderPopUp();
    popUp->showPopup();
    const int index = popUp->findText(title);
    ASSERT_GE(index, 0) << title.toStdString();
    QAbstractItemView* list = popUp->view();
    ASSERT_TRUE(waitFor([&] { return list->isVisible(); }));
    const QRect item = list->visualRect(list->model()->index(index, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    ASSERT_TRUE(waitFor([&] { return !list->isVisible(); }));
}

// Opens the sessions menu with its button; its items as describe() writes them.
QMenu* openSessions(FolderSessionChooser& chooser) {
    QTest::mouseClick(chooser.sessionsButton(), Qt::LeftButton);
    QMenu* menu = nullptr;
    waitFor([&] { return (menu = chooser.sessionsMenu()) != nullptr && menu->isVisible(); });
    return menu;
}

void clickItem(QMenu& menu, const char* title) {
    QAction* action = actionTitled(menu, QString::fromUtf8(title));
    ASSERT_TRUE(action) << title << " in " << describe(menu);
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
}

// Logged out, the view offers the note on logging in instead of the chooser; logged in, the folder
// pop-up lists the server's folders after the offline choice, and the sessions menu lists the chosen
// folder's sessions, never the chosen one, with the way back to the typed name.
TEST(ChooserViewTest, FoldersAndSessionsFromTheServer) {
    DesktopHarness h(withFolders());
    ASSERT_TRUE(h.openRecordingView());
    auto& window = h.window();
    auto* destination = window.findChild<QStackedWidget*>("chooserBox");
    auto* chooser = window.recordingView()->chooser();
    auto* manageLink = window.findChild<QLabel*>("manageOnlineRecordings");

    EXPECT_EQ(destination->currentWidget()->objectName().toStdString(), "loginPanel");
    EXPECT_TRUE(window.findChild<QLabel*>("loginPanelText")->isVisible());
    EXPECT_FALSE(chooser->isVisible());
    EXPECT_EQ(openedFolders(*chooser), ">(Login to Choose/Upload...)");
    EXPECT_TRUE(manageLink->text().contains("Manage Online Recordings"));
    EXPECT_FALSE(manageLink->text().contains("href"));
    EXPECT_TRUE(waitFor([&] { return h.core().recorder().canRecord().get(); })) << "recording offline needs no login";

    ASSERT_TRUE(h.logIn());
    ASSERT_TRUE(waitFor([&] { return chooser->isVisible(); }));
    EXPECT_TRUE(waitFor([&] { return manageLink->text().contains("href"); }));
    EXPECT_EQ(openedFolders(*chooser), ">~None (Record Offline) | - | Physics 101 | Chemistry");
    EXPECT_FALSE(chooser->sessionsButton()->isEnabled());

    clickFolder(*chooser, "Physics 101");
    if (HasFatalFailure()) return;
    auto& controller = h.core().recordingChooser();
    ASSERT_TRUE(controller.selectedSessionGroup().get());
    EXPECT_EQ(controller.selectedSessionGroup().get()->displayName(), "Physics 101");
    EXPECT_EQ(openedFolders(*chooser), "~None (Record Offline) | - | >Physics 101 | Chemistry");
    ASSERT_TRUE(waitFor([&] { return chooser->sessionsButton()->isEnabled(); }));

    QLineEdit* field = chooser->sessionField();
    field->clear();
    QTest::keyClicks(field, "Typed Lecture");

    struct Step {
        const char* menu;      // the sessions menu as it opens
        const char* pick;      // the item clicked
        const char* field;     // the session field afterwards
        bool existing;         // an existing session is chosen (the field is read-only)
    };
    const std::vector<Step> steps{
        {"(Available Sessions) | Week 1 | Week 2", "Week 1", "Week 1", true},
        {"Edit (New Session)... | - | (Available Sessions) | Week 2", "Week 2", "Week 2", true},
        {"Edit (New Session)... | - | (Available Sessions) | Week 1", "Edit (New Session)...", "Typed Lecture", false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.pick);
        QMenu* menu = openSessions(*chooser);
        ASSERT_TRUE(menu);
        EXPECT_EQ(describe(*menu), step.menu);
        clickItem(*menu, step.pick);
        ASSERT_TRUE(waitFor([&] { return field->text() == QString::fromUtf8(step.field); }))
            << field->text().toStdString();
        EXPECT_EQ(field->isReadOnly(), step.existing);
        EXPECT_EQ(controller.selectedSession().get() != nullptr, step.existing);
    }

    // A folder without sessions has no sessions menu; the offline choice leaves no folder chosen.
    clickFolder(*chooser, "Chemistry");
    EXPECT_TRUE(waitFor([&] { return !chooser->sessionsButton()->isEnabled(); }));
    clickFolder(*chooser, "None (Record Offline)");
    EXPECT_FALSE(controller.selectedSessionGroup().get());
}

// The add-folder sheet: a new name is added on the server and chosen; a name the server refuses
// closes the sheet with the reason; "Cancel" adds nothing. While the server works the sheet waits
// with its controls off and the window keeps answering.
TEST(ChooserViewTest, AddFolderSheet) {
    DesktopHarness h(withFolders({"--slow-ms", "400"}));
    ASSERT_TRUE(h.openRecordingView());
    ASSERT_TRUE(h.logIn());
    auto& window = h.window();
    auto* chooser = window.recordingView()->chooser();
    AddFolderSheet* sheet = window.addFolderSheet();
    ASSERT_TRUE(waitFor([&] { return chooser->addFolderButton()->isVisible(); }));

    struct Case {
        const char* name;
        bool cancel;
        const char* error;     // the alert's informative text; null: none
        const char* selected;  // the folder pop-up's choice afterwards
    };
    const std::vector<Case> cases{
        {"Biology", false, nullptr, "Biology"},
        {"Physics 101", false, "Error: Please choose a unique Name for the Folder you are trying to add", "Biology"},
        {"Never Added", true, nullptr, "Biology"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseClick(chooser->addFolderButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->parentWidget(), &window);
        EXPECT_TRUE(sheet->nameField()->text().isEmpty());
        EXPECT_FALSE(sheet->addButton()->isEnabled()) << "no name yet";
        QTest::keyClicks(sheet->nameField(), c.name);
        if (c.cancel) {
            QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        } else {
            int ticks = 0;
            QTimer ticker;
            QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
            ticker.start(20);
            QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
            EXPECT_TRUE(sheet->isAdding());
            EXPECT_FALSE(sheet->addButton()->isEnabled());
            EXPECT_FALSE(sheet->cancelButton()->isEnabled());
            ASSERT_TRUE(waitFor([&] { return !sheet->isAdding(); }));
            EXPECT_GT(ticks, 5) << "the window stopped answering while the server added the folder";
        }
        ASSERT_TRUE(waitFor([&] { return !sheet->isVisible(); }));
        if (c.error) {
            QMessageBox* box = nullptr;
            ASSERT_TRUE(waitFor([&] { return (box = visibleMessageBox()) != nullptr; }));
            EXPECT_EQ(box->text().toStdString(), "There was an error trying to create a new Folder");
            EXPECT_EQ(box->informativeText().toStdString(), c.error);
            EXPECT_EQ(box->windowModality(), Qt::WindowModal);
            QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return visibleMessageBox() == nullptr; }));
        }
        EXPECT_TRUE(waitFor([&] { return chooser->folderPopUp()->currentText() == QString::fromUtf8(c.selected); }))
            << chooser->folderPopUp()->currentText().toStdString();
        EXPECT_TRUE(h.core().courses().isUpdating()) << "refreshing is back on";
    }
    const auto& folders = h.core().courses().arrangedObjects();
    EXPECT_EQ(std::count_if(folders.begin(), folders.end(),
                            [](const auto& f) { return f->displayName() == "Never Added"; }),
              0);
}

}  // namespace
}  // namespace orvanta::ui::test
