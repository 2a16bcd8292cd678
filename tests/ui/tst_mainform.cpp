// The main window's form: every control with its kind, caption, designed
// value and place; the window's frame; menus; accessible names; that no
// caption is cut off with the font the form is drawn in; and that no control
// is drawn over another, at the scales a screen may ask for.

#include "Overlaps.h"
#include "../support/RowInChild.h"
#include "ui/FieldInLabelGap.h"
#include "ui/LogPanel.h"
#include "ui/SpinField.h"
#include "ui/StatusLamp.h"
#include "ui/WindowFrame.h"
#include "ui_TFrmMek.h"

#include <QAccessible>
#include <QFontInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStyleOptionComboBox>
#include <QtTest>
#include <climits>

namespace {

// A window built anew for each test that needs one, so what a test clicks or sets cannot reach the
// next. It is not shown here: tests that need visible widgets or a finished layout call show() and
// wait for the exposure. ui holds plain pointers to children that window owns, so they are valid
// as long as the Form lives.
struct Form {
    QMainWindow window;
    Ui::TFrmMek ui;
    // formFamily: another font for the form than it was drawn with, as on a
    // system without that font.
    explicit Form(const QString& formFamily = QString())
    {
        // Has to come first: it creates the widgets that the steps below measure and move.
        ui.setupUi(&window);
        if (!formFamily.isEmpty()) {
            // A copy of the window's font with another family, so size and weight stay as
            // designed. It is set before FitFieldInLabelGap, which thus meets the label in the
            // font it will be drawn in.
            QFont font = window.font();
            font.setFamily(formFamily);
            window.setFont(font);
        }
        FitFieldInLabelGap(ui.lblRTS, ui.layRTSField);
        ResizableWindowFrame(&window, MainWindowClientArea);
    }
    // Searches the whole tree below the window. The result is null when no widget has the name,
    // and also when one has it but is not a T, so callers verify the pointer before they use it.
    template <class T = QWidget>
    T* find(const QString& name) const { return window.findChild<T*>(name); }
    // Position in the client area (below the menu bar).
    QRect clientRect(const QWidget* w) const
    {
        // Both positions are taken in the main window, and their difference counts from the top
        // left corner of the central widget. The height of the menu bar drops out: with a bar of
        // 22 pixels, a box at y 63 in the window gives 41. Widgets outside the central widget work
        // too, so the status bar below it comes out at y 549, the central widget's height.
        return QRect(w->mapTo(window.centralWidget()->parentWidget(), QPoint(0, 0))
                         - window.centralWidget()->pos(),
                     w->size());
    }
};

// Gives the words a control shows as one string to compare with a row of controls_data(). A kind
// without a branch here, such as a lamp or the log, gives a null string, which compares equal to
// the "" in its row.
QString caption(const QWidget* w)
{
    if (auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    // The common base of push buttons, radio buttons and check boxes, so one branch serves the
    // three.
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(w))
        return edit->text();
    if (auto* box = qobject_cast<const QGroupBox*>(w))
        return box->title();
    if (auto* combo = qobject_cast<const QComboBox*>(w)) {
        // All entries joined in their order, so a single comparison finds a missing, added,
        // misspelt or moved entry. A list without entries gives an empty string, as the row of
        // cmbPorta expects.
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        return items.join(QLatin1Char('|'));
    }
    return {};
}

// The name a screen reader would be given. A widget without an accessible interface, or with a
// name of blanks, counts as nameless.
QString accessibleName(QWidget* w)
{
    // Qt keeps the interface in its own cache and owns it, so it is not deleted here.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name).trimmed() : QString();
}

} // namespace

// Tests of the form as setupUi leaves it, with no program logic attached: what the form looks like
// at start and how Qt's own widgets in it behave.
class TstMainForm : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once for each row
    // added there. The two names have to change together, or the test runs without its rows.
    void controls_data();
    void controls();
    void spinFields_data();
    void spinFields();
    void dropDownLists();
    void window();
    void arrangement_data();
    void arrangement();
    void groupBoxesShareTheHeight();
    void linkChoiceAndLamps();
    void statusAndProgressBar();
    void menus();
    void everyWidgetHasAnAccessibleName();
    void labelsNameTheirFields_data();
    void labelsNameTheirFields();
    void noCaptionIsClipped();
    void rtsFieldSitsInTheGapOfItsLabel_data();
    void rtsFieldSitsInTheGapOfItsLabel();
    void noControlIsDrawnOverAnother_data();
    void noControlIsDrawnOverAnother();
};

