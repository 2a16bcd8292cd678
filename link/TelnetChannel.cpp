#include "link/TelnetChannel.h"

namespace {

// RFC 2217's commands from the client; the server acknowledges each with
// the command plus 100 and the value in use.
enum PortCommand : unsigned char {
    SetBaudrate = 1, SetDatasize = 2, SetParity = 3, SetStopsize = 4, SetControl = 5,
};
constexpr int AcknowledgedFromServer = 100;
constexpr unsigned char EightBits = 8, NoParity = 1, OneStopBit = 1, NoFlowControl = 1;
constexpr int AllAcknowledged = (1 << SetBaudrate) | (1 << SetDatasize) | (1 << SetParity) | (1 << SetStopsize)
                                | (1 << SetControl);
// A subnegotiation longer than this is nothing the client needs; the rest of
// it is dropped unread.
constexpr int MaxSubnegotiation = 512;

QString parityName(int value)
{
    switch (value) {
    case 1: return QStringLiteral("none");
    case 2: return QStringLiteral("odd");
    case 3: return QStringLiteral("even");
    case 4: return QStringLiteral("mark");
    case 5: return QStringLiteral("space");
    default: return QString::number(value);
    }
}

QString stopBitsName(int value)
{
    switch (value) {
    case 1: return QStringLiteral("1");
    case 2: return QStringLiteral("2");
    case 3: return QStringLiteral("1.5");
    default: return QString::number(value);
    }
}

} // namespace

TelnetChannel::TelnetChannel(QString where, std::optional<Settings> settings)
    : m_where(std::move(where)), m_settings(settings)
{
}

QByteArray TelnetChannel::opening()
{
    ask(WILL, BINARY);
    ask(DO, BINARY);
    if (m_settings)
        ask(WILL, COM_PORT);
    return takeReplies();
}

QByteArray TelnetChannel::takeReplies()
{
    QByteArray out;
    out.swap(m_replies);
    return out;
}

QByteArray TelnetChannel::escape(const QByteArray& data)
{
    if (!data.contains(char(IAC)))
        return data;
    QByteArray out;
    out.reserve(data.size() + 16);
    for (const char c : data) {
        out += c;
        if (uchar(c) == IAC)
            out += c;
    }
    return out;
}

bool TelnetChannel::startsWithNegotiation(const QByteArray& bytes)
{
    if (bytes.size() < 2 || uchar(bytes[0]) != IAC)
        return false;
    const uchar verb = uchar(bytes[1]);
    return verb == SB || (verb >= WILL && verb <= DONT);
}

QByteArray TelnetChannel::receive(const QByteArray& bytes)
{
    QByteArray data;
    data.reserve(bytes.size());
    for (const char c : bytes) {
        const uchar b = uchar(c);
        switch (m_read) {
        case Read::Data:
            if (b == IAC)
                m_read = Read::Command;
            else
                data += c;
            break;
        case Read::Command:
            if (b == IAC) {
                data += c;
                m_read = Read::Data;
            } else if (b >= WILL && b <= DONT) {
                m_verb = b;
                m_read = Read::Option;
            } else if (b == SB) {
                m_sub.clear();
                m_read = Read::Sub;
            } else {
                m_read = Read::Data;   // NOP, GA, DM, BRK, ...: nothing for the client
            }
            break;
        case Read::Option:
            command(m_verb, b);
            m_read = Read::Data;
            break;
        case Read::Sub:
            if (b == IAC)
                m_read = Read::SubCommand;
            else if (m_sub.size() < MaxSubnegotiation)
                m_sub += c;
            break;
        case Read::SubCommand:
            if (b == IAC) {
                if (m_sub.size() < MaxSubnegotiation)
                    m_sub += c;
                m_read = Read::Sub;
            } else if (b == SE) {
                if (m_sub.size() < MaxSubnegotiation)
                    subnegotiation(m_sub);
                m_sub.clear();
                m_read = Read::Data;
            } else {
                // A subnegotiation cut short by another command: dropped.
                m_sub.clear();
                m_read = Read::Command;
                receive(QByteArray(1, char(b)));   // `b` is that command's verb
            }
            break;
        }
    }
    return data;
}

