#pragma once
// A host and a link without components for engine tests: it records what the
// engine logs, shows and writes, lets the test play the device by handing it
// answer bytes, and behaves like a TCP link when closed (the close is
// reported at once).

#include "protocol/Errors.h"
#include "transfer/Link.h"
#include "transfer/TransferEngine.h"
#include "transfer/TransferHost.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <utility>

class FakeHost : public Link, public TransferHost {
public:
    // How the link opens: at once, or its connect fails, or later through
    // finishOpen, or opening raises.
    enum class OpenMode { Succeed, Fail, Defer, Raise };
    // How the link answers the drain after the last frame: at once, drained
    // or not, or later through finishDrain.
    enum class DrainMode { Drained, NotDrained, Defer };

    TransferSettings settings;
    OpenMode openMode = OpenMode::Succeed;
    DrainMode drainMode = DrainMode::Drained;
    int failWriteAt = 0;     // the n-th write attempt throws; 0: none does
    bool autoAck = false;    // answer every frame with 0x06 once control returns
    bool valuesUnusable = false;   // prepareLink raises
    bool refuseOpenLink = false;   // linkOpened says no

    QStringList log;
    QList<QByteArray> frames;
    QList<int> positions;    // progress positions, in order
    QStringList statusTexts; // every status text set, in order
    int progressMaximum = -1;
    bool progressShown = false;
    int opens = 0;
    int writeAttempts = 0;
    int readCalls = 0;
    int drains = 0;
    int closesAfterSuccess = 0;
    int closesNow = 0;
    QStringList openingCalls;   // the engine's calls of opening, in order: "prepare", "opened", "not opened: why", "not connected: why"
    bool linkOpen = false;
    TransferEngine* engine = nullptr;

    // The device's bytes arrive: the link reports them as readable.
    void answer(const QByteArray& bytes)
    {
        m_pending += bytes;
        emit received();
    }
    // The peer goes away.
    void dropLink()
    {
        linkOpen = false;
        emit closed();
    }
    void clearLog() { log.clear(); }

    TransferSettings transferSettings() const override { return settings; }
    void logAdd(const QString& line) override { log << line; }
    void logAppend(const QString& suffix) override
    {
        // The log panel appends to its last line, or starts one when empty.
        if (log.isEmpty())
            log << suffix;
        else
            log.last() += suffix;
    }
    void progressStart(int maximum) override
    {
        progressMaximum = maximum;
        progressShown = true;
    }
    void progressPosition(int position) override { positions << position; }
    void progressHide() override { progressShown = false; }
    void statusText(const QString& text) override { statusTexts << text; }

    void prepareLink() override
    {
        openingCalls << QStringLiteral("prepare");
        if (valuesUnusable)
            throw EConvertError(QStringLiteral("'x' is not a valid integer value"));
    }
    bool linkOpened() override
    {
        openingCalls << QStringLiteral("opened");
        return !refuseOpenLink;
    }
    void linkNotOpened(const std::exception& error) override
    {
        openingCalls << QStringLiteral("not opened: ") + QString::fromUtf8(error.what());
    }
    void linkNotConnected(const QString& message) override
    {
        openingCalls << QStringLiteral("not connected: ") + message;
    }

    bool active() const override { return linkOpen; }
    void open() override
    {
        ++opens;
        if (openMode == OpenMode::Raise)
            throw ELinkError(QStringLiteral("no such port"));
        if (openMode != OpenMode::Defer)
            finishOpen(openMode == OpenMode::Succeed);
    }
    // The connect of a deferred opening ends.
    void finishOpen(bool ok)
    {
        linkOpen = ok;
        if (ok)
            emit opened();
        else
            emit connectFailed(QStringLiteral("connect failed"));
    }
    void write(const QByteArray& frame) override
    {
        if (++writeAttempts == failWriteAt)
            throw ELinkError(QStringLiteral("write failed"));
        frames << frame;
        if (autoAck)
            QMetaObject::invokeMethod(engine, [this] { answer(QByteArray(1, OrvaneUtils::ACK)); },
                                      Qt::QueuedConnection);
    }
    QByteArray readAll() override
    {
        ++readCalls;
        return std::exchange(m_pending, QByteArray());
    }
    void drain() override
    {
        ++drains;
        if (drainMode != DrainMode::Defer)
            finishDrain(drainMode == DrainMode::Drained);
    }
    void finishDrain(bool ok)
    {
        emit drained(ok, ok ? QString() : QStringLiteral("line stuck"));
    }
    void closeAfterSuccess() override
    {
        ++closesAfterSuccess;
        closeLink();
    }
    void close() override
    {
        ++closesNow;
        closeLink();
    }

private:
    void closeLink()
    {
        if (!linkOpen)
            return;
        linkOpen = false;
        emit closed();
    }

    QByteArray m_pending;
};

// An engine wired to a fake host and link.
struct EngineRig {
    FakeHost host;
    TransferEngine engine{host, host};
    EngineRig() { host.engine = &engine; }
};