// One row for each named control to be checked. The kind is a class name for QObject::inherits(),
// so a class derived from it passes as well.
void TstMainForm::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");

    // The object name is also the name of the row, so one control can be run alone. Captions are
    // taken as QString because some hold accented letters, while names and kinds are plain
    // Latin-1.
    const auto row = [](const char* name, const char* kind, const QString& text, bool enabled = true) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << text << enabled;
    };
    row("imgLogo", "QLabel", QString());
    row("Label4", "QLabel", "Velumet");
    row("grpFirmware", "QGroupBox", "Firmware");
    row("Label1", "QLabel", "Arquivo:");
    row("edtNomeArq", "QLineEdit", "");
    row("btnProcurarArq", "QPushButton", "...");
    row("Label3", "QLabel", "Tam. Bloco:");
    // Disabled but not empty: the field shows the block size and cannot be typed into at the
    // start.
    row("edtTamBloco", "QLineEdit", "512", false);
    row("Label2", "QLabel", "Blocos Completos:");
    row("edtBlocosCompletos", "QLineEdit", "", false);
    row("Label14", "QLabel", "Protocolo:");
    row("cmbProtocolo", "QComboBox", "BCC|CRC16");
    row("grpCRC16", "QGroupBox", "Configurações CRC16");
    row("lblGrupoOrig", "QLabel", "Grupo de Origem: ");
    // caption() has no branch for a SpinField, so the caption is empty here; range and value are
    // checked in spinFields().
    row("seGrupoOrig", "SpinField", "");
    row("lblIdOrig", "QLabel", "ID de Origem: ");
    row("seIdOrig", "SpinField", "");
    row("lblGrupoDest", "QLabel", "Grupo de Destino: ");
    row("seGrupoDest", "SpinField", "");
    row("lblIdDest", "QLabel", "ID de Destino: ");
    row("seIdDest", "SpinField", "");
    row("lblClasseDest", "QLabel", "Classe do Destino: ");
    // Eleven entries, indexes 0 to 10. Their order counts, as caption() joins them in the order of
    // the list.
    row("cmbClasse", "QComboBox",
        "Mensagens|Multilinhas|Digitadores|Microterminais|Relógios|Cronômetro|Senhas|Mostradores|"
        "Medidores|Computador|Indicadores");
    row("chkWaitReturn", "QCheckBox", "Aguardar Resposta");
    row("grpComunicacao", "QGroupBox", "Comunicação");
    row("rdoSerial", "QRadioButton", "Porta Serial");
    row("rdoTCP", "QRadioButton", "TCP/IP");
    row("Label5", "QLabel", "Delay:");
    row("seDelay", "SpinField", "");
    row("Label10", "QLabel", "Timeout:");
    row("seTimeout", "SpinField", "");
    row("lblId", "QLabel", "ID:");
    row("seNumPainel", "SpinField", "");
    // Disabled in the form itself, so nothing can be sent until code enables the button.
    row("BtnEnviar", "QPushButton", "Enviar", false);
    row("pnlStatusSerial", "QFrame", "");
    // No title by design: the radio button on the box's top edge stands in its place.
    // Overlaps::isTitleOf() relies on the empty title, and with one the button would be reported
    // as an overlap. The same goes for grpTCP.
    row("grpSerial", "QGroupBox", "");
    row("lblPorta", "QLabel", "Porta Serial:");
    row("cmbPorta", "QComboBox", "");
    row("lblTaxa", "QLabel", "Taxa:");
    row("cmbTaxa", "QComboBox", "4800|9600|19200|115200");
    // The run of blanks is part of the caption, as it keeps the room in which seRTS lies. Trimming
    // it would close the gap.
    row("lblRTS", "QLabel", "RTS:                 ms");
    row("seRTS", "SpinField", "");
    row("Label12", "QLabel", "RTS");
    row("ComPortStatusLED1", "StatusLamp", "");
    row("Label7", "QLabel", "RX");
    row("ComPortStatusRX", "StatusLamp", "");
    row("Label8", "QLabel", "TX");
    row("ComPortStatusTX", "StatusLamp", "");
    row("grpTCP", "QGroupBox", "");
    row("lblRemoteHost", "QLabel", "IP:");
    row("edtRemoteHost", "QLineEdit", "255.255.255.255");
    row("lblRemotePort", "QLabel", "Porta:");
    row("edtRemotePort", "QLineEdit", "2101");
    row("grpDetalhes", "QGroupBox", "Detalhes da Atualização");
    row("Memo", "LogPanel", "");
    row("StatusBar", "QStatusBar", "");
    row("ProgressBar", "QProgressBar", "");
}

