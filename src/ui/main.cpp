#include <QApplication>

#include <cstdio>

#include "core/RunLoop.h"
#include "ui/DesktopApplication.h"
#include "ui/SingleInstance.h"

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

    QString error;
    const auto request = orvanta::ui::requestFromArguments(QApplication::arguments().mid(1), &error);
    if (!request) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    // One program per user: a later launch hands its URL or action to the one that runs.
    orvanta::ui::SingleInstance instance(orvanta::ui::SingleInstance::defaultSocketPath());
    switch (instance.start(*request)) {
        case orvanta::ui::SingleInstance::Role::HandedOver:
            return 0;
        case orvanta::ui::SingleInstance::Role::NoAnswer:
            std::fprintf(stderr, "orvanta-recorder: %s\n", qPrintable(instance.errorText()));
            return 1;
        case orvanta::ui::SingleInstance::Role::Alone:
            std::fprintf(stderr, "orvanta-recorder: later launches cannot reach this one: %s\n",
                         qPrintable(instance.errorText()));
            break;
        case orvanta::ui::SingleInstance::Role::Running:
            break;
    }

    orvanta::ui::DesktopApplication desktop(orvanta::core::RunLoop::main(), {}, [] { QApplication::quit(); });
    instance.setHandler([&desktop](const orvanta::ui::InstanceRequest& handed) { desktop.handleRequest(handed); });
    // A URL on this launch's own command line (the program was not running when the login page
    // sent it) is taken before the launch sequence, which then logs in with it.
    if (request->kind == orvanta::ui::InstanceRequest::Kind::OpenUrl) desktop.handleRequest(*request);
    desktop.launch();
    return QApplication::exec();
}
