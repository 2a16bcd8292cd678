/*
 * Turns the arguments of velumet-cli into a filled CliOptions, or into a message with the reason
 * for the refusal, and can put the accepted options into one line of text. parseCliOptions()
 * registers the options, lets the parser split the arguments and then checks from the outside in:
 * which options may stand together, the link, the frame settings, and last the output files. The
 * first problem found ends the parse, so a caller gets either complete options or one reason.
 * describe() reads the finished options back and counts on the device class having passed that
 * check.
 */
#include "tools/cli/CliOptions.h"

#include "image/HexImage.h"
#include "tools/common/OutputFiles.h"
#include "tools/common/PortListing.h"
#include "tools/common/ToolMessages.h"

#include <QCommandLineParser>
#include <climits>

using namespace ToolOptions;

namespace {

// A serial port as this system names it, in the examples.
#ifdef Q_OS_WIN
#define EXAMPLE_PORT "COM3"
const char* const SerialHelp = "Serial link on PORT: a name such as COM3 (--list-ports lists them).";
#else
// A macro and not a constant, because the examples below join it with the literals around it,
// which the compiler does for literals alone.
#define EXAMPLE_PORT "ttyUSB0"
const char* const SerialHelp =
    "Serial link on PORT: a name such as ttyUSB0 or a path (--serial /dev/ttyS1); --list-ports lists them.";
#endif

// Decoded as UTF-8 when it is handed to the command line. The defaults and limits in the text are
// written by hand and do not follow the code: a changed default port, panel or protocol has to be
// changed in the first example as well.
const char* const Description =
    "Sends a firmware file (Intel HEX) to one device, with the same frames and\n"
    "log lines as the window. The log goes to stdout; on a terminal a progress\n"
    "bar goes to stderr, and a summary line ends every transfer there.\n"
    "Numbers may be decimal or hexadecimal (0x1F).\n"
    "\n"
    "Examples:\n"
    "  velumet-cli firmware.hex                                  TCP 127.0.0.1:2101, BCC, panel 1\n"
    "  velumet-cli --tcp 10.0.0.7:4001 --panel 12 --wait-answer firmware.hex\n"
    "  velumet-cli --tcp rfc2217://10.0.0.7:4002 --baud 115200 --wait-answer firmware.hex\n"
    "  velumet-cli --serial " EXAMPLE_PORT " --baud 115200 --rts 20 --wait-answer firmware.hex\n"
    "  velumet-cli --protocol crc16 --dst-class Medidores --dst-group 2 --dst-id 5 firmware.hex\n"
    "  velumet-cli --protocol crc16 --src-group 3 --src-id 4 --dst-class 0xEA firmware.hex\n"
    "  velumet-cli --timeout 200 --delay 50 --wait-answer --report result.json firmware.hex\n"
    "  velumet-cli --block-size 256 --dry-run --write-image blocks.bin firmware.hex\n"
    "  velumet-cli -v --wait-answer firmware.hex > field-log.txt\n"
    "  velumet-cli --list-ports\n"
    "\n"
    "Exit status:\n"
    "  0    \"Dados transmitidos com sucesso\" was logged (or --dry-run found nothing wrong)\n"
    "  1    the link could not be opened, or the transfer aborted\n"
    "  2    bad arguments, a HEX file refused (unreadable, or integrity findings\n"
    "       without --force), or an image or report file that cannot be written\n"
    "  130  interrupted by SIGINT (Ctrl-C); the device holds an incomplete image\n"
    "  143  interrupted by SIGTERM; the device holds an incomplete image\n"
    "  129  the terminal was closed (SIGHUP) during the transfer";

} // namespace

