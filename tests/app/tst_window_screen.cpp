// The real window on a laptop's screen: 1366 x 768 at 125 % and 150 %, less a
// taskbar and the frame Windows draws around a window. Every row runs in a
// copy of this test started on such a screen (offscreen), since the scale is
// fixed when a program starts. The whole window, menu to status bar, lies on
// the screen; no control is drawn over another or cut off by its container;
// the log keeps room for its lines. And disabled captions stay legible on the
// window's green, whatever the style.

#include "../support/RowInChild.h"
#include "../ui/Overlaps.h"
#include "WindowFixture.h"
#include "ui/WindowFrame.h"
#include "ui_TFrmMek.h"

#include <QProcess>
#include <QScreen>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QtTest>

#include <cmath>

using namespace WindowFixture;

namespace {

const char* const ScreenVariable = "VELUMET_TEST_SCREEN";

// What Windows 10 takes from the screen at 100 %, in pixels: the taskbar, and
// a window's borders and title bar.
constexpr int Taskbar = 48;
constexpr int Border = 8;
constexpr int TitleBar = 31;

// Controls cut off by the container they lie in: the window shrunk below
// what they need.
QStringList cutOff(QWidget* window)
{
    QStringList found;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const QWidget* parent = w->parentWidget();
        if (!parent->rect().contains(w->geometry()))
            found << QStringLiteral("%1 (%2,%3 %4x%5) in %6 (%7x%8)")
                         .arg(w->objectName())
                         .arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height())
                         .arg(parent->objectName())
                         .arg(parent->width()).arg(parent->height());
    }
    return found;
}

// WCAG's contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            v /= 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

class TestWindowScreen : public QObject {
    Q_OBJECT

private slots:
    void init() { removeIni(); }
    void cleanupTestCase() { removeIni(); }

    void windowFitsTheScreen_data()
    {
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QString>("style");
        for (const char* style : {"Fusion", "Windows"}) {
            QTest::addRow("125 %%, %s", style) << 1.25 << QString::fromLatin1(style);
            QTest::addRow("150 %%, %s", style) << 1.5 << QString::fromLatin1(style);
        }
    }

    void windowFitsTheScreen()
    {
        QFETCH(qreal, scale);
        QFETCH(QString, style);
        if (!qEnvironmentVariableIsSet(ScreenVariable)) {
            // The room a window has on 1366 x 768, in the screen's pixels.
            const int width = 1366 - int(std::ceil(2 * Border * scale));
            const int height = 768 - int(std::ceil((Taskbar + TitleBar + Border) * scale));
            QTemporaryFile config;
            QVERIFY(config.open());
            config.write(QStringLiteral(R"({"screens":[{"name":"laptop","x":0,"y":0,"width":%1,"height":%2,)"
                                        R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
                             .arg(width)
                             .arg(height)
                             .toUtf8());
            config.close();
            // The configuration by its name in the copy's folder: the
            // platform's options are split at colons, which a Windows path
            // has after its drive.
            const QFileInfo file(config.fileName());
            const QString failed = RowInChild::run(
                "windowFitsTheScreen",
                {{QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale)},
                 {QStringLiteral("QT_QPA_PLATFORM"), "offscreen:configfile=" + file.fileName()},
                 {QString::fromLatin1(ScreenVariable), QStringLiteral("1")}},
                file.absolutePath());
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            return;
        }

        const QString previousStyle = QApplication::style()->name();
        const auto restoreStyle = qScopeGuard([&] { QApplication::setStyle(previousStyle); });
        QVERIFY(QApplication::setStyle(style));
        TFrmMek w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.devicePixelRatio(), scale);
        const QRect screen = w.screen()->availableGeometry();
        QVERIFY2(screen.height() < MainWindowClientArea.height() + w.form()->MainMenu->height(),
                 "the screen leaves the window no less room than designed");

        // The whole window lies on the screen, menu to status bar.
        QVERIFY2(screen.contains(w.frameGeometry()),
                 qPrintable(QStringLiteral("window %1,%2 %3x%4 on a screen of %5x%6")
                                .arg(w.x()).arg(w.y()).arg(w.width()).arg(w.height())
                                .arg(screen.width()).arg(screen.height())));
        QCOMPARE(w.form()->MainMenu->y(), 0);
        QCOMPARE(w.form()->StatusBar->geometry().bottom(), w.height() - 1);

        const QStringList overlaps = Overlaps::find(&w);
        QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(QLatin1Char('\n'))));
        const QStringList cut = cutOff(&w);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        // The log takes what room there is: at least ten lines.
        const int lines = w.form()->Memo->viewport()->height() / w.form()->Memo->fontMetrics().height();
        QVERIFY2(lines >= 10, qPrintable(QStringLiteral("%1 lines in a window of %2x%3")
                                             .arg(lines).arg(w.width()).arg(w.height())));
    }

    void disabledCaptionsAreLegible_data()
    {
        QTest::addColumn<QString>("style");
        QTest::newRow("Fusion") << "Fusion";
        QTest::newRow("Windows") << "Windows";
    }

    void disabledCaptionsAreLegible()
    {
        QFETCH(QString, style);
        const QString previousStyle = QApplication::style()->name();
        const auto restoreStyle = qScopeGuard([&] { QApplication::setStyle(previousStyle); });
        QVERIFY(QApplication::setStyle(style));
        TFrmMek w;
        const QColor green(192, 220, 192);
        QCOMPARE(w.palette().color(QPalette::Window), green);
        // With BCC and a serial link: the CRC16 addressing and the TCP fields.
        for (QWidget* disabled : {(QWidget*)w.form()->lblGrupoOrig, (QWidget*)w.form()->lblRemoteHost}) {
            QVERIFY(!disabled->isEnabled());
            const QColor text = disabled->palette().color(QPalette::Disabled, QPalette::WindowText);
            const double ratio = contrast(text, disabled->palette().color(QPalette::Disabled, QPalette::Window));
            QVERIFY2(ratio >= 3.0, qPrintable(QStringLiteral("%1: %2 on the green, %3:1")
                                                  .arg(disabled->objectName(), text.name()).arg(ratio, 0, 'f', 2)));
        }
        const QWidget* field = w.form()->edtTamBloco;   // disabled by design
        QVERIFY(!field->isEnabled());
        QVERIFY(contrast(field->palette().color(QPalette::Disabled, QPalette::Text),
                         field->palette().color(QPalette::Disabled, QPalette::Base)) >= 3.0);
    }
};

QTEST_MAIN(TestWindowScreen)
#include "tst_window_screen.moc"