void TstMainForm::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    Form form;
    // Looked up as a plain QWidget, so that a control of the wrong class is reported with its real
    // class name by the check on its kind, and not as missing.
    QWidget* w = form.find(name);
    QVERIFY2(w, qPrintable(name + " is missing"));
    QVERIFY2(w->inherits(kind.toLatin1()), w->metaObject()->className());
    // The fetched variable hides the function of the same name, so the function is called through
    // the global scope.
    QCOMPARE(::caption(w), caption);
    // isEnabled() is the effective state: a control inside a disabled group box would count as
    // disabled too.
    QCOMPARE(w->isEnabled(), enabled);
}

void TstMainForm::spinFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("value");

    QTest::newRow("seGrupoOrig") << "seGrupoOrig" << 0 << 31 << 1 << 0;
    QTest::newRow("seIdOrig") << "seIdOrig" << 0 << 31 << 1 << 0;
    QTest::newRow("seGrupoDest") << "seGrupoDest" << 0 << 31 << 1 << 0;
    QTest::newRow("seIdDest") << "seIdDest" << 0 << 31 << 1 << 0;
    // The whole range of int stands for a field without limits. spinFields() expects limitless()
    // to be true for just the rows whose minimum is INT_MIN.
    QTest::newRow("seDelay") << "seDelay" << INT_MIN << INT_MAX << 1 << 1;
    QTest::newRow("seTimeout") << "seTimeout" << INT_MIN << INT_MAX << 1 << 1;
    QTest::newRow("seNumPainel") << "seNumPainel" << 1 << 31 << 1 << 1;
    // The one field with a step other than 1. Its largest value, 10000, is the width that
    // rtsFieldSitsInTheGapOfItsLabel() asks the field to have room for.
    QTest::newRow("seRTS") << "seRTS" << 1 << 10000 << 10 << 30;
}

void TstMainForm::spinFields()
{
    QFETCH(QString, name);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, step);
    QFETCH(int, value);
    Form form;
    auto* spin = form.find<SpinField>(name);
    QVERIFY(spin);
    QCOMPARE(spin->minimum(), minimum);
    QCOMPARE(spin->maximum(), maximum);
    QCOMPARE(spin->singleStep(), step);
    QCOMPARE(spin->value(), value);
    // Both ways to read the field have to agree on the designed value before anything is typed.
    QCOMPARE(spin->readValue(), value);
    QCOMPARE(spin->limitless(), minimum == INT_MIN);
}

void TstMainForm::dropDownLists()
{
    Form form;
    // None of the four lists has a choice at the start, though three of them hold entries. A combo
    // box normally selects the first entry put into an empty list, so the form has to clear the
    // choice, and code that reads these lists must expect index -1.
    for (QComboBox* combo : {form.ui.cmbProtocolo, form.ui.cmbClasse, form.ui.cmbPorta, form.ui.cmbTaxa}) {
        QVERIFY2(!combo->isEditable(), qPrintable(combo->objectName()));
        QCOMPARE(combo->currentIndex(), -1);
        QCOMPARE(combo->currentText(), QString());
    }
}