// One line made of the link, the device, the timing and the block size. With the BCC format, an
// answer time-out of 200 and a delay of 50, the part after the link reads "BCC panel 12, answers
// awaited 200 ms, delay 50 ms, blocks of 512 bytes".
QString CliOptions::describe() const
{
    // Names (a port, a host) may hold "%1": every value goes in with one arg().
    const QString linkText = link.kind == LinkDescription::Kind::Serial
                                 ? QStringLiteral("serial %1 at %2 bit/s, RTS %3 ms")
                                       .arg(ToolMessages::serialPath(link.portName), QString::number(link.baudrate),
                                            QString::number(link.rtsMs))
                                 : QStringLiteral("TCP ") + tcp.toString()
                                       + (link.gatewayBaud > 0
                                              ? QStringLiteral(" at %1 bit/s").arg(link.gatewayBaud)
                                              : QString());
    // The two frame formats address a device in different ways, so only the fields that go with
    // the chosen format are named.
    QString device;
    if (settings.protocol == FrameFormat::Bcc) {
        device = QStringLiteral("BCC panel %1").arg(settings.panel);
    } else {
        // The index goes through the parser of --dst-class as decimal text, to get the name and
        // code that belong to it. The result is read at once, so classIndex has to be an index
        // that parser accepts; parseCliOptions() stores the index the same function returned.
        const auto cls = parseDeviceClass(QString::number(settings.classIndex));
        device = QStringLiteral("CRC16 class %1 (%2) group %3 id %4, from group %5 id %6")
                     .arg(cls->name, hexByte(cls->code))
                     .arg(settings.dstGroup).arg(settings.dstId).arg(settings.srcGroup).arg(settings.srcId);
    }
    // One setting with two meanings: the longest wait for an answer, or the period between frames
    // when no answer is awaited.
    const QString timing = settings.waitAnswer
                               ? QStringLiteral("answers awaited %1 ms").arg(settings.timeoutMs)
                               : QStringLiteral("paced every %1 ms").arg(settings.timeoutMs);
    // The numbers become strings so that a single arg() call can take all five values. It replaces
    // the markers in one pass, so a "%1" inside the link text is left as it is.
    return QStringLiteral("%1, %2, %3, delay %4 ms, blocks of %5 bytes")
        .arg(linkText, device, timing, QString::number(settings.delayMs), QString::number(blockSize));
}

