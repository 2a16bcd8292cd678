#include "ui/LogPanel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

LogPanel::LogPanel(QWidget* parent)
    : QListWidget(parent)
    , m_limparLogs(new QAction(tr("Limpar Logs"), this))
{
    setAccessibleName(tr("Detalhes da Atualização"));
    // Every line has the same height: the view then lays out thousands of
    // lines without measuring each one.
    setUniformItemSizes(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextElideMode(Qt::ElideNone);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_limparLogs->setObjectName(QStringLiteral("popLimparLogs"));
    connect(m_limparLogs, &QAction::triggered, this, &LogPanel::Clear);
    addAction(m_limparLogs);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void LogPanel::AddLine(const QString& text)
{
    addItem(text);
    showLast();
}

void LogPanel::AppendToLastLine(const QString& suffix)
{
    if (count() == 0) {
        AddLine(suffix);
        return;
    }
    QListWidgetItem* last = item(count() - 1);
    last->setText(last->text() + suffix);
    showLast();
}

void LogPanel::RemoveLine(const QString& text)
{
    for (int row = 0; row < count(); ++row) {
        if (item(row)->text().compare(text, Qt::CaseInsensitive) == 0) {
            delete takeItem(row);
            return;
        }
    }
}

void LogPanel::Clear()
{
    clear();
}

QStringList LogPanel::lines() const
{
    QStringList all;
    all.reserve(count());
    for (int row = 0; row < count(); ++row)
        all.append(item(row)->text());
    return all;
}

void LogPanel::showLast()
{
    scrollToBottom();
}

void LogPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

// The operator may copy lines to report what went wrong.
void LogPanel::copySelection() const
{
    QStringList chosen;
    for (int row = 0; row < count(); ++row) {
        if (item(row)->isSelected())
            chosen.append(item(row)->text());
    }
    if (!chosen.isEmpty())
        QApplication::clipboard()->setText(chosen.join(QLatin1Char('\n')));
}