void TstMainForm::window()
{
    Form form;
    QMainWindow& w = form.window;
    QCOMPARE(w.windowTitle(), QStringLiteral("Orvane - Velumet vx.xx"));
    // The central widget's 549 rows and the status bar's 19 make up the 568 of the client area
    // checked below.
    QCOMPARE(w.centralWidget()->size(), QSize(912, 549));
    // QMainWindow::statusBar() creates a bar when the window has none. Comparing it with the
    // form's pointer shows that the bar in use is the designed one; the check on menuBar() works
    // the same way.
    QCOMPARE(w.statusBar(), form.ui.StatusBar);
    QCOMPARE(form.ui.StatusBar->height(), 19);
    QCOMPARE(w.menuBar(), form.ui.MainMenu);
    // The client area below the menu bar starts at 912 x 568; the operator
    // may make the window larger, or smaller down to what its controls need.
    QCOMPARE(w.size(), QSize(912, form.ui.MainMenu->height() + 568));
    QVERIFY(w.minimumSize().width() < w.width() && w.minimumSize().height() < w.height());
    // QWIDGETSIZE_MAX is Qt's value for no upper limit, so the window can be maximized.
    QCOMPARE(w.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowMaximizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!w.windowIcon().isNull());

    QCOMPARE(w.palette().color(QPalette::Window), QColor(192, 220, 192));
    // This is the family asked for, which Qt reports even when the system lacks it. QFontInfo, two
    // checks further on, tells which font is really drawn. Widths measured in another font would
    // make the clipping and overlap tests speak of a different form.
    QCOMPARE(w.font().family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(w.font().pointSize(), 8);
    QVERIFY2(QFontInfo(w.font()).family() == QLatin1String("Liberation Sans"),
             "the form's font is missing: install the Debian package fonts-liberation");
    QCOMPARE(form.ui.Label4->font().bold(), true);
    QVERIFY(!form.ui.imgLogo->pixmap().isNull());
}

void TstMainForm::arrangement_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("client");
    // True where the font decides the height: arrangement() then compares the left and right edges
    // and leaves top and bottom to groupBoxesShareTheHeight().
    QTest::addColumn<bool>("heightAsNeeded");

    // The group boxes keep their designed columns; how tall they are follows
    // what they hold in the form's font (groupBoxesShareTheHeight).
    QTest::newRow("logo") << "imgLogo" << QRect(8, 4, 147, 35) << false;
    // The two upper boxes and the lower one form a block. Firmware covers columns 2 to 482 (2 +
    // 481 - 1), Comunicação starts at 487 and ends at 908 (487 + 422 - 1), and Detalhes ends at
    // 908 as well (2 + 907 - 1).
    QTest::newRow("Firmware") << "grpFirmware" << QRect(2, 41, 481, 135) << true;
    QTest::newRow("Comunicação") << "grpComunicacao" << QRect(487, 40, 422, 135) << true;
    QTest::newRow("Detalhes") << "grpDetalhes" << QRect(2, 176, 907, 371) << true;
    // Written as the corner of the group box plus the offset inside it, for the log as for the
    // CRC16 box below.
    QTest::newRow("log") << "Memo" << QRect(2 + 9, 176 + 21, 890, 345) << true;
    QTest::newRow("CRC16") << "grpCRC16" << QRect(2 + 4, 41 + 62, 471, 65) << true;
    QTest::newRow("status bar") << "StatusBar" << QRect(0, 549, 912, 19) << false;
    // Rows 551 to 567, inside the status bar's 549 to 567: the bar is laid over the status bar and
    // leaves the first 116 columns for the text.
    QTest::newRow("progress bar") << "ProgressBar" << QRect(116, 551, 723, 17) << false;
}

void TstMainForm::arrangement()
{
    QFETCH(QString, name);
    QFETCH(QRect, client);
    QFETCH(bool, heightAsNeeded);
    Form form;
    QWidget* w = form.find(name);
    QVERIFY(w);
    const QRect actual = form.clientRect(w);
    if (heightAsNeeded) {
        // Two equal edges also mean an equal width. right() is the last column inside the
        // rectangle on both sides of the comparison, so no correction by one is needed.
        QCOMPARE(actual.left(), client.left());
        QCOMPARE(actual.right(), client.right());
    } else {
        QCOMPARE(actual, client);
    }
    QCOMPARE(form.ui.Label4->pos(), QPoint(244, 12));
}

// "Firmware" and "Comunicação" side by side, one height, at least as tall as
// designed; below them "Detalhes da Atualização" down to its designed bottom
// edge, the log filling it with the designed margins; "Configurações CRC16"
// at the bottom of "Firmware".
void TstMainForm::groupBoxesShareTheHeight()
{
    Form form;
    // The boxes are compared in client coordinates, which do not depend on the parent of each one.
    const QRect firmware = form.clientRect(form.ui.grpFirmware);
    const QRect link = form.clientRect(form.ui.grpComunicacao);
    const QRect details = form.clientRect(form.ui.grpDetalhes);
    QCOMPARE(firmware.top(), 41);
    // arrangement() does not look at the top of this box, so it is tied to its neighbour here.
    QCOMPARE(link.top(), firmware.top());
    QCOMPARE(link.height(), firmware.height());
    QVERIFY2(firmware.height() >= 135, qPrintable(QString::number(firmware.height())));
    // Together with the next check: Detalhes starts 1 to 4 rows after the last row of Firmware,
    // which leaves 0 to 3 blank rows between them. With Firmware ending at row 175, a top from 176
    // to 179 passes.
    QVERIFY(details.top() > firmware.bottom());
    QVERIFY(details.top() <= firmware.bottom() + 4);
    // The last row of the designed box, 546. It stays put when the upper boxes grow, so the log
    // gives up the height they take.
    QCOMPARE(details.bottom(), 176 + 371 - 1);
    // Margins of 9 left, 21 top, 8 right and 5 bottom. For the designed box of 907 x 371 at (2,
    // 176) that is a log of 890 x 345 at (11, 197), the rectangle in arrangement_data().
    QCOMPARE(form.clientRect(form.ui.Memo), details.adjusted(9, 21, -8, -5));

    const QRect crc = form.clientRect(form.ui.grpCRC16);
    // The CRC16 box lies below the protocol list, and its last row is 1 to 6 rows above the last
    // row of Firmware.
    QVERIFY(crc.top() > form.clientRect(form.ui.cmbProtocolo).bottom());
    QVERIFY(crc.bottom() < firmware.bottom());
    QVERIFY(crc.bottom() >= firmware.bottom() - 6);
}

