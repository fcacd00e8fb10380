/*
 * Checks that QtUserInterface::showSheet shows an alert as a window-modal message box over the
 * main window and reports the chosen button's index through its completion, after showSheet has
 * returned. Each case opens a new sheet, answers it with a click or a key, and waits for it to
 * close before the next case starts.
 */
#include <gtest/gtest.h>

#include <optional>

#include <functional>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "ui/QtUserInterface.h"

namespace orvanta::ui {
namespace {

// Any visible top-level message box; null when none is shown.
QMessageBox* openBox() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    return nullptr;
}

// A sheet over the window shows the alert's texts and buttons in the alert's order, and its
// completion gets the index of the button chosen (Escape counts as the last one).
TEST(QtUserInterfaceTest, SheetReportsTheChosenButtonInTheAlertsOrder) {
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QtUserInterface ui;
    ui.setMainWindow(&window);
    const core::Alert alert{core::Alert::Style::Warning, "Are you sure you want to delete this recording?",
                            "It will be gone permanently.", {"Delete", "Cancel"}};

    struct Case {
        const char* what;
        std::function<void(QMessageBox&)> answer;
        int expected;
    };
    // Return picks the default button, Delete at index 0; Escape picks the last one, Cancel at
    // index 1.
    const std::vector<Case> cases{
        {"first button", [](QMessageBox& box) { QTest::mouseClick(box.buttons().at(0), Qt::LeftButton); }, 0},
        {"second button", [](QMessageBox& box) { QTest::mouseClick(box.buttons().at(1), Qt::LeftButton); }, 1},
        {"Return", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, 0},
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<int> chosen;
        ui.showSheet(alert, [&](int index) { chosen = index; });
        QMessageBox* box = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (box = openBox()) != nullptr; }));
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->text().toStdString(), alert.messageText);
        EXPECT_EQ(box->informativeText().toStdString(), alert.informativeText);
        ASSERT_EQ(box->buttons().size(), 2);
        EXPECT_EQ(box->defaultButton()->text().toStdString(), "Delete");
        // showSheet returns before the user answers, so the completion has not run yet.
        EXPECT_FALSE(chosen) << "a sheet does not wait for its answer";
        c.answer(*box);
        EXPECT_TRUE(QTest::qWaitFor([&] { return chosen.has_value(); }));
        EXPECT_EQ(chosen, c.expected);
        // Waits for the box to go, so the next case's openBox cannot find this one.
        EXPECT_TRUE(QTest::qWaitFor([&] { return openBox() == nullptr; }));
    }
}

}  // namespace
}  // namespace orvanta::ui
