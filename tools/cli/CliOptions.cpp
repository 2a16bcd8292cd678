#include "tools/cli/CliOptions.h"

#include "image/HexImage.h"
#include "protocol/OrvaneUtils.h"

#include <QCommandLineParser>
#include <climits>

namespace {

const char* const Description =
    "Sends a firmware file (Intel HEX) to one device, with the same frames and\n"
    "log lines as the window. The log goes to stdout; on a terminal a progress\n"
    "bar goes to stderr.\n"
    "\n"
    "Examples:\n"
    "  velumet-cli firmware.hex                                  TCP 127.0.0.1:2101, BCC, panel 1\n"
    "  velumet-cli --tcp 10.0.0.7:4001 --panel 12 --wait-answer firmware.hex\n"
    "  velumet-cli --serial ttyUSB0 --baud 115200 --rts 20 --wait-answer firmware.hex\n"
    "  velumet-cli --protocol crc16 --dst-class Medidores --dst-group 2 --dst-id 5 firmware.hex\n"
    "  velumet-cli --protocol crc16 --src-group 3 --src-id 4 --dst-class 8 firmware.hex\n"
    "  velumet-cli --timeout 200 --delay 50 --wait-answer firmware.hex\n"
    "  velumet-cli --block-size 256 --dry-run --write-image blocks.bin firmware.hex\n"
    "\n"
    "Exit status: 0 after \"Dados transmitidos com sucesso\" (or a finished --dry-run);\n"
    "1 when the link cannot be opened or the transfer aborts; 2 for bad arguments\n"
    "or a HEX file that cannot be prepared.";

// Decimal only: a leading zero does not mean octal here.
std::optional<int> integer(const QString& text, int low, int high)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    if (!ok || v < low || v > high)
        return std::nullopt;
    return v;
}

