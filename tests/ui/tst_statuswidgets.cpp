// The serial lamps and the error box.

#include "ui/ErrorBox.h"
#include "ui/StatusLamp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

class TstStatusWidgets : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests; the last one expects this name as the title of the error box.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Velumet")); }
    // Runs after each test. An empty hook brings the real box back; otherwise the hook that refers
    // to a finished test's local list would stay installed.
    void cleanup() { setErrorBoxHook({}); }

    void lampShowsItsState();
    void pulseGoesOutByItself();
    void steadyLightOutlastsAPulse();
    void pulsesInARowKeepTheLampLit();
    void errorBoxHookTakesTheText();
    void errorBoxIsModalWithErrorIconAndOk();
};

void TstStatusWidgets::lampShowsItsState()
{
    StatusLamp lamp;
    QCOMPARE(lamp.size(), QSize(16, 16));
    QVERIFY(!lamp.isLit());
    // grab() paints the widget without showing it, so the two states can be compared as images
    // with no window on screen.
    const QImage off = lamp.grab().toImage();
    lamp.setLit(true);
    QVERIFY(lamp.isLit());
    const QImage on = lamp.grab().toImage();
    QVERIFY2(on != off, "the lit lamp must look different");
    lamp.setLit(false);
    QCOMPARE(lamp.grab().toImage(), off);
}

void TstStatusWidgets::pulseGoesOutByItself()
{
    StatusLamp lamp;
    lamp.pulse();
    QVERIFY(lamp.isLit());
    // 5000 ms is only the upper limit; the wait ends as soon as the lamp is out.
    QTRY_VERIFY_WITH_TIMEOUT(!lamp.isLit(), 5000);
}

void TstStatusWidgets::steadyLightOutlastsAPulse()
{
    StatusLamp lamp;
    lamp.pulse();
    lamp.setLit(true);
    // Three pulse lengths, so the end of the earlier pulse has long passed and must not have put
    // out the steady light.
    QTest::qWait(StatusLamp::PulseMs * 3);
    QVERIFY(lamp.isLit());
    lamp.setLit(false);
    QVERIFY(!lamp.isLit());
}

void TstStatusWidgets::pulsesInARowKeepTheLampLit()
{
    StatusLamp lamp;
    for (int i = 0; i < 5; ++i) {
        lamp.pulse();
        QVERIFY(lamp.isLit());
        // A fifth of the pulse length, so the next pulse normally comes while the lamp is still
        // lit.
        QTest::qWait(StatusLamp::PulseMs / 5);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!lamp.isLit(), 5000);
}

void TstStatusWidgets::errorBoxHookTakesTheText()
{
    QStringList shown;
    setErrorBoxHook([&](const QString& text) { shown << text; });
    QWidget parent;
    ShowErrorBox(&parent, QStringLiteral("Erro ao abrir a porta serial"));
    ShowErrorBox(&parent, QStringLiteral("Host não está acessível"));
    QCOMPARE(shown, (QStringList{"Erro ao abrir a porta serial", "Host não está acessível"}));
    // With a hook set, the text goes to the hook and no box may be left open.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void TstStatusWidgets::errorBoxIsModalWithErrorIconAndOk()
{
    QWidget parent;
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttonCount = 0;
    bool hasOk = false;
    Qt::WindowModality modality = Qt::NonModal;
    bool sawBox = false;
    // ShowErrorBox returns only when the box is closed: look at it from inside its loop.
    std::function<void()> inspect = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            // The box is not up yet: look again in 10 ms.
            QTimer::singleShot(10, this, inspect);
            return;
        }
        sawBox = true;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttonCount = int(box->buttons().size());
        hasOk = box->button(QMessageBox::Ok) != nullptr;
        modality = box->windowModality();
        if (hasOk)
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        else
            box->done(0);
    };
    // Queued before the call below, because that call blocks; the timer fires inside the box's own
    // event loop.
    QTimer::singleShot(0, this, inspect);
    ShowErrorBox(&parent, QStringLiteral("Erro ao abrir a porta serial"));

    QVERIFY(sawBox);
    QCOMPARE(title, QStringLiteral("Velumet"));
    QCOMPARE(text, QStringLiteral("Erro ao abrir a porta serial"));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttonCount, 1);
    QVERIFY(hasOk);
    QCOMPARE(modality, Qt::ApplicationModal);
}

QTEST_MAIN(TstStatusWidgets)
#include "tst_statuswidgets.moc"
