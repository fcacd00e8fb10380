#include <QApplication>

#include "core/RunLoop.h"
#include "ui/DesktopApplication.h"

int main(int argc, char* argv[]) {
    // The provider's sign-in page (a web view) shares the window's graphics context.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvanta Recorder"));
    QApplication::setDesktopFileName(QStringLiteral("orvanta-recorder"));
    // The quit rules decide when the program ends, not the last window.
    QApplication::setQuitOnLastWindowClosed(false);

    orvanta::ui::DesktopApplication desktop(orvanta::core::RunLoop::main(), {}, [] { QApplication::quit(); });
    desktop.launch();
    return QApplication::exec();
}
