// Velumet: sends firmware to field devices over RS-485 or a TCP gateway.

#include "platform/SignalWatcher.h"
#include "app/TFrmMek.h"
#include "protocol/Errors.h"
#include "ui/ErrorBox.h"

#include <QApplication>
#include <QFont>
#include <QTimer>

namespace {

// Last line of defence: a failure that escaped every handler is shown to the
// operator and the program goes on, as the desktop toolkit's event loop did.
class VelumetApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const VelumetError& e) {
            ShowErrorBox(activeWindow(), e.text());
        } catch (const std::exception& e) {
            ShowErrorBox(activeWindow(), QString::fromLocal8Bit(e.what()));
        }
        return false;
    }
};

} // namespace

int main(int argc, char* argv[])
{
    VelumetApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Velumet"));
    app.setDesktopFileName(QStringLiteral("velumet"));   // the desktop entry, for its icon and name
    // The form is drawn in Liberation Sans; where it is missing (Windows), Arial
    // has the same measures, so the form keeps its layout.
    QFont::insertSubstitution(QStringLiteral("Liberation Sans"), QStringLiteral("Arial"));
    TFrmMek window;
    window.show();
    // A HEX file given to the program (Explorer's "Open with", a shortcut, a
    // file manager) is loaded as "..." would load it, once the window is up.
    const QStringList arguments = app.arguments().mid(1);
    if (!arguments.isEmpty())
        QTimer::singleShot(0, &window, [&window, file = arguments.first()] { window.openFile(file); });
    // A request to end the program (SIGTERM from a session's logout or a
    // service manager, SIGINT, SIGHUP) closes the windows as their close
    // buttons would, so the settings are saved on the way out; an open dialog
    // (the About box, a file dialog) is closed too, so its own loop ends.
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::caught, &app, [&window] {
        window.closeWithoutAsking();
        QApplication::closeAllWindows();
    });
    return app.exec();
}
