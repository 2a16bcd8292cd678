// The telnet side of a gateway link as bytes: escaping, commands taken out
// of the data wherever a chunk ends, the negotiation's answers, and the
// RFC 2217 settings and the gateway's acknowledgements of them.

#include "link/TelnetChannel.h"

#include <QtTest>

namespace {

using T = TelnetChannel;

// Each value is narrowed to one char and appended singly, so 0x00 and 0xFF can be listed like any
// other byte; a zero doesn't end the array as it would in a C string.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (const int v : values)
        b += char(v);
    return b;
}

QByteArray command(int verb, int option)
{
    return bytes({T::IAC, verb, option});
}

// An acknowledgement carries the command's code plus 100, so code 1 goes out as 101. The value is
// inserted as given: a caller whose value holds 0xFF must double it first, or the byte would read
// as the start of a command.
QByteArray portAck(int code, const QByteArray& value)
{
    return bytes({T::IAC, T::SB, T::COM_PORT, code + 100}) + value + bytes({T::IAC, T::SE});
}

// What ser2net sends on a telnet port as the connection opens.
QByteArray gatewayGreeting()
{
    return command(T::WILL, T::SGA) + command(T::DO, T::SGA) + command(T::WILL, 1) + command(T::DONT, 1)
           + command(T::DO, T::BINARY) + command(T::WILL, T::BINARY);
}

// Four bytes, highest first: 115200 is 0x0001C200 and gives 00 01 C2 00. Nothing is escaped here.
QByteArray rateValue(quint32 baud)
{
    return bytes({int(baud >> 24) & 0xFF, int(baud >> 16) & 0xFF, int(baud >> 8) & 0xFF, int(baud) & 0xFF});
}

// The acknowledgements of the five settings, values as given.
QByteArray settingsAcks(quint32 baud, int dataBits = 8, int parity = 1, int stopBits = 1, int control = 1)
{
    // The defaults repeat what the channel asks for, so a row that changes one argument tests one
    // mismatch alone. Only the rate goes through escape(), since the other values used here are
    // small numbers.
    return portAck(1, T::escape(rateValue(baud))) + portAck(2, bytes({dataBits})) + portAck(3, bytes({parity}))
           + portAck(4, bytes({stopBits})) + portAck(5, bytes({control}));
}

} // namespace

// No socket or event loop takes part: bytes go in through receive(), which returns the data, and
// takeReplies() hands over the pending answers and empties them, so every check is immediate.
class TestTelnetChannel : public QObject {
    Q_OBJECT

private slots:
    void escapeDoublesEveryFF()
    {
        QCOMPARE(T::escape(bytes({0x01, 0xFF, 0x02, 0xFF, 0xFF})), bytes({0x01, 0xFF, 0xFF, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}));
        // CR, NUL and LF pass unchanged; only 0xFF has a second meaning on the line.
        QCOMPARE(T::escape(bytes({0x0D, 0x00, 0x0A})), bytes({0x0D, 0x00, 0x0A}));
    }

