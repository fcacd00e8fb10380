// The widget tests need one QApplication for the whole program; they draw off screen.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>

int main(int argc, char* argv[]) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
