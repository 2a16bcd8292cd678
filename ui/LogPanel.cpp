/*
 * Keeps a log as blocks of a plain-text document, one block per entry, with a separate entry
 * count. Adding, extending and removing edit the document through cursors, and reading walks its
 * blocks. The count must change together with the blocks, so entries have to go through these
 * methods, not the inherited text calls.
 */
#include "ui/LogPanel.h"

#include <QAction>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// One log entry is one line: a line break inside a text would split it.
QString oneLine(QString text)
{
    // The pair goes first: replaced singly, its two characters would leave two blanks.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

} // namespace

LogPanel::LogPanel(QWidget* parent)
    : QPlainTextEdit(parent)
    , m_limparLogs(new QAction(tr("Limpar Logs"), this))
{
    setAccessibleName(tr("Detalhes da Atualização"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false); // a long log would otherwise be kept twice
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    m_limparLogs->setObjectName(QStringLiteral("popLimparLogs"));
    connect(m_limparLogs, &QAction::triggered, this, &LogPanel::Clear);
    addAction(m_limparLogs);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void LogPanel::AddLine(const QString& text)
{
    // Read-only mode stops typing, not edits through a QTextCursor. One apart from the widget's
    // own cursor avoids overwriting text the operator has selected.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    // An empty document already has one block, which the first entry fills.
    if (m_lineCount > 0)
        end.insertBlock();
    end.insertText(oneLine(text));
    ++m_lineCount;
    showLast();
}

void LogPanel::AppendToLastLine(const QString& suffix)
{
    if (m_lineCount == 0) {
        AddLine(suffix);
        return;
    }
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(oneLine(suffix));
    showLast();
}

void LogPanel::RemoveLine(const QString& text)
{
    if (m_lineCount == 0)
        return;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        // Entries are stored with their line breaks turned into blanks, so a text that still holds
        // a break matches none.
        if (block.text().compare(text, Qt::CaseInsensitive) != 0)
            continue;
        // A sole line has no break beside it to cut.
        if (m_lineCount == 1) {
            Clear();
            return;
        }
        // The line goes with one of the breaks around it: the one after it,
        // or for the last line the one before.
        QTextCursor cut(document());
        if (block.next().isValid()) {
            cut.setPosition(block.position());
            cut.setPosition(block.next().position(), QTextCursor::KeepAnchor);
        } else {
            // A block's length includes its closing break. With "ab" and "cd", the last block
            // starts at 3, and the cut runs from 0 + 3 - 1 = 2 to 3 + 3 - 1 = 5, leaving "ab".
            cut.setPosition(block.previous().position() + block.previous().length() - 1);
            cut.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        }
        cut.removeSelectedText();
        --m_lineCount;
        return;
    }
}

void LogPanel::Clear()
{
    clear();
    m_lineCount = 0;
}

QStringList LogPanel::lines() const
{
    QStringList all;
    if (m_lineCount == 0)
        return all;
    all.reserve(m_lineCount);
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next())
        all.append(block.text());
    return all;
}

void LogPanel::showLast()
{
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}
