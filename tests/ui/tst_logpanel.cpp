// The log panel: its four operations, the pop-up menu and a long log.

#include "ui/LogPanel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

// Drives a LogPanel through the calls a program makes and the input an operator gives, then
// compares the lines it reports with an expected list. The append and removal tests are table
// driven: QtTest runs the slot once per row of its _data slot, and a fresh panel is filled from
// that row. Tests that need scrolling, keys, the pop-up menu or the clipboard use ShownPanel and
// wait until the window is exposed before they act. No panel is shared between tests, so their
// order does not matter.
class TstLogPanel : public QObject {
    Q_OBJECT

private slots:
    void addLineKeepsTheNewLineInView();
    void appendToLastLine_data();
    void appendToLastLine();
    void removeLine_data();
    void removeLine();
    void emptyLinesAndLineBreaks();
    void operatorCannotEditLines();
    void limparLogsFromThePopUpMenu();
    void copySelectedLines();
    void thousandsOfLines();
};

namespace {

// A panel holding the given lines, shown small enough to need scrolling.
struct ShownPanel {
    LogPanel panel;
    // The lines go in before show(), and the constructor does not wait for the window. A test that
    // sends input or checks geometry has to wait for exposure itself.
    explicit ShownPanel(const QStringList& lines = {})
    {
        panel.resize(300, 120);
        for (const QString& line : lines)
            panel.AddLine(line);
        panel.show();
    }
    bool lastLineInView() const
    {
        // A separate cursor is moved to the end, so the panel's own cursor and selection stay as
        // they were. cursorRect() answers in viewport coordinates, which is why it can be held
        // against viewport()->rect(). contains() asks for the whole rectangle, so a last line that
        // is cut at the edge counts as out of view.
        QTextCursor end(panel.document());
        end.movePosition(QTextCursor::End);
        return panel.viewport()->rect().contains(panel.cursorRect(end));
    }
};

} // namespace

void TstLogPanel::addLineKeepsTheNewLineInView()
{
    ShownPanel shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.panel));
    for (int i = 1; i <= 200; ++i)
        shown.panel.AddLine(QStringLiteral("Bloco %1").arg(i));
    QCOMPARE(shown.panel.lines().size(), 200);
    QCOMPARE(shown.panel.lines().last(), QStringLiteral("Bloco 200"));
    // Scrolling may settle only after events have run, so this polls with the event loop running
    // instead of checking once.
    QTRY_VERIFY(shown.lastLineInView());

    // The operator scrolled up to read; the next line brings the end back.
    shown.panel.verticalScrollBar()->setValue(0);
    // Proves that the end really left the view. Without this, the next check could pass though the
    // panel never scrolled.
    QVERIFY(!shown.lastLineInView());
    // The number of lines stays the same here, yet a longer last line must bring the end back just
    // as a new line does.
    shown.panel.AppendToLastLine(QStringLiteral(" - Bloco recebido"));
    QTRY_VERIFY(shown.lastLineInView());
    shown.panel.verticalScrollBar()->setValue(0);
    shown.panel.AddLine(QStringLiteral("Dados transmitidos com sucesso"));
    QTRY_VERIFY(shown.lastLineInView());
}

void TstLogPanel::appendToLastLine_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("empty log: the suffix alone")
        << QStringList() << QStringLiteral(" - Não houve reposta do painel")
        << QStringList{QStringLiteral(" - Não houve reposta do painel")};
    QTest::newRow("only the last line changes")
        << QStringList{"Enviando bloco 1", "Enviando bloco 2"} << QStringLiteral(" - Bloco recebido")
        << QStringList{"Enviando bloco 1", "Enviando bloco 2 - Bloco recebido"};
    // The empty string counts as a line, so the suffix lands on it and not on "a", and the log
    // still has two lines.
    QTest::newRow("an empty last line takes the suffix")
        << QStringList{"a", ""} << QStringLiteral(" - Falha na transmissão")
        << QStringList{"a", " - Falha na transmissão"};
}

void TstLogPanel::appendToLastLine()
{
    QFETCH(QStringList, before);
    QFETCH(QString, suffix);
    QFETCH(QStringList, after);
    LogPanel panel;
    for (const QString& line : before)
        panel.AddLine(line);
    panel.AppendToLastLine(suffix);
    QCOMPARE(panel.lines(), after);
}

