// The About box: its texts, the link's looks and click, and its modal life.

#include "protocol/OrvaneUtils.h"
#include "ui/TfrmAbout.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Takes the first locale, in the order Qt lists them, whose short date format begins with start.
// Gives nullopt when none does, which the caller turns into a skipped test.
std::optional<QLocale> localeWithShortDateStarting(const QString& start)
{
    const auto all = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript,
                                              QLocale::AnyTerritory);
    for (const QLocale& locale : all) {
        // A prefix match lets "d/M/y" find both d/M/yy and d/M/yyyy, while dd/MM/yyyy fails at its
        // second character.
        if (locale.dateFormat(QLocale::ShortFormat).startsWith(start))
            return locale;
    }
    return std::nullopt;
}

// Sets the access and modification times of path to when, cut to whole seconds, and returns false
// if the system refuses.
bool setModified(const QString& path, const QDateTime& when)
{
    timespec times[2];
    times[0].tv_sec = when.toSecsSinceEpoch();
    times[0].tv_nsec = 0;
    // utimensat reads the access time from the first entry and the modification time from the
    // second, so both must be filled.
    times[1] = times[0];
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Gives null when box has no label of that object name. The tests use the result at once, so the
// names must match those set in the box.
QLabel* label(const QWidget* box, const char* name)
{
    return box->findChild<QLabel*>(QLatin1String(name));
}

// Reads the Active colour group explicitly, so the answer does not depend on whether the box has
// focus or is even shown.
QColor textColour(const QLabel* label)
{
    return label->palette().color(QPalette::Active, QPalette::WindowText);
}

} // namespace

// Each test builds its own box. What outlives a test is the default locale and the executable's
// file time, and cleanup puts both back.
class TstAbout : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void textsAndLayout();
    void dateOfTheExecutableIsPadded();
    void linkLooksFollowTheMouse();
    void clickOpensTheAddress();
    void pressOnLinkReleasedElsewhereIsNoClick();
    void shownModallyWithTheSameTextsEachTime();
    void settingsFileFitsTheBox_data();
    void settingsFileFitsTheBox();

private:
    // The executable's modification time before any test ran, kept for cleanup to restore.
    QDateTime m_exeModified;
};

void TstAbout::initTestCase()
{
    m_exeModified = QFileInfo(QCoreApplication::applicationFilePath()).lastModified();
}

// Qt Test calls this after every test function, also when a failed check or a skip has left it
// early, so the restoring belongs here and not at the end of a test body.
void TstAbout::cleanup()
{
    QLocale::setDefault(QLocale::system());
    setModified(QCoreApplication::applicationFilePath(), m_exeModified);
}

void TstAbout::textsAndLayout()
{
    TfrmAbout about(QStringLiteral("1.32"));
    QCOMPARE(about.windowTitle(), QStringLiteral("Sobre - Velumet"));
    QCOMPARE(label(&about, "Label1")->text(), QStringLiteral("Orvane Tecnologia"));
    QCOMPARE(label(&about, "Label2")->text(), QStringLiteral("Versão:"));
    QCOMPARE(label(&about, "Label3")->text(), QStringLiteral("1.32"));
    // The expected text comes from the same helpers, so this checks what the label is given. The
    // padding itself is checked against a literal in dateOfTheExecutableIsPadded.
    QCOMPARE(label(&about, "lblDataComp")->text(),
             QStringLiteral("Compilado: ") + OrvaneUtils::PadDate(OrvaneUtils::ExeFileDate()));
    QVERIFY(!OrvaneUtils::ExeFileDate().isEmpty());
    QCOMPARE(label(&about, "Label5")->text(), QStringLiteral("Orvane Tecnologia Ltda."));
    QCOMPARE(label(&about, "Label8")->text(), QStringLiteral("Visite:"));
    QCOMPARE(label(&about, "Label6")->text(), QStringLiteral("https://www.orvane.example"));
    QVERIFY(label(&about, "Label7")->text().startsWith(QStringLiteral("Suporte: ")));
    QCOMPARE(about.findChild<QPushButton*>("btnOk")->text(), QStringLiteral("Ok"));

    // Fixed client area, white panel over all but the button, artwork present.
    QCOMPARE(about.size(), QSize(416, 174));
    // Equal minimum and maximum sizes keep the user from resizing the box.
    QCOMPARE(about.minimumSize(), about.maximumSize());
    QCOMPARE(about.findChild<QWidget*>("Panel")->geometry(), QRect(0, 0, 417, 140));
    QVERIFY(about.findChild<QWidget*>("Panel")->autoFillBackground());
    QCOMPARE(about.findChild<QWidget*>("Panel")->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(about.findChild<QPushButton*>("btnOk")->parentWidget(), &about);
    QCOMPARE(about.findChild<QPushButton*>("btnOk")->geometry(), QRect(312, 144, 97, 25));
    QCOMPARE(label(&about, "Image1")->geometry(), QRect(0, 0, 105, 137));
    QVERIFY2(!label(&about, "Image1")->pixmap().isNull(), "the artwork must be linked into the program");
    QVERIFY(!about.windowIcon().isNull());
    // Labels holding a picture are passed over; for the others the text's advance in the label's
    // own font must not exceed its width.
    for (QLabel* label : about.findChildren<QLabel*>()) {
        if (label->pixmap().isNull())
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(label->objectName() + " is clipped"));
    }
}

