#pragma once
// The client's side of a telnet connection to a serial gateway, as bytes
// only (no socket): what to send first, what the gateway's bytes hold, and
// what to answer.
//
// - Data sent is escaped: every 0xFF goes out as 0xFF 0xFF.
// - Data received is unescaped: 0xFF 0xFF is one 0xFF byte; every other
//   telnet command (option negotiation, subnegotiation, NOP, GA, ...) is
//   taken out and never returned as data, even when split across chunks.
// - Negotiation: BINARY is asked for both ways and must be granted (without
//   it the gateway may drop a 0x00 after 0x0D); SUPPRESS-GO-AHEAD is
//   accepted; every other option is refused. A request is answered only when
//   it changes an option's state, so no negotiation loops.
// - With the serial port's settings (RFC 2217): the COM-PORT option is asked
//   for, and once granted the rate, 8 data bits, no parity, 1 stop bit and no
//   flow control are set; the gateway's acknowledgement of each must name the
//   value asked for. Notifications (line and modem state) are dropped.
//
//   TelnetChannel channel("10.0.0.7:4001", TelnetChannel::Settings{115200});
//   socket.write(channel.opening());
//   const QByteArray data = channel.receive(socket.readAll());
//   socket.write(channel.takeReplies());
//   if (channel.stage() == TelnetChannel::Stage::Failed) ... channel.failure()

#include <QByteArray>
#include <QString>

#include <optional>

class TelnetChannel {
public:
    // The serial port settings to set through RFC 2217.
    struct Settings {
        int baud = 19200;
    };
    enum class Stage { Negotiating, Ready, Failed };

    // `where` names the gateway's port in messages ("10.0.0.7:4001"); plain
    // telnet without `settings`.
    explicit TelnetChannel(QString where, std::optional<Settings> settings = std::nullopt);

    // The client's opening requests.
    QByteArray opening();
    // The data bytes among `bytes` received; negotiation replies are queued
    // for takeReplies().
    QByteArray receive(const QByteArray& bytes);
    QByteArray takeReplies();

    Stage stage() const { return m_stage; }
    // Why the gateway's port cannot be used, in English ("it refused BINARY mode").
    QString failure() const { return m_failure; }

    static QByteArray escape(const QByteArray& data);
    // Whether the first bytes of a connection are telnet negotiation.
    static bool startsWithNegotiation(const QByteArray& bytes);

    // Telnet's bytes (RFC 854, 856, 2217).
    enum : unsigned char {
        SE = 240, NOP = 241, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254, IAC = 255,
        BINARY = 0, SGA = 3, COM_PORT = 44,
    };

private:
    enum class Read { Data, Command, Option, Sub, SubCommand };
    // One option's state on one side: ours (WILL/WONT) or the gateway's (DO/DONT).
    struct Side {
        bool enabled = false;
        bool asked = false;   // we sent the request and wait for its answer
    };
    struct Option {
        Side local;    // we do it
        Side remote;   // the gateway does it
    };

    void command(unsigned char verb, unsigned char option);
    void subnegotiation(const QByteArray& body);
    void ask(unsigned char verb, unsigned char option);
    void send(unsigned char verb, unsigned char option);
    void sendPortSettings();
    void acknowledged(int command, const QByteArray& value);
    void fail(const QString& why);
    void checkReady();
    Option& option(unsigned char code) { return m_options[code]; }

    QString m_where;
    std::optional<Settings> m_settings;
    Stage m_stage = Stage::Negotiating;
    QString m_failure;
    Read m_read = Read::Data;
    unsigned char m_verb = 0;
    QByteArray m_sub;
    QByteArray m_replies;
    Option m_options[256];
    bool m_settingsSent = false;
    int m_acknowledgements = 0;   // of the port settings, one bit each
};