void TstLogPanel::removeLine_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("after");

    // The second and fourth lines differ only in case. "CARREGANDO 10%" matches both, and the one
    // nearer the top has to go, leaving three lines with the lower-case one last.
    const QStringList log{"Lendo arquivo", "Carregando 10%", "Carregando 20%", "carregando 10%"};
    QTest::newRow("other case, only the first equal line")
        << log << QStringLiteral("CARREGANDO 10%")
        << QStringList{"Lendo arquivo", "Carregando 20%", "carregando 10%"};
    // Needs a comparison that knows Unicode case: folding ASCII letters alone would leave "ã" and
    // "Ã" different and remove nothing.
    QTest::newRow("accented letters in another case")
        << QStringList{"Transmissão concluída", "x"} << QStringLiteral("TRANSMISSÃO CONCLUÍDA")
        << QStringList{"x"};
    QTest::newRow("a line that only starts with the text stays")
        << log << QStringLiteral("Carregando") << log;
    QTest::newRow("no equal line: nothing removed") << log << QStringLiteral("Carregando 30%") << log;
    QTest::newRow("the first line") << log << QStringLiteral("lendo ARQUIVO")
                                    << QStringList{"Carregando 10%", "Carregando 20%", "carregando 10%"};
    QTest::newRow("the last line") << QStringList{"a", "b", "c"} << QStringLiteral("C")
                                   << QStringList{"a", "b"};
    // The result must be a list with no entries, not a list holding one empty line.
    QTest::newRow("the only line") << QStringList{"Carregando..."} << QStringLiteral("carregando...")
                                   << QStringList();
    // A null QString as the text finds the line "", so null and empty mean the same here.
    QTest::newRow("an empty line") << QStringList{"a", "", "b"} << QString() << QStringList{"a", "b"};
    QTest::newRow("empty log") << QStringList() << QStringLiteral("x") << QStringList();
}

void TstLogPanel::removeLine()
{
    QFETCH(QStringList, before);
    QFETCH(QString, text);
    QFETCH(QStringList, after);
    LogPanel panel;
    for (const QString& line : before)
        panel.AddLine(line);
    panel.RemoveLine(text);
    QCOMPARE(panel.lines(), after);
}

// An empty line is a line; a text with a line break is still one line.
void TstLogPanel::emptyLinesAndLineBreaks()
{
    LogPanel panel;
    panel.AddLine(QString());
    QCOMPARE(panel.lines(), QStringList{QString()});
    panel.AddLine(QStringLiteral("x"));
    QCOMPARE(panel.lines(), (QStringList{QString(), "x"}));
    panel.RemoveLine(QStringLiteral("x"));
    // With "x" gone, the empty first line is the last one again and takes the suffix.
    panel.AppendToLastLine(QStringLiteral(" - Bloco recebido"));
    QCOMPARE(panel.lines(), QStringList{QStringLiteral(" - Bloco recebido")});
    panel.AddLine(QStringLiteral("Erro:\nlinha dois"));
    QCOMPARE(panel.lines().size(), 2);
    QCOMPARE(panel.lineCount(), 2);
    panel.RemoveLine(QStringLiteral(" - bloco recebido"));
    // The text is taken from lines() and not written out, so the test does not depend on how the
    // panel reports the break inside the line.
    panel.RemoveLine(panel.lines().constFirst());
    QCOMPARE(panel.lines(), QStringList());
    // After the log was emptied by removals, a new line must not be preceded by a leftover blank
    // one.
    panel.AddLine(QStringLiteral("de novo"));
    QCOMPARE(panel.lines(), QStringList{QStringLiteral("de novo")});
}

