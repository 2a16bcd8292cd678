// Velumet: sends firmware to field devices over RS-485 or a TCP gateway.

#include "app/CloseOnSignal.h"
#include "app/TFrmMek.h"
#include "protocol/Errors.h"
#include "ui/ErrorBox.h"

#include <QApplication>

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
    TFrmMek window;
    window.show();
    CloseOnSignal closeOnSignal;
    return app.exec();
}