void TstMainForm::linkChoiceAndLamps()
{
    Form form;
    // Shown first, so that the clicks below go to widgets that are visible and in their final
    // place.
    form.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.window));
    QVERIFY(form.ui.rdoSerial->isChecked());
    QVERIFY(!form.ui.rdoTCP->isChecked());
    // Clicked there and back, because radio buttons exclude each other only when they share a
    // parent or a button group. Moving one of them into its group box would leave both checked.
    QTest::mouseClick(form.ui.rdoTCP, Qt::LeftButton);
    QVERIFY(form.ui.rdoTCP->isChecked());
    QVERIFY(!form.ui.rdoSerial->isChecked());
    QTest::mouseClick(form.ui.rdoSerial, Qt::LeftButton);
    QVERIFY(form.ui.rdoSerial->isChecked());
    QVERIFY(!form.ui.rdoTCP->isChecked());

    // Each radio button lies on the top edge of its group box.
    const auto straddlesTop = [&](QWidget* radio, QWidget* box) {
        // The same condition as in Overlaps::isTitleOf(), but in client coordinates, so it holds
        // whatever the parents are. If it fails, the overlap test no longer takes the button for
        // the title of its box.
        const QRect r = form.clientRect(radio), b = form.clientRect(box);
        return r.top() <= b.top() && r.bottom() >= b.top() && r.left() > b.left() && r.right() < b.right();
    };
    QVERIFY(straddlesTop(form.ui.rdoSerial, form.ui.grpSerial));
    QVERIFY(straddlesTop(form.ui.rdoTCP, form.ui.grpTCP));

    QCOMPARE(form.ui.pnlStatusSerial->size(), QSize(25, 25));
    // A plain frame shows the Window colour of its palette only when it fills its background, so
    // the red below depends on this flag.
    QVERIFY(form.ui.pnlStatusSerial->autoFillBackground());
    QCOMPARE(form.ui.pnlStatusSerial->palette().color(QPalette::Window), QColor(255, 0, 0));

    // The lamps: off, 16 x 16, in one column at the right of "Porta Serial", each under its label.
    const QList<QPair<QLabel*, StatusLamp*>> lamps{{form.ui.Label12, form.ui.ComPortStatusLED1},
                                                   {form.ui.Label7, form.ui.ComPortStatusRX},
                                                   {form.ui.Label8, form.ui.ComPortStatusTX}};
    for (const auto& [label, lamp] : lamps) {
        QVERIFY(!lamp->isLit());
        QCOMPARE(lamp->size(), QSize(16, 16));
        // x() and geometry() count from the parent, so the comparisons that follow make sense only
        // among children of the same box.
        QCOMPARE(lamp->parentWidget(), form.ui.grpSerial);
        QCOMPARE(lamp->x(), form.ui.ComPortStatusLED1->x());
        QVERIFY(lamp->x() > form.ui.cmbPorta->geometry().right());
        QVERIFY(label->geometry().bottom() < lamp->y());
        QVERIFY(label->geometry().center().x() - lamp->geometry().center().x() <= 1);
    }
}

