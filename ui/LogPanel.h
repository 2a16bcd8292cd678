#pragma once
// The running log of the main window: a read-only list of text lines, newest
// at the bottom and kept in view. Its pop-up menu has one entry, "Limpar Logs",
// which clears it. Nothing of it is written anywhere else.

#include <QListWidget>

class QAction;

class LogPanel : public QListWidget {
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
    QAction* limparLogsAction() const { return m_limparLogs; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showLast();
    void copySelection() const;

    QAction* m_limparLogs;
};
