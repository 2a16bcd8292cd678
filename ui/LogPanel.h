#pragma once
// The running log of the main window: read-only text lines, the newest at the
// bottom and kept in view. Its pop-up menu has one entry, "Limpar Logs", which
// clears it. Nothing of it is written anywhere else.
//
// A plain-text document lays out only what is on screen, so adding a line
// costs the same with ten lines or with a hundred thousand.

#include <QPlainTextEdit>

class QAction;

class LogPanel : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogPanel(QWidget* parent = nullptr);

    // The text becomes the new last line, scrolled into view.
    void AddLine(const QString& text);
    // The last line gets the suffix; on an empty log the suffix becomes a line of its own.
    void AppendToLastLine(const QString& suffix);
    // Removes the first line, from the top, equal to the text without regard to
    // case; nothing when no line is equal.
    void RemoveLine(const QString& text);
    void Clear();

    QStringList lines() const;
    int lineCount() const { return m_lineCount; }
    QAction* limparLogsAction() const { return m_limparLogs; }

private:
    void showLast();

    // An empty document is also a log of one empty line; the count tells them apart.
    int m_lineCount = 0;
    QAction* m_limparLogs;
};