void TstMainForm::statusAndProgressBar()
{
    Form form;
    form.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.window));
    // A child of a window that is not shown is never visible, so this check says something only
    // after show(). The bar is hidden by itself, not through its window.
    QVERIFY(!form.ui.ProgressBar->isVisible());
    QVERIFY(!form.ui.StatusBar->isSizeGripEnabled());
    QVERIFY(form.ui.StatusBar->currentMessage().isEmpty());

    form.ui.StatusBar->showMessage(QStringLiteral("Carregando..."));
    form.ui.ProgressBar->setRange(0, 10);
    form.ui.ProgressBar->setValue(4);
    form.ui.ProgressBar->setVisible(true);
    QVERIFY(form.ui.ProgressBar->isVisible());
    // Showing the bar must not make a layout move it: it keeps its designed place over the status
    // bar, while the message set above stays.
    QCOMPARE(form.clientRect(form.ui.ProgressBar), QRect(116, 551, 723, 17));
    // The status text stays readable to the left of the bar.
    QVERIFY(form.ui.StatusBar->fontMetrics().horizontalAdvance(QStringLiteral("Transmitindo...")) + 8
            < form.ui.ProgressBar->x());
}

void TstMainForm::menus()
{
    Form form;
    const QList<QAction*> bar = form.ui.MainMenu->actions();
    QCOMPARE(bar.size(), 3);
    // The first entry opens a menu, so the action in the bar is compared through its menu(). The
    // other two are plain actions that act on a click.
    QCOMPARE(bar.at(0)->menu(), form.ui.mnuArquivo);
    QCOMPARE(form.ui.mnuArquivo->title(), QStringLiteral("Arquivo"));
    QCOMPARE(bar.at(1), form.ui.mnuSobre);
    QCOMPARE(bar.at(2), form.ui.mnuSair);
    QCOMPARE(form.ui.mnuSobre->text(), QStringLiteral("Sobre"));
    QCOMPARE(form.ui.mnuSair->text(), QStringLiteral("Sair"));
    const QList<QAction*> file = form.ui.mnuArquivo->actions();
    // The whole list is compared, so an added entry fails the test, and so would a separator,
    // which is an action too.
    QCOMPARE(file, (QList<QAction*>{form.ui.mnuArqAbrir, form.ui.mnuArqSair}));
    QCOMPARE(form.ui.mnuArqAbrir->text(), QStringLiteral("Abrir"));
    QCOMPARE(form.ui.mnuArqSair->text(), QStringLiteral("Sair"));

    // Covers the whole window, including the actions that stand for the menus themselves and the
    // log's context menu.
    for (QAction* action : form.window.findChildren<QAction*>())
        QVERIFY2(action->shortcut().isEmpty(), qPrintable(action->objectName()));

    auto* limpar = form.window.findChild<QAction*>(QStringLiteral("popLimparLogs"));
    QVERIFY(limpar);
    QCOMPARE(limpar->text(), QStringLiteral("Limpar Logs"));
    // Both this and the policy checked next are needed: with Qt::ActionsContextMenu a widget shows
    // its own list of actions as the context menu, and without the policy the action would be
    // there but never offered.
    QVERIFY(form.ui.Memo->actions().contains(limpar));
    QCOMPARE(form.ui.Memo->contextMenuPolicy(), Qt::ActionsContextMenu);
}

void TstMainForm::everyWidgetHasAnAccessibleName()
{
    Form form;
    // Collected instead of stopping at the first, so that one run names all widgets concerned.
    QStringList nameless;
    // The skip for bare containers compares the exact class. A widget of a class derived from
    // QWidget with a meta-object of its own is not skipped and needs a name.
    for (QWidget* w : form.window.findChildren<QWidget*>()) {
        // Parts that Qt builds inside its own widgets, and bare containers.
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))
            || w->metaObject() == &QWidget::staticMetaObject)
            continue;
        if (accessibleName(w).isEmpty())
            nameless << w->objectName();
    }
    QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(QLatin1String(", "))));
    // The log and the lamps draw no caption of their own, so their names have to match the title
    // of the box or the label that a sighted user reads.
    QCOMPARE(accessibleName(form.ui.Memo), QStringLiteral("Detalhes da Atualização"));
    QCOMPARE(accessibleName(form.ui.ComPortStatusRX), QStringLiteral("RX"));
}

void TstMainForm::labelsNameTheirFields_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("field");
    // Label first, field second. The field names the row.
    const char* pairs[][2] = {
        {"Label1", "edtNomeArq"}, {"Label3", "edtTamBloco"}, {"Label2", "edtBlocosCompletos"},
        {"Label14", "cmbProtocolo"}, {"lblGrupoOrig", "seGrupoOrig"}, {"lblIdOrig", "seIdOrig"},
        {"lblGrupoDest", "seGrupoDest"}, {"lblIdDest", "seIdDest"}, {"lblClasseDest", "cmbClasse"},
        {"Label5", "seDelay"}, {"Label10", "seTimeout"}, {"lblId", "seNumPainel"},
        {"lblPorta", "cmbPorta"}, {"lblTaxa", "cmbTaxa"}, {"lblRTS", "seRTS"},
        {"Label12", "ComPortStatusLED1"}, {"Label7", "ComPortStatusRX"}, {"Label8", "ComPortStatusTX"},
        {"lblRemoteHost", "edtRemoteHost"}, {"lblRemotePort", "edtRemotePort"},
    };
    for (const auto& pair : pairs)
        QTest::newRow(pair[1]) << QString::fromLatin1(pair[0]) << QString::fromLatin1(pair[1]);
}

