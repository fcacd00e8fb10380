// The widget tests need one QApplication for the whole program; they draw off screen.
#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

#include <QApplication>

int main(int argc, char* argv[]) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The provider pages' web views: the browser engine refuses to run as root in its sandbox, and
    // the tests run as root on the build machines. The program itself never turns the sandbox off.
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