    // The data alone comes out, whichever way the gateway's bytes are cut.
    void commandsNeverReachTheData_data()
    {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("doubled FF") << bytes({0x06, 0xFF, 0xFF, 0x15}) << bytes({0x06, 0xFF, 0x15});
        QTest::newRow("negotiation between data") << bytes({0x06}) + command(T::WILL, T::SGA) + bytes({0x15})
                                                  << bytes({0x06, 0x15});
        // These commands are two bytes long, without an option byte. A parser that expected a
        // third would swallow the 0x02 or 0x03 behind them.
        QTest::newRow("NOP and GA") << bytes({0x01, T::IAC, T::NOP, 0x02, T::IAC, 249, 0x03}) << bytes({0x01, 0x02, 0x03});
        QTest::newRow("modem state notification")
            << bytes({0x06}) + portAck(7, bytes({0x30})) + bytes({0x06}) << bytes({0x06, 0x06});
        // The value's FF FF is followed by IAC SE, three FFs in a row. They must be paired from
        // the left: pairing the last two would hide the end of the subnegotiation and lose the
        // 0x41.
        QTest::newRow("subnegotiation holding a doubled FF")
            << portAck(6, bytes({0xFF, 0xFF})) + bytes({0x41}) << bytes({0x41});
        QTest::newRow("CR NUL kept in binary mode") << bytes({0x0D, 0x00, 0x0D, 0x0A}) << bytes({0x0D, 0x00, 0x0D, 0x0A});
    }
    void commandsNeverReachTheData()
    {
        QFETCH(QByteArray, received);
        QFETCH(QByteArray, data);
        // Every cut of the stream into two chunks, and byte by byte.
        for (qsizetype cut = 0; cut <= received.size(); ++cut) {
            // Parser state lasts from one receive() to the next, so each cut needs a fresh
            // channel. With 06 FF FF 15 cut at 2, the first chunk ends in a lone FF, which must be
            // held until the next chunk shows it to be data. The first and last cuts also pass an
            // empty chunk.
            T channel(QStringLiteral("gw:1"), T::Settings{9600});
            QByteArray out = channel.receive(received.left(cut));
            out += channel.receive(received.mid(cut));
            QCOMPARE(out, data);
        }
        T channel(QStringLiteral("gw:1"), T::Settings{9600});
        QByteArray out;
        for (const char c : received)
            out += channel.receive(QByteArray(1, c));
        QCOMPARE(out, data);
    }

    // Plain telnet against ser2net's opening: BINARY both ways, SGA taken,
    // echo refused, nothing answered twice.
    void telnetNegotiation()
    {
        // Without Settings the channel speaks plain telnet: its opening offers no COM_PORT, and it
        // is ready without any port settings being acknowledged.
        T channel(QStringLiteral("gw:1"));
        QCOMPARE(channel.opening(), command(T::WILL, T::BINARY) + command(T::DO, T::BINARY));
        QCOMPARE(channel.receive(gatewayGreeting()), QByteArray());
        // SGA answered, its echo offer refused; DONT ECHO for an echo that is off, and the
        // BINARY grants of what was asked, need no answer.
        QCOMPARE(channel.takeReplies(), command(T::DO, T::SGA) + command(T::WILL, T::SGA) + command(T::DONT, 1));
        QCOMPARE(channel.stage(), T::Stage::Ready);
        // SGA and BINARY are already in force, so repeating them brings no answer. Only option 24
        // is new, and it is refused.
        channel.receive(command(T::WILL, T::SGA) + command(T::DO, T::BINARY) + command(T::DO, 24));
        QCOMPARE(channel.takeReplies(), command(T::WONT, 24));
        QCOMPARE(channel.stage(), T::Stage::Ready);
    }

