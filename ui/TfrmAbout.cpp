/*
 * Fills the About box once on construction and turns a plain label into a web link. The label's
 * mouse events pass through eventFilter(), which switches its colour and cursor and recognises
 * clicks. A click hands makerAddress() to the opener held in m_openLink. The settings file name
 * comes separately, through setSettingsFile().
 */
#include "ui/TfrmAbout.h"

#include "protocol/OrvaneUtils.h"
#include "ui/WindowFrame.h"
#include "ui_TfrmAbout.h"

#include <QDesktopServices>
#include <QFontMetrics>
#include <QMouseEvent>

TfrmAbout::TfrmAbout(const QString& version, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::TfrmAbout)
    , m_openLink([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    ui->setupUi(this);
    FixWindowFrame(this, TitleButtons::CloseOnly);
    ui->Label6->installEventFilter(this);
    FormCreate(version);
}

TfrmAbout::~TfrmAbout()
{
    delete ui;
}

QUrl TfrmAbout::makerAddress()
{
    return QUrl(QStringLiteral("https://www.orvane.example"));
}

void TfrmAbout::FormCreate(const QString& version)
{
    setWindowTitle(QStringLiteral("Sobre - Velumet"));
    ui->Label3->setText(version);
    ui->lblDataComp->setText(QStringLiteral("Compilado: ")
                             + OrvaneUtils::PadDate(OrvaneUtils::ExeFileDate()));
    ui->Label6->setText(makerAddress().toString());
    setLinkLook(Qt::black, Qt::ArrowCursor);
}

void TfrmAbout::setSettingsFile(const QString& fileName)
{
    const QString prefix = QStringLiteral("Configurações: ");
    const QFontMetrics metrics(ui->lblArqConfig->font());
    // Only the file name is shortened, never the prefix: a 300 pixel label with a 90 pixel prefix
    // leaves 210 for the name.
    const int room = ui->lblArqConfig->width() - metrics.horizontalAdvance(prefix);
    ui->lblArqConfig->setText(prefix + metrics.elidedText(fileName, Qt::ElideMiddle, room));
    ui->lblArqConfig->setToolTip(fileName);
    ui->lblArqConfig->setAccessibleDescription(fileName);
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != ui->Label6)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove:
        Label6MouseMove();
        break;
    case QEvent::Leave:
        Label6MouseLeave();
        break;
    case QEvent::MouseButtonPress:
        m_pressedOnLink = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        break;
    case QEvent::MouseButtonRelease: {
        // A click is a press and a release on the label, as with a button.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Qt sends the release to the label that took the press even when the pointer has left it,
        // so the position is tested: on a label 100 pixels wide, a release at x = 120 opens
        // nothing.
        const bool click = m_pressedOnLink && mouse->button() == Qt::LeftButton
            && ui->Label6->rect().contains(mouse->position().toPoint());
        m_pressedOnLink = false;
        if (click)
            Label6Click();
        break;
    }
    default:
        break;
    }
    // The label's events are watched, not consumed, so it still handles them itself.
    return QDialog::eventFilter(watched, event);
}

void TfrmAbout::Label6MouseMove()
{
    setLinkLook(QColor(0, 0, 255), Qt::PointingHandCursor);
}

void TfrmAbout::Label6MouseLeave()
{
    setLinkLook(Qt::black, Qt::ArrowCursor);
}

void TfrmAbout::Label6Click()
{
    // Calling an empty std::function throws; with an empty opener a click does nothing.
    if (m_openLink)
        m_openLink(makerAddress());
}

void TfrmAbout::setLinkLook(const QColor& colour, Qt::CursorShape cursor)
{
    QPalette palette = ui->Label6->palette();
    palette.setColor(QPalette::WindowText, colour);
    ui->Label6->setPalette(palette);
    ui->Label6->setCursor(cursor);
}