void TstAbout::dateOfTheExecutableIsPadded()
{
    const std::optional<QLocale> dayMonth = localeWithShortDateStarting(QStringLiteral("d/M/y"));
    if (!dayMonth)
        QSKIP("no locale with a d/M/y short date here");
    // The date label is already filled once the box is constructed, so the locale and the file
    // time must be set before that.
    QLocale::setDefault(*dayMonth);
    // A day and month of one digit each make padding visible: 3/7/2009 has to come out as
    // 03/07/2009.
    QVERIFY(setModified(QCoreApplication::applicationFilePath(),
                        QDateTime(QDate(2009, 7, 3), QTime(12, 0))));

    TfrmAbout about(QStringLiteral("1.32"));
    const QString format = dayMonth->dateFormat(QLocale::ShortFormat);
    // The year keeps the locale's length: d/M/yyyy expects 03/07/2009 and d/M/yy expects 03/07/09.
    const QString year = format.endsWith(QLatin1String("yyyy")) ? QStringLiteral("2009") : QStringLiteral("09");
    QCOMPARE(label(&about, "lblDataComp")->text(), QStringLiteral("Compilado: 03/07/") + year);
}

void TstAbout::linkLooksFollowTheMouse()
{
    TfrmAbout about(QStringLiteral("1.32"));
    QLabel* link = label(&about, "Label6");
    QCOMPARE(textColour(link), QColor(Qt::black));
    QCOMPARE(link->cursor().shape(), Qt::ArrowCursor);

    const QPoint inside = link->rect().center();
    // Sent straight to the label, so this covers the reaction to a move, not whether Qt would
    // deliver one without a pressed button, which depends on mouse tracking.
    QMouseEvent move(QEvent::MouseMove, inside, link->mapToGlobal(inside), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(link, &move);
    QCOMPARE(textColour(link), QColor(0, 0, 255));
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    QCOMPARE(textColour(link), QColor(Qt::black));
    QCOMPARE(link->cursor().shape(), Qt::ArrowCursor);
    // The white background stays whatever the text colour.
    QCOMPARE(link->palette().color(QPalette::Window), QColor(Qt::white));
}

void TstAbout::clickOpensTheAddress()
{
    TfrmAbout about(QStringLiteral("1.32"));
    QList<QUrl> opened;
    // The replacement opener records the address, so no browser starts during the test.
    about.setLinkOpener([&](const QUrl& url) { opened << url; });
    QTest::mouseClick(label(&about, "Label6"), Qt::LeftButton);
    QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://www.orvane.example"))});
    QTest::mouseClick(label(&about, "Label6"), Qt::RightButton);
    // The count still being 1 shows that the right button opened nothing.
    QCOMPARE(opened.size(), 1);
}

void TstAbout::pressOnLinkReleasedElsewhereIsNoClick()
{
    TfrmAbout about(QStringLiteral("1.32"));
    int opened = 0;
    about.setLinkOpener([&](const QUrl&) { ++opened; });
    QLabel* link = label(&about, "Label6");
    QTest::mousePress(link, Qt::LeftButton, {}, link->rect().center());
    // The release goes to the label itself, as Qt does while a button is held, but 40 pixels past
    // its corner. The position alone tells it from a click.
    QTest::mouseRelease(link, Qt::LeftButton, {}, link->rect().bottomRight() + QPoint(40, 40));
    QCOMPARE(opened, 0);
}

void TstAbout::shownModallyWithTheSameTextsEachTime()
{
    QWidget main;
    main.show();
    // Declared after its parent, the box is destroyed first and leaves the parent's child list, so
    // main never tries to delete an object on the stack.
    TfrmAbout about(QStringLiteral("1.32"), &main);
    QVERIFY(!about.isVisible());
    const QString date = label(&about, "lblDataComp")->text();

    for (int round = 0; round < 2; ++round) {
        bool wasModal = false;
        QString version, dated;
        // Queued before exec(), which blocks, and run inside its event loop. The lambda only
        // records values, because a failing QCOMPARE would return from the lambda alone and leave
        // the box open.
        QTimer::singleShot(0, this, [&] {
            wasModal = QApplication::activeModalWidget() == &about;
            version = label(&about, "Label3")->text();
            dated = label(&about, "lblDataComp")->text();
            QTest::mouseClick(about.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        });
        QCOMPARE(about.exec(), int(QDialog::Accepted));
        QVERIFY(wasModal);
        QCOMPARE(version, QStringLiteral("1.32"));
        QCOMPARE(dated, date);
        QVERIFY(!about.isVisible());
    }
}

void TstAbout::settingsFileFitsTheBox_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("beside the program") << QStringLiteral("/media/usb/velumet/velumet.ini");
    QTest::newRow("long user folder")
        << QStringLiteral("/home/tecnico.de.campo.regional/.config/velumet/subpasta/muito/longa/velumet.ini");
}

// The file in use is shown in full when it fits, else shortened in the
// middle; its full name is the label's tool tip and description.
void TstAbout::settingsFileFitsTheBox()
{
    QFETCH(QString, file);
    TfrmAbout about(QStringLiteral("1.32"));
    about.setSettingsFile(file);
    QLabel* shown = label(&about, "lblArqConfig");
    QVERIFY(!shown->accessibleName().isEmpty());
    QVERIFY(shown->text().startsWith(QStringLiteral("Configurações: ")));
    QVERIFY(shown->text().endsWith(QStringLiteral("velumet.ini")));
    QVERIFY2(shown->fontMetrics().horizontalAdvance(shown->text()) <= shown->width(), qPrintable(shown->text()));
    QCOMPARE(shown->toolTip(), file);
    QCOMPARE(shown->accessibleDescription(), file);
    // Whether the path fits depends on the font in use, so it is measured here. The comparison
    // then works both ways: a path that fits must not be shortened, and one that does not fit must
    // be.
    const bool fits = shown->fontMetrics().horizontalAdvance(QStringLiteral("Configurações: ") + file) <= shown->width();
    QCOMPARE(shown->text() == QStringLiteral("Configurações: ") + file, fits);
}

QTEST_MAIN(TstAbout)
#include "tst_about.moc"