void TstMainForm::labelsNameTheirFields()
{
    QFETCH(QString, label);
    QFETCH(QString, field);
    Form form;
    auto* l = form.find<QLabel>(label);
    QWidget* f = form.find(field);
    // Checked together before use, since both are dereferenced below.
    QVERIFY(l && f);
    // The buddy ties the label's text to the field. Qt looks for such a label among the siblings
    // of a widget when the widget has no accessible name of its own, which is why the parents are
    // compared too.
    QCOMPARE(l->buddy(), f);
    QCOMPARE(l->parentWidget(), f->parentWidget());
}

void TstMainForm::noCaptionIsClipped()
{
    Form form;
    form.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.window));
    QStringList clipped;
    // Notes a control whose text needs more pixels than it has, as "name (needed > room)". An
    // exact fit passes.
    const auto need = [&](QWidget* w, int needed, int room) {
        if (needed > room)
            clipped << QStringLiteral("%1 (%2 > %3)").arg(w->objectName()).arg(needed).arg(room);
    };
    for (QWidget* w : form.window.findChildren<QWidget*>()) {
        // A label with a picture has no text to measure. It fails this condition and matches none
        // of the branches that follow.
        if (auto* label = qobject_cast<QLabel*>(w); label && label->pixmap().isNull()) {
            need(w, label->fontMetrics().horizontalAdvance(label->text()), label->width());
            need(w, label->fontMetrics().height(), label->height());
        } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
            // The size hint already holds the indicator, the spacing and the text in the current
            // style.
            need(w, w->sizeHint().width(), w->width());
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            // Asks for 8 pixels beyond the text: a caption 30 wide needs a button of at least 38.
            need(w, button->fontMetrics().horizontalAdvance(button->text()) + 8, button->width());
        } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
            need(w, box->fontMetrics().horizontalAdvance(box->title()) + 16, box->width());
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            QStyleOptionComboBox option;
            option.initFrom(combo);
            // The part of the box left for the text once the style has taken its frame and arrow.
            // All entries are measured, not the current one, since no entry is selected at the
            // start.
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                               QStyle::SC_ComboBoxEditField, combo);
            for (int i = 0; i < combo->count(); ++i)
                need(w, combo->fontMetrics().horizontalAdvance(combo->itemText(i)), field.width());
        } else if (auto* spin = qobject_cast<SpinField*>(w); spin && !spin->limitless()) {
            // The inner line edit is measured because the arrows take part of the field's width.
            // Both ends of the range are tried, as either may be the longer text. Fields without
            // limits are left out: "-2147483648" is eleven characters, far more than they are
            // meant to show.
            auto* edit = spin->findChild<QLineEdit*>();
            for (int value : {spin->minimum(), spin->maximum()})
                need(w, edit->fontMetrics().horizontalAdvance(QString::number(value)) + 4, edit->width());
        } else if (auto* edit = qobject_cast<QLineEdit*>(w); edit && !edit->text().isEmpty()) {
            // The line edits inside the spin fields come through here as well, as findChildren()
            // lists them too, and are measured with their current value.
            need(w, edit->fontMetrics().horizontalAdvance(edit->text()) + 8, edit->width());
        }
    }
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1String(", "))));
}

// "RTS:", 17 blanks, "ms": the field covers the blanks and neither word, and
// shows its largest value, in either style, also when the form's font is
// wider than the one it was drawn with (a system without it): the blanks
// widen to hold the field.
void TstMainForm::rtsFieldSitsInTheGapOfItsLabel_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("formFamily");   // empty: as drawn
    // Two styles and two fonts make four rows.
    for (const char* style : {"Fusion", "Windows"}) {
        QTest::addRow("%s", style) << QString::fromLatin1(style) << QString();
        QTest::addRow("%s, DejaVu Sans", style) << QString::fromLatin1(style) << QStringLiteral("DejaVu Sans");
    }
}

