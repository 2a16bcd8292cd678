#pragma once
// The real main window, offscreen, set up for a transfer the way an operator
// would set it up, and the checks every fault scenario ends with.

#include "../app/WindowFixture.h"
#include "ui_TFrmMek.h"


namespace FaultWindow {

struct Setup {
    int blocks = 3;
    bool crc16 = false;
    bool waitAnswer = true;
    int timeoutMs = 300;
    int delayMs = 5;
    int blockSize = 8;
};

// A block table of `blocks` blocks of `blockSize` bytes, as a finished load
// leaves it, and the transfer's values in the window's fields.
inline void prepare(TFrmMek& w, const Setup& s)
{
    w.BlockCount = s.blocks;
    w.Blocks = QVector<QByteArray>(s.blocks + 1);
    for (int k = 1; k <= s.blocks; ++k)
        w.Blocks[k] = QByteArray(s.blockSize, char(0x40 + k));
    auto* f = w.form();
    f->BtnEnviar->setEnabled(true);
    f->cmbProtocolo->setCurrentIndex(s.crc16 ? 1 : 0);
    f->chkWaitReturn->setChecked(s.waitAnswer);
    f->seTimeout->setValue(s.timeoutMs);
    f->seDelay->setValue(s.delayMs);
    f->seRTS->setValue(1);
}

inline void useTcp(TFrmMek& w, quint16 port)
{
    w.form()->rdoTCP->click();
    w.form()->edtRemoteHost->setText(QStringLiteral("127.0.0.1"));
    w.form()->edtRemotePort->setText(QString::number(port));
}

inline void useSerial(TFrmMek& w, const QString& portPath)
{
    auto* f = w.form();
    f->rdoSerial->click();
    f->cmbPorta->addItem(portPath);
    f->cmbPorta->setCurrentIndex(f->cmbPorta->count() - 1);
    f->cmbTaxa->setCurrentIndex(f->cmbTaxa->findText(QStringLiteral("115200")));
}

// Back where it started: no transfer, no link, the lamp red, every field
// that a link locks available again.
inline bool idle(TFrmMek& w)
{
    auto* f = w.form();
    return !w.engine().busy() && !w.comPort().Active() && !w.clientSocket().Active()
        && f->pnlStatusSerial->palette().color(QPalette::Window) == QColor(255, 0, 0)
        && f->btnProcurarArq->isEnabled() && f->seTimeout->isEnabled() && f->seDelay->isEnabled()
        && f->BtnEnviar->isEnabled() && f->rdoSerial->isEnabled() && f->rdoTCP->isEnabled()
        && !f->ProgressBar->isVisible();
}

inline QStringList log(TFrmMek& w)
{
    return w.form()->Memo->lines();
}

} // namespace FaultWindow