void TstLogPanel::operatorCannotEditLines()
{
    ShownPanel shown({"Lendo arquivo", "Carregando..."});
    QVERIFY(QTest::qWaitForWindowExposed(&shown.panel));
    shown.panel.setFocus();
    // Clicks near the top left, at the first line, so that the keys below would have text to act
    // on if editing were possible.
    QTest::mouseDClick(shown.panel.viewport(), Qt::LeftButton, {}, QPoint(10, 5));
    QTest::keyClicks(&shown.panel, QStringLiteral("abc"));
    QTest::keyClick(&shown.panel, Qt::Key_Delete);
    QTest::keyClick(&shown.panel, Qt::Key_Backspace);
    QTest::keyClick(&shown.panel, Qt::Key_Return);
    QTest::keySequence(&shown.panel, QKeySequence::Cut);
    QTest::keySequence(&shown.panel, QKeySequence::Paste);
    QCOMPARE(shown.panel.lines(), (QStringList{"Lendo arquivo", "Carregando..."}));
}

void TstLogPanel::limparLogsFromThePopUpMenu()
{
    ShownPanel shown({"Enviando bloco 1", "Enviando bloco 2"});
    QVERIFY(QTest::qWaitForWindowExposed(&shown.panel));

    QStringList entries;
    bool sawMenu = false;
    // Has to be armed before the event is sent, because sendEvent() returns only after the menu
    // has closed. The locals captured by reference are still alive while the menu is up. If no
    // menu appears, sawMenu stays false and the test fails below.
    QTimer::singleShot(0, this, [&] {
        // The menu runs its own loop; pick the entry once it is up.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        sawMenu = true;
        for (QAction* a : menu->actions())
            entries << a->text();
        if (!menu->actions().isEmpty())
            menu->actions().first()->trigger();
        // Triggering an action from code does not close the menu, and its loop would keep running
        // without this.
        menu->close();
    });
    const QPoint at = shown.panel.viewport()->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, shown.panel.viewport()->mapToGlobal(at));
    QApplication::sendEvent(shown.panel.viewport(), &event);

    QVERIFY(sawMenu);
    QCOMPARE(entries, QStringList{QStringLiteral("Limpar Logs")});
    QCOMPARE(shown.panel.lines(), QStringList());
    QCOMPARE(shown.panel.toPlainText(), QString());
    QCOMPARE(shown.panel.limparLogsAction()->objectName(), QStringLiteral("popLimparLogs"));

    // The log goes on after clearing, and an answer that comes late stands alone.
    shown.panel.AppendToLastLine(QStringLiteral(" - Não houve reposta do painel"));
    QCOMPARE(shown.panel.lines(), QStringList{QStringLiteral(" - Não houve reposta do painel")});
}

void TstLogPanel::copySelectedLines()
{
    ShownPanel shown({"um", "dois", "três"});
    QVERIFY(QTest::qWaitForWindowExposed(&shown.panel));
    // Empties the clipboard, so text left from earlier cannot make the comparison pass.
    QApplication::clipboard()->clear();
    QTest::keySequence(&shown.panel, QKeySequence::SelectAll);
    QTest::keySequence(&shown.panel, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("um\ndois\ntrês"));
}

void TstLogPanel::thousandsOfLines()
{
    ShownPanel shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.panel));
    const int total = 20000;
    for (int i = 1; i <= total; ++i) {
        shown.panel.AddLine(QStringLiteral("Enviando bloco %1 de %2").arg(i).arg(total));
        shown.panel.AppendToLastLine(QStringLiteral(" - Bloco recebido"));
    }
    shown.panel.RemoveLine(QStringLiteral("ENVIANDO BLOCO 10000 DE 20000 - BLOCO RECEBIDO"));
    const QStringList lines = shown.panel.lines();
    QCOMPARE(lines.size(), total - 1);
    // Block 10000 stood at index 9999. Once it is removed, index 9998 still holds block 9999, and
    // block 10001 has moved up to index 9999.
    QCOMPARE(lines.at(9998), QStringLiteral("Enviando bloco 9999 de 20000 - Bloco recebido"));
    QCOMPARE(lines.at(9999), QStringLiteral("Enviando bloco 10001 de 20000 - Bloco recebido"));
    QTRY_VERIFY(shown.lastLineInView());
    shown.panel.Clear();
    QCOMPARE(shown.panel.lines(), QStringList());
    QCOMPARE(shown.panel.toPlainText(), QString());
}

QTEST_MAIN(TstLogPanel)
#include "tst_logpanel.moc"