void TstMainForm::rtsFieldSitsInTheGapOfItsLabel()
{
    QFETCH(QString, style);
    QFETCH(QString, formFamily);
    const QString previousStyle = QApplication::style()->name();
    // QVERIFY and QCOMPARE return from the function when they fail. The guard puts the style back
    // on that path too, so a failure here does not run the later tests in the wrong style.
    const auto restoreStyle = qScopeGuard([&] { QApplication::setStyle(previousStyle); });
    // Set before the Form is built, so that the field is fitted and laid out with the measures of
    // this style. An unknown style name gives a null pointer and fails here.
    QVERIFY(QApplication::setStyle(style));

    Form form(formFamily);
    form.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.window));
    const QLabel* label = form.ui.lblRTS;
    const QFontMetrics metrics = label->fontMetrics();
    // The blanks run from the end of "RTS:" to the start of "ms". The latter is counted back from
    // the end of the text, so it holds for any number of blanks. With a label at x 10, "RTS:" 24
    // wide, "ms" 14 wide and the whole text 100 wide, the gap starts at 34 and "ms" at 96: the
    // field may cover columns 34 to 95.
    const int gapStart = label->x() + metrics.horizontalAdvance(QStringLiteral("RTS:"));
    const int msStart = label->x() + metrics.horizontalAdvance(label->text())
        - metrics.horizontalAdvance(QStringLiteral("ms"));
    const QRect field = form.ui.seRTS->geometry();
    QVERIFY2(field.left() >= gapStart, qPrintable(QString::number(field.left())));
    QVERIFY2(field.right() < msStart, qPrintable(QStringLiteral("%1 >= %2").arg(field.right()).arg(msStart)));
    // The field is at least as tall as the label and reaches over it at both ends, so no blank
    // strip of the label shows above or below.
    QVERIFY(field.top() <= label->y() && field.bottom() >= label->geometry().bottom());
    const auto* edit = form.ui.seRTS->findChild<QLineEdit*>();
    const int needed = edit->fontMetrics().horizontalAdvance(QStringLiteral("10000")) + 4;
    QVERIFY2(edit->width() >= needed, qPrintable(QStringLiteral("%1 < %2").arg(edit->width()).arg(needed)));
}

void TstMainForm::noControlIsDrawnOverAnother_data()
{
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<QString>("style");
    // Windows draws with its own style; "Windows" is the one of its kind at hand here.
    for (const char* style : {"Fusion", "Windows"}) {
        // The names pass through printf formatting, so "%%" gives one percent sign. The scale is
        // compared with the device pixel ratio, 1.5 for 150 %.
        QTest::addRow("100 %%, %s", style) << 1.0 << QString::fromLatin1(style);
        QTest::addRow("150 %%, %s", style) << 1.5 << QString::fromLatin1(style);
    }
}

// The scale is fixed when the program starts: a row for another scale runs
// this same row in a copy of the test started at that scale.
void TstMainForm::noControlIsDrawnOverAnother()
{
    QFETCH(qreal, scale);
    QFETCH(QString, style);
    // Compared as floating point numbers. In the copy started below the ratio already matches the
    // row, so it goes on to the real check.
    if (!qFuzzyCompare(qApp->devicePixelRatio(), scale)) {
        // Qt reads QT_SCALE_FACTOR when the application object is created, so it is handed to a
        // new process. The text that comes back is empty when the row passed there, and otherwise
        // becomes the failure message of this row.
        const QString failed = RowInChild::run("noControlIsDrawnOverAnother",
                                               {{QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale)}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        return;
    }
    const QString previousStyle = QApplication::style()->name();
    const auto restoreStyle = qScopeGuard([&] { QApplication::setStyle(previousStyle); });
    QVERIFY(QApplication::setStyle(style));

    Form form;
    form.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.window));
    // The application reports the highest ratio among its screens, so the window's own ratio is
    // confirmed before anything is measured.
    QCOMPARE(form.window.devicePixelRatio(), scale);
    // Looks at visible controls, so the window has to be shown first. The hidden progress bar,
    // which lies over the status bar by design, is left out for the same reason.
    const QStringList overlaps = Overlaps::find(&form.window);
    QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(QLatin1Char('\n'))));
}

// Creates the QApplication and runs the slots in the order of their declaration. The include after
// it brings in the meta-object code, which is needed because the class with Q_OBJECT stands in a
// .cpp file.
QTEST_MAIN(TstMainForm)
#include "tst_mainform.moc"