void TelnetChannel::command(unsigned char verb, unsigned char code)
{
    Option& o = option(code);
    const bool localWanted = code == BINARY || code == SGA || (code == COM_PORT && m_settings);
    const bool remoteWanted = code == BINARY || code == SGA;
    const bool localNeeded = code == BINARY || (code == COM_PORT && m_settings);
    const bool remoteNeeded = code == BINARY;
    switch (verb) {
    case DO:
        if (!localWanted) {
            send(WONT, code);
            break;
        }
        if (!o.local.enabled && !o.local.asked)
            send(WILL, code);
        o.local.asked = false;
        if (!o.local.enabled) {
            o.local.enabled = true;
            if (code == COM_PORT)
                sendPortSettings();
        }
        break;
    case DONT:
        if (o.local.enabled && !o.local.asked)
            send(WONT, code);
        o.local = {};
        if (code == BINARY)
            fail(QStringLiteral("the gateway refused binary mode (telnet BINARY), without which it may drop bytes "
                                "of the firmware"));
        else if (localNeeded)
            fail(QStringLiteral("the gateway's port takes no serial settings (it refused RFC 2217's COM-PORT "
                                "option): make it an RFC 2217 port, or use telnet://%1 with the rate set on the "
                                "gateway")
                     .arg(m_where));
        break;
    case WILL:
        if (!remoteWanted) {
            send(DONT, code);
            break;
        }
        if (!o.remote.enabled && !o.remote.asked)
            send(DO, code);
        o.remote = {true, false};
        break;
    case WONT:
        if (o.remote.enabled && !o.remote.asked)
            send(DONT, code);
        if (remoteNeeded)
            fail(QStringLiteral("the gateway refused to send in binary mode (telnet BINARY), without which bytes "
                                "of the device's answers may be lost"));
        o.remote = {};
        break;
    default:
        break;
    }
    checkReady();
}

void TelnetChannel::subnegotiation(const QByteArray& body)
{
    if (body.size() < 2 || uchar(body[0]) != COM_PORT || !m_settings)
        return;
    const int command = uchar(body[1]);
    if (command > AcknowledgedFromServer)
        acknowledged(command - AcknowledgedFromServer, body.mid(2));
    // Line and modem state notifications, signatures: nothing for the transfer.
}

void TelnetChannel::acknowledged(int command, const QByteArray& value)
{
    if (!m_settingsSent || value.isEmpty())
        return;
    const int first = uchar(value[0]);
    switch (command) {
    case SetBaudrate: {
        if (value.size() < 4)
            return;
        const quint32 baud = (quint32(uchar(value[0])) << 24) | (quint32(uchar(value[1])) << 16)
                             | (quint32(uchar(value[2])) << 8) | quint32(uchar(value[3]));
        if (baud != quint32(m_settings->baud)) {
            fail(QStringLiteral("the gateway set its port to %1 bit/s, not the %2 bit/s asked for: give a rate "
                                "its port can run (--baud, or baud in the manifest)")
                     .arg(baud).arg(m_settings->baud));
            return;
        }
        break;
    }
    case SetDatasize:
        if (first != EightBits) {
            fail(QStringLiteral("the gateway's port runs %1 data bits, not the 8 asked for").arg(first));
            return;
        }
        break;
    case SetParity:
        if (first != NoParity) {
            fail(QStringLiteral("the gateway's port keeps parity %1, not the none asked for").arg(parityName(first)));
            return;
        }
        break;
    case SetStopsize:
        if (first != OneStopBit) {
            fail(QStringLiteral("the gateway's port keeps %1 stop bits, not the 1 asked for").arg(stopBitsName(first)));
            return;
        }
        break;
    case SetControl:
        if (first != NoFlowControl) {
            fail(QStringLiteral("the gateway's port keeps its flow control (setting %1), not the none asked for")
                     .arg(first));
            return;
        }
        break;
    default:
        return;
    }
    m_acknowledgements |= 1 << command;
    checkReady();
}

void TelnetChannel::ask(unsigned char verb, unsigned char code)
{
    Side& side = (verb == WILL || verb == WONT) ? option(code).local : option(code).remote;
    side.asked = true;
    send(verb, code);
}

void TelnetChannel::send(unsigned char verb, unsigned char code)
{
    m_replies += char(IAC);
    m_replies += char(verb);
    m_replies += char(code);
}

void TelnetChannel::sendPortSettings()
{
    if (m_settingsSent)
        return;
    m_settingsSent = true;
    const auto command = [this](unsigned char code, const QByteArray& value) {
        m_replies += char(IAC);
        m_replies += char(SB);
        m_replies += char(COM_PORT);
        m_replies += char(code);
        m_replies += escape(value);
        m_replies += char(IAC);
        m_replies += char(SE);
    };
    const quint32 baud = quint32(m_settings->baud);
    const char rate[4] = {char(baud >> 24), char(baud >> 16), char(baud >> 8), char(baud)};
    command(SetBaudrate, QByteArray(rate, 4));
    command(SetDatasize, QByteArray(1, char(EightBits)));
    command(SetParity, QByteArray(1, char(NoParity)));
    command(SetStopsize, QByteArray(1, char(OneStopBit)));
    command(SetControl, QByteArray(1, char(NoFlowControl)));
}

void TelnetChannel::fail(const QString& why)
{
    if (m_stage == Stage::Failed)
        return;
    m_stage = Stage::Failed;
    m_failure = why;
}

void TelnetChannel::checkReady()
{
    if (m_stage != Stage::Negotiating)
        return;
    if (!option(BINARY).local.enabled || !option(BINARY).remote.enabled)
        return;
    if (m_settings && m_acknowledgements != AllAcknowledged)
        return;
    m_stage = Stage::Ready;
}