    void rfc2217SetsThePortAndChecksTheAnswers_data()
    {
        // The failure column holds a fragment, which is looked for inside the channel's whole
        // message.
        QTest::addColumn<QByteArray>("acks");
        QTest::addColumn<QString>("failure");   // empty: ready
        QTest::newRow("as asked") << settingsAcks(115200) << QString();
        QTest::newRow("another rate") << settingsAcks(57600)
                                      << QStringLiteral("the gateway set its port to 57600 bit/s, not the 115200 bit/s asked for");
        QTest::newRow("7 data bits") << settingsAcks(115200, 7) << QStringLiteral("runs 7 data bits, not the 8 asked for");
        QTest::newRow("even parity") << settingsAcks(115200, 8, 3) << QStringLiteral("keeps parity even");
        QTest::newRow("2 stop bits") << settingsAcks(115200, 8, 1, 2) << QStringLiteral("keeps 2 stop bits");
        QTest::newRow("hardware flow control") << settingsAcks(115200, 8, 1, 1, 3)
                                               << QStringLiteral("keeps its flow control (setting 3)");
        QTest::newRow("COM-PORT refused") << command(T::DONT, T::COM_PORT)
                                          << QStringLiteral("it refused RFC 2217's COM-PORT option): make it an RFC "
                                                            "2217 port, or use telnet://gw:1 with the rate set on the "
                                                            "gateway");
        // This refusal comes after the test has already granted BINARY, so it withdraws the grant,
        // and that too must end in Failed.
        QTest::newRow("binary refused") << command(T::DONT, T::BINARY) << QStringLiteral("refused binary mode");
    }
    void rfc2217SetsThePortAndChecksTheAnswers()
    {
        QFETCH(QByteArray, acks);
        QFETCH(QString, failure);
        T channel(QStringLiteral("gw:1"), T::Settings{115200});
        QCOMPARE(channel.opening(),
                 command(T::WILL, T::BINARY) + command(T::DO, T::BINARY) + command(T::WILL, T::COM_PORT));
        // Granted, and the settings follow at once.
        channel.receive(command(T::DO, T::BINARY) + command(T::WILL, T::BINARY));
        QCOMPARE(channel.takeReplies(), QByteArray());
        // The first two bytes, IAC DONT, pick out both refusal rows whatever their option. Those
        // rows never get DO COM_PORT, so no settings are expected from them.
        const bool refusal = acks.startsWith(command(T::DONT, 0).left(2));
        if (!refusal) {
            channel.receive(command(T::DO, T::COM_PORT));
            // The rate can stand unescaped because 115200 has no 0xFF among its bytes. The
            // comparison fixes the order too: rate, data bits, parity, stop bits, flow control.
            const QByteArray settings = bytes({T::IAC, T::SB, T::COM_PORT, 1}) + rateValue(115200)
                                        + bytes({T::IAC, T::SE, T::IAC, T::SB, T::COM_PORT, 2, 8, T::IAC, T::SE, T::IAC,
                                                 T::SB, T::COM_PORT, 3, 1, T::IAC, T::SE, T::IAC, T::SB, T::COM_PORT, 4,
                                                 1, T::IAC, T::SE, T::IAC, T::SB, T::COM_PORT, 5, 1, T::IAC, T::SE});
            QCOMPARE(channel.takeReplies(), settings);
            // Sending the settings isn't enough: Ready comes only with the acknowledgements.
            QCOMPARE(channel.stage(), T::Stage::Negotiating);
        }
        channel.receive(acks);
        if (failure.isEmpty()) {
            QCOMPARE(channel.stage(), T::Stage::Ready);
            return;
        }
        QCOMPARE(channel.stage(), T::Stage::Failed);
        QVERIFY2(channel.failure().contains(failure), qPrintable(channel.failure()));
    }

    // A rate with 0xFF among its bytes goes out doubled, and comes back so.
    void rateHoldingFFIsEscaped()
    {
        T channel(QStringLiteral("gw:1"), T::Settings{0x0001C2FF});
        channel.opening();
        channel.receive(command(T::DO, T::BINARY) + command(T::WILL, T::BINARY) + command(T::DO, T::COM_PORT));
        QVERIFY(channel.takeReplies().startsWith(bytes({T::IAC, T::SB, T::COM_PORT, 1, 0x00, 0x01, 0xC2, 0xFF, 0xFF, T::IAC, T::SE})));
        // The rate comes back as five bytes, 00 01 C2 FF FF, and must be reduced to four before it
        // is compared with the one asked for.
        channel.receive(settingsAcks(0x0001C2FF));
        QCOMPARE(channel.stage(), T::Stage::Ready);
    }

    void telnetStartIsRecognised()
    {
        QVERIFY(T::startsWithNegotiation(gatewayGreeting()));
        // An unfinished subnegotiation counts, as the start alone decides.
        QVERIFY(T::startsWithNegotiation(bytes({T::IAC, T::SB, 44})));
        // IAC IAC is an escaped data byte, not a command.
        QVERIFY(!T::startsWithNegotiation(bytes({T::IAC, T::IAC})));
        // A command behind a data byte doesn't count: it must come first.
        QVERIFY(!T::startsWithNegotiation(bytes({0x06, T::IAC, T::WILL})));
        QVERIFY(!T::startsWithNegotiation(QByteArray("Port already in use\r\n")));
    }
};

QTEST_GUILESS_MAIN(TestTelnetChannel)
#include "tst_TelnetChannel.moc"
