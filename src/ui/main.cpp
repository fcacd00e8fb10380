#include <QApplication>

#include "core/RunLoop.h"
#include "ui/DesktopApplication.h"

int main(int argc, char* argv[]) {
#if !defined(__SANITIZE_ADDRESS__)
    // The provider's sign-in page (Qt WebEngine, loaded later from an add-on) needs the graphics
    // context that Qt shares between windows, which exists only when asked for before the start. The
    // sanitizer build leaves it out: it cannot run the web engine (see ProviderPage::refusal), and
    // the software GL driver it loads is unloaded at exit with memory the leak check then reports.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvanta Recorder"));
    QApplication::setDesktopFileName(QStringLiteral("orvanta-recorder"));
    // The quit rules decide when the program ends, not the last window.
    QApplication::setQuitOnLastWindowClosed(false);

    orvanta::ui::DesktopApplication desktop(orvanta::core::RunLoop::main(), {}, [] { QApplication::quit(); });
    desktop.launch();
    return QApplication::exec();
}