// Returns options together with ExitSuccess when everything holds. On a refusal the options stay
// unset and message tells why.
CliParse parseCliOptions(const QStringList& arguments)
{
    ToolCommandLine cl(QStringLiteral("velumet-cli"), QString::fromUtf8(Description),
                       QStringLiteral("No log lines: only errors, warnings and the summary."),
                       QStringLiteral("Log lines with the time since the start, and a hex dump of every frame written "
                                      "and every chunk received."));
    cl.addPortListing(PortListing::text);
    // The options are kept in variables because the parser is asked by them further down, so a
    // name is spelled once.
    const auto serial = cl.add("serial", SerialHelp, "PORT");
    const auto baud = cl.add("baud", "Serial bit rate (default 19200; --baud 115200). With --tcp, the gateway's "
                                  "line rate: an rfc2217:// port is set to it (default 19200); on a raw port it "
                                  "only tells the paced-overrun warning and the wait for the last bytes.", "N");
    const auto rts = cl.add("rts", "RTS lead and hold time in ms, 1-10000 (default 50; --rts 20).", "MS");
    const auto tcp = cl.add("tcp", "TCP link to a gateway: HOST, HOST:PORT, :PORT or [IPv6]:PORT for a raw TCP "
                                "port (default 127.0.0.1:2101; --tcp 10.0.0.7:4001); rfc2217://HOST:PORT for an "
                                "RFC 2217 port, whose rate --baud sets; telnet://HOST:PORT for a telnet port.",
                            "ADDRESS");
    const auto connectTimeout = cl.add("connect-timeout", "TCP: how long connecting to the gateway may take, in ms, "
                                                       "1-3600000 (default 20000; --connect-timeout 3000).", "MS");
    const auto protocol = cl.add("protocol", "Frame format: bcc (default) or crc16.", "bcc|crc16");
    const auto panel = cl.add("panel", "BCC panel number, 0-255 (default 1; --panel 12).", "N");
    const auto srcGroup = cl.add("src-group", "CRC16 source group, 0-255 (default 0).", "N");
    const auto srcId = cl.add("src-id", "CRC16 source identifier, 0-255 (default 1).", "N");
    const auto dstClass = cl.add("dst-class", "CRC16 destination class: a name such as Medidores or relogios, "
                                           "its index 0-10, or its code such as 0xEA (default Mensagens).",
                              "CLASS");
    const auto dstGroup = cl.add("dst-group", "CRC16 destination group, 0-255 (default 0).", "N");
    const auto dstId = cl.add("dst-id", "CRC16 destination identifier, 0-255 (default 1).", "N");
    const auto wait = cl.add("wait-answer", "Awaits the device's answer to every frame (\"Aguardar Resposta\").");
    const auto timeout = cl.add("timeout", "Answer time-out, or pacing period, in ms (default 1000; below 1 acts as 1).", "MS");
    const auto delay = cl.add("delay", "Delay before each block in ms (default 1000; below 1 acts as 1).", "MS");
    // 65533 and the two bytes counted with it make 65535, the largest number 16 bits hold. The
    // help text spells the limit out, while the check below takes HexImage::MaxBlockSize, so the
    // two have to be kept in step.
    const auto blockSize = cl.add("block-size", "Block size in bytes, 1-65533 (default 512).", "N");
    const auto writeImage = cl.add("write-image", "Writes the blocks as they will be sent, block 1 first, to FILE.", "FILE");
    const auto report = cl.add("report", "Writes a JSON report of the run to FILE, whatever the outcome.", "FILE");
    const auto dryRun = cl.add("dry-run", "Prepares and checks the image (and --write-image) and sends nothing.");
    const auto force = cl.add("force", "Sends a file with integrity findings anyway; they are printed as warnings.");
    // This serves the help text. QCommandLineParser does not enforce positional arguments, so
    // their number is checked by hand below.
    cl.parser().addPositionalArgument(QStringLiteral("FILE.hex"), QStringLiteral("The firmware file."));

    // A value here is a finished outcome and is returned as it stands, before the check for a HEX
    // file.
    if (const auto stop = cl.parse(arguments))
        return *stop;
    CliParse r;
    const QCommandLineParser& p = cl.parser();
    // Sets the message and leaves the exit code as CliParse starts with it; ExitSuccess is stored
    // at the very end and nowhere else.
    const auto fail = [&r](const QString& reason) {
        r.message = reason;
        return r;
    };
    // An option may have several names, and the message uses the last one registered. A wrong
    // value for rts reads "bad value for --rts:" and then the reason from the parser of that
    // value.
    const auto bad = [&fail](const QCommandLineOption& o, const QString& why) {
        return fail(QStringLiteral("bad value for --%1: %2").arg(o.names().last(), why));
    };

    const QStringList files = p.positionalArguments();
    if (files.isEmpty())
        return fail(QStringLiteral("no HEX file given (see --help)"));
    if (files.size() > 1)
        return fail(QStringLiteral("one HEX file only: %1").arg(files.join(u' ')));

    // Starts with the defaults of CliOptions. Below, a field is overwritten when its option was
    // given, so the rest keep those defaults.
    CliOptions o;
    o.hexPath = files.first();
    o.verbosity = cl.verbosity();

    // Combinations are checked before values, so that an option out of place is reported as such
    // and not as a bad number. TCP is the link when neither is named: --rts is therefore refused
    // without --serial even if --tcp is absent, while --connect-timeout is accepted.
    if (p.isSet(serial) && p.isSet(tcp))
        return fail(QStringLiteral("--serial and --tcp exclude each other"));
    if (p.isSet(serial) && p.isSet(connectTimeout))
        return fail(QStringLiteral("--connect-timeout is for a TCP link; a serial port opens at once or not at all"));
    if (!p.isSet(serial) && p.isSet(rts))
        return fail(QStringLiteral("--rts needs --serial: a gateway drives its RS-485 line's direction itself"));
    // 0 stands for no rate given. It cannot come from the user, as the smallest rate accepted is
    // 1. The two kinds of link treat it differently below.
    int baudRate = 0;
    if (p.isSet(baud)) {
        const auto v = parseNumber(p.value(baud), 1, INT_MAX);
        if (!v)
            return bad(baud, v.error);
        baudRate = int(*v);
    }
    if (p.isSet(serial)) {
        // A name of blanks counts as no name. The trimmed name is the one stored.
        if (p.value(serial).trimmed().isEmpty())
            return bad(serial, QStringLiteral("no port name"));
        // Built with the defaults of 19200 bit/s and 50 ms, the latter replaced just below when
        // --rts is given. With --baud 115200 --rts 20 the link ends up with 115200 and 20.
        o.link = LinkDescription::serial(p.value(serial).trimmed(), baudRate > 0 ? baudRate : 19200, 50);
        if (p.isSet(rts)) {
            const auto v = parseNumber(p.value(rts), 1, 10000);
            if (!v)
                return bad(rts, v.error);
            o.link.rtsMs = int(*v);
        }
    } else {
        if (p.isSet(tcp)) {
            const auto v = parseGatewayAddress(p.value(tcp));
            if (!v)
                return bad(tcp, v.error);
            o.tcp = *v;
        }
        // An RFC 2217 port has its rate set over the network, so it needs one. For the other kinds
        // of gateway port the rate stays 0 when not given, and describe() then leaves it out.
        if (baudRate == 0 && o.tcp.protocol == GatewayProtocol::Rfc2217)
            baudRate = 19200;   // as for a serial port
        // Built after the address and the rate are settled. The connect time-out comes later
        // still, because this assignment replaces the whole link and would wipe it out.
        o.link = LinkDescription::tcp(o.tcp.host, o.tcp.port, o.tcp.protocol, baudRate);
        if (p.isSet(connectTimeout)) {
            const auto v = parseNumber(p.value(connectTimeout), 1, 3600000);
            if (!v)
                return bad(connectTimeout, v.error);
            o.link.connectTimeoutMs = int(*v);
        }
    }

    // Kept in a variable of its own because the check for foreign addresses needs it again below.
    FrameFormat format = FrameFormat::Bcc;
    if (p.isSet(protocol)) {
        const auto v = parseProtocol(p.value(protocol));
        if (!v)
            return bad(protocol, v.error);
        format = *v;
    }
    o.settings.protocol = format;
    // Ties an option to the field it fills and the range it accepts. The fields are references
    // into o, so a parsed value lands there directly. Time-out and delay take the whole range of
    // int, because a value below 1 is not an error but acts as 1.
    const struct { const QCommandLineOption& option; int& field; qint64 low; qint64 high; } numbers[] = {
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
    // Goes in the order of the table, not of the command line, so with two bad numbers the one
    // listed first is reported. The limits lie within int, so the cast loses nothing.
    for (const auto& n : numbers) {
        if (!p.isSet(n.option))
            continue;
        const auto v = parseNumber(p.value(n.option), n.low, n.high);
        if (!v)
            return bad(n.option, v.error);
        n.field = int(*v);
    }
    // A name, an index or a code may be given. All are reduced to the index, the one form kept in
    // the settings.
    if (p.isSet(dstClass)) {
        const auto v = parseDeviceClass(p.value(dstClass));
        if (!v)
            return bad(dstClass, v.error);
        o.settings.classIndex = v->index;
    }
    // An address of the other frame format would be left out of the frames
    // in silence, and the firmware go to another device.
    const QList<QCommandLineOption> foreign = format == FrameFormat::Crc16
        ? QList<QCommandLineOption>{panel}
        : QList<QCommandLineOption>{srcGroup, srcId, dstClass, dstGroup, dstId};
    // What counts is that the option is present, not its value, so giving the default is refused
    // too. With --dst-id 5 and no --protocol the format is BCC, and the message points to
    // --protocol crc16.
    for (const QCommandLineOption& option : foreign) {
        if (p.isSet(option))
            return fail(foreignAddress(p.isSet(protocol) ? QStringLiteral("the frame format")
                                                         : QStringLiteral("without --protocol, the frame format"),
                                       format, QStringLiteral("--") + option.names().last(),
                                       format == FrameFormat::Crc16 ? QStringLiteral("--protocol bcc")
                                                                 : QStringLiteral("--protocol crc16")));
    }

    o.settings.waitAnswer = p.isSet(wait);
    // An option that was not given and has no default yields an empty string, so an empty path
    // means that no such file is wanted.
    o.writeImagePath = p.value(writeImage);
    o.reportPath = p.value(report);
    o.dryRun = p.isSet(dryRun);
    o.force = p.isSet(force);

    // A file that cannot be written is found now, not after the transfer.
    const QString refusal = OutputFiles::check({{QStringLiteral("--write-image"), o.writeImagePath},
                                                {QStringLiteral("--report"), o.reportPath}},
                                               {{QStringLiteral("the firmware file"), o.hexPath}});
    // An empty text means that the check found nothing against the paths.
    if (!refusal.isEmpty())
        return fail(refusal);

    // Reached when every check has passed, so options and a success code go out together.
    r.options = o;
    r.exitCode = ExitSuccess;
    return r;
}