std::optional<int> classIndex(const QString& text)
{
    const QStringList& names = OrvaneUtils::ClassNames();
    for (int i = 0; i < names.size(); ++i) {
        if (names.at(i).compare(text.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    }
    return integer(text, 0, int(names.size()) - 1);
}

} // namespace

CliParse parseCliOptions(const QStringList& arguments)
{
    QCommandLineParser p;
    p.setApplicationDescription(QString::fromUtf8(Description));
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const auto opt = [](const char* name, const char* help, const char* value = nullptr) {
        return QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(help),
                                  value ? QString::fromLatin1(value) : QString());
    };
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this text."));
    const auto serial = opt("serial", "Serial link on PORT: a name such as ttyUSB0 or a path (--serial /dev/ttyS1).", "PORT");
    const auto baud = opt("baud", "Serial bit rate (default 19200; --baud 115200).", "N");
    const auto rts = opt("rts", "RTS lead and hold time in ms, 1-10000 (default 50; --rts 20).", "MS");
    const auto tcp = opt("tcp", "TCP link to a gateway (default 127.0.0.1:2101; --tcp 10.0.0.7:4001).", "HOST[:PORT]");
    const auto protocol = opt("protocol", "Frame format: bcc (default) or crc16.", "bcc|crc16");
    const auto panel = opt("panel", "BCC panel number, 0-255 (default 1; --panel 12).", "N");
    const auto srcGroup = opt("src-group", "CRC16 source group, 0-255 (default 0).", "N");
    const auto srcId = opt("src-id", "CRC16 source identifier, 0-255 (default 1).", "N");
    const auto dstClass = opt("dst-class", "CRC16 destination class: an item such as Medidores, or its index 0-10 (default Mensagens).", "NAME|INDEX");
    const auto dstGroup = opt("dst-group", "CRC16 destination group, 0-255 (default 0).", "N");
    const auto dstId = opt("dst-id", "CRC16 destination identifier, 0-255 (default 1).", "N");
    const auto wait = opt("wait-answer", "Awaits the device's answer to every frame (\"Aguardar Resposta\").");
    const auto timeout = opt("timeout", "Answer time-out, or pacing period, in ms (default 1000; below 1 acts as 1).", "MS");
    const auto delay = opt("delay", "Delay before each block in ms (default 1000; below 1 acts as 1).", "MS");
    const auto blockSize = opt("block-size", "Block size in bytes, 1-65533 (default 512).", "N");
    const auto writeImage = opt("write-image", "Writes the blocks as they will be sent, block 1 first, to FILE.", "FILE");
    const auto dryRun = opt("dry-run", "Prepares the image (and --write-image) and sends nothing.");
    p.addOptions({help, serial, baud, rts, tcp, protocol, panel, srcGroup, srcId, dstClass, dstGroup,
                  dstId, wait, timeout, delay, blockSize, writeImage, dryRun});
    p.addPositionalArgument(QStringLiteral("FILE.hex"), QStringLiteral("The firmware file."));

    CliParse r;
    r.exitCode = 2;
    if (!p.parse(arguments)) {
        r.message = p.errorText();
        return r;
    }
    if (p.isSet(help)) {
        r.exitCode = 0;
        r.message = p.helpText();
        return r;
    }
    const auto fail = [&r](const QString& reason) {
        r.message = reason;
        return r;
    };
    const auto bad = [&fail](const QCommandLineOption& o, const QString& value) {
        return fail(QStringLiteral("bad value for --%1: %2").arg(o.names().first(), value));
    };

    const QStringList files = p.positionalArguments();
    if (files.isEmpty())
        return fail(QStringLiteral("no HEX file given (see --help)"));
    if (files.size() > 1)
        return fail(QStringLiteral("one HEX file only: %1").arg(files.join(u' ')));

    CliOptions o;
    o.hexPath = files.first();

    if (p.isSet(serial) && p.isSet(tcp))
        return fail(QStringLiteral("--serial and --tcp exclude each other"));
    if (!p.isSet(serial) && (p.isSet(baud) || p.isSet(rts)))
        return fail(QStringLiteral("--baud and --rts need --serial"));
    if (p.isSet(serial)) {
        if (p.value(serial).trimmed().isEmpty())
            return bad(serial, p.value(serial));
        o.link = LinkDescription::serial(p.value(serial), 19200, 50);
        if (p.isSet(baud)) {
            const auto v = integer(p.value(baud), 1, INT_MAX);
            if (!v)
                return bad(baud, p.value(baud));
            o.link.baudrate = *v;
        }
        if (p.isSet(rts)) {
            const auto v = integer(p.value(rts), 1, 10000);
            if (!v)
                return bad(rts, p.value(rts));
            o.link.rtsMs = *v;
        }
    } else {
        QString host = QStringLiteral("127.0.0.1");
        int port = 2101;
        if (p.isSet(tcp)) {
            const QString v = p.value(tcp).trimmed();
            host = v;
            // HOST, HOST:PORT, or [IPv6]:PORT; a bare IPv6 address has several colons.
            const qsizetype colon = v.lastIndexOf(u':');
            const bool hasPort = colon > 0 && (v.count(u':') == 1 || v.at(colon - 1) == u']');
            if (hasPort) {
                const auto pv = integer(v.mid(colon + 1), 1, 65535);
                if (!pv)
                    return bad(tcp, v);
                port = *pv;
                host = v.left(colon);
            }
            if (host.startsWith(u'[') && host.endsWith(u']'))
                host = host.mid(1, host.size() - 2);
            if (host.isEmpty())
                return bad(tcp, v);
        }
        o.link = LinkDescription::tcp(host, port);
    }

    if (p.isSet(protocol)) {
        const QString v = p.value(protocol).trimmed().toLower();
        if (v == QLatin1String("bcc"))
            o.settings.protocol = QStringLiteral("BCC");
        else if (v == QLatin1String("crc16"))
            o.settings.protocol = QStringLiteral("CRC16");
        else
            return bad(protocol, p.value(protocol));
    }

    const struct { const QCommandLineOption& option; int& field; int low; int high; } numbers[] = {
        {panel, o.settings.panel, 0, 255},
        {srcGroup, o.settings.srcGroup, 0, 255},
        {srcId, o.settings.srcId, 0, 255},
        {dstGroup, o.settings.dstGroup, 0, 255},
        {dstId, o.settings.dstId, 0, 255},
        {timeout, o.settings.timeoutMs, INT_MIN, INT_MAX},
        {delay, o.settings.delayMs, INT_MIN, INT_MAX},
        // A BCC frame counts the block plus two bytes in 16 bits.
        {blockSize, o.blockSize, 1, HexImage::MaxBlockSize},
    };
    for (const auto& n : numbers) {
        if (!p.isSet(n.option))
            continue;
        const auto v = integer(p.value(n.option), n.low, n.high);
        if (!v)
            return bad(n.option, p.value(n.option));
        n.field = *v;
    }
    if (p.isSet(dstClass)) {
        const auto v = classIndex(p.value(dstClass));
        if (!v)
            return bad(dstClass, p.value(dstClass));
        o.settings.classIndex = *v;
    }
    o.settings.waitAnswer = p.isSet(wait);
    o.writeImagePath = p.value(writeImage);
    o.dryRun = p.isSet(dryRun);

    r.options = o;
    r.exitCode = 0;
    return r;
}
