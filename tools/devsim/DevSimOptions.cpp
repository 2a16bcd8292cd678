#include "tools/devsim/DevSimOptions.h"

#include "tools/common/ToolCommandLine.h"

#include "tools/common/OutputFiles.h"

#include <QCommandLineParser>

using namespace ToolOptions;

namespace {

// Plain text that nothing compares with the parser: a changed option, default or exit status has
// to be changed here by hand as well.
const char* const Examples =
    "Simulates field devices: one, or a whole bus of them on one link. Reads the\n"
    "frames a sender writes, lets the addressed device answer, and rebuilds each\n"
    "device's firmware image. Numbers may be decimal or hexadecimal (0x1F).\n"
    "\n"
    "Examples:\n"
    "  velumet-devsim                                  gateway on 127.0.0.1:2101, BCC, panel 1\n"
    "  velumet-devsim --tcp 0.0.0.0:4001 --panel 7     any interface, port 4001, panel 7\n"
    "  velumet-devsim --tcp :2102 --panel 1,2,5-8      a bus of six panels on port 2102\n"
    "  velumet-devsim --pty --link /tmp/ttyDEV         serial port at /tmp/ttyDEV\n"
    "  velumet-devsim --protocol crc16 --class Medidores --group 2 --id 5\n"
    "  velumet-devsim --protocol crc16 --class 0xEA --id 1-4 --fail 3\n"
    "  velumet-devsim --script ack,nak,none --answer ack --answer-delay 30\n"
    "  velumet-devsim --panel 1-3 --out 'received-{address}.bin'\n"
    "  velumet-devsim --once --out received.bin        stop after one image, keep it\n"
    "\n"
    "Exit status: 0 after --once or on SIGINT/SIGTERM; 1 when it cannot listen,\n"
    "open the terminal or make the link, or an image could not be written;\n"
    "2 for bad arguments.";

} // namespace

int DevSimOptions::busAddress(const DeviceAddress& device) const
{
    return format == FrameFormat::Bcc ? device.panel : device.id;
}

// Works on a copy because QString::replace() changes the string in place. Each {address} in the
// path is filled in, so for panel 7 "received-{address}.bin" becomes "received-7.bin"; a path
// without the placeholder comes back unchanged.
QString DevSimOptions::outPathFor(const DeviceAddress& device) const
{
    QString path = outPath;
    return path.replace(QLatin1String("{address}"), QString::number(busAddress(device)));
}

DevSimParse parseDevSimOptions(const QStringList& arguments)
{
    ToolCommandLine cl(QStringLiteral("velumet-devsim"), QString::fromUtf8(Examples),
                       QStringLiteral("Only the address, the summaries and errors; no frame lines."),
                       QStringLiteral("Lines with the time since the start, and a hex dump of every chunk received and every "
                       "answer written."));
    const auto tcp = cl.add("tcp", "Listens as a gateway on HOST:PORT, :PORT, PORT or [IPv6]:PORT "
                                "(default 127.0.0.1:2101; port 0 picks a free one).", "ADDRESS");
    const auto pty = cl.add("pty", "Opens a new pseudo-terminal instead and prints its path.");
    const auto link = cl.add("link", "With --pty: makes a symbolic link PATH to the terminal (removed at exit).", "PATH");
    const auto protocol = cl.add("protocol", "Frame format: bcc (default) or crc16.", "bcc|crc16");
    const auto panel = cl.add("panel", "BCC: the devices' panel numbers, a list such as 1,2,5-8 (default 1).", "LIST");
    const auto cls = cl.add("class", "CRC16: the devices' class: a name such as Medidores or relogios, its index 0-10, "
                                  "or its code such as 0xEA (default Mensagens).", "CLASS");
    const auto group = cl.add("group", "CRC16: the devices' group (default 0).", "G");
    const auto id = cl.add("id", "CRC16: the devices' identifiers, a list such as 1,3-4 (default 1).", "LIST");
    const auto fail = cl.add("fail", "The device at this panel (BCC) or id (CRC16) never answers; may be repeated.",
                          "ADDRESS");
    const auto answer = cl.add("answer", "Answer to every frame: ack (default), nak or none.", "ack|nak|none");
    const auto script = cl.add("script", "Answers to each device's first frames in turn, e.g. ack,nak,none; "
                                      "--answer after them.", "LIST");
    const auto delay = cl.add("answer-delay", "Waits MS milliseconds before answering (default 0).", "MS");
    const auto blocks = cl.add("blocks", "The image's real block count; needed above 255 blocks, as frames carry "
                                      "its low 8 bits.", "N");
    const auto out = cl.add("out", "Writes each whole image received to FILE; on a bus of several devices FILE "
                                "holds {address}, replaced by the panel or id.", "FILE");
    const auto once = cl.add("once", "Exits once every device that answers has received an image and the sender "
                                  "has closed the link.");
    if (const auto stop = cl.parse(arguments))
        return *stop;
    DevSimParse r;
    const QCommandLineParser& p = cl.parser();
    const auto refuse = [&r](const QString& reason) {
        r.message = reason;
        return r;
    };
    const auto bad = [&refuse](const QCommandLineOption& o, const QString& why) {
        return refuse(QStringLiteral("bad value for --%1: %2").arg(o.names().last(), why));
    };
    if (!p.positionalArguments().isEmpty())
        return refuse(QStringLiteral("unexpected argument: %1").arg(p.positionalArguments().first()));

    DevSimOptions o;
    o.verbosity = cl.verbosity();

    if (p.isSet(pty) && p.isSet(tcp))
        return refuse(QStringLiteral("--tcp and --pty exclude each other"));
    o.pty = p.isSet(pty);
#ifdef VELUMET_DEVSIM_NO_PTY
    if (o.pty)
        return refuse(QStringLiteral("--pty: this system has no pseudo-terminals; use --tcp"));
#endif
    if (p.isSet(link)) {
        if (!o.pty)
            return refuse(QStringLiteral("--link needs --pty"));
        o.linkPath = p.value(link);
    }
    if (p.isSet(tcp)) {
        const auto v = parseTcpAddress(p.value(tcp), PortZero::Allowed);
        if (!v)
            return bad(tcp, v.error);
        o.listen = *v;
        if (v->host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            o.host = QHostAddress::LocalHost;
        else if (!o.host.setAddress(v->host))
            return bad(tcp, QStringLiteral("'%1' is not an IP address of this computer; give 127.0.0.1, "
                                           "0.0.0.0 or [::1]").arg(v->host));
    }
    if (p.isSet(protocol)) {
        const auto v = parseProtocol(p.value(protocol));
        if (!v)
            return bad(protocol, v.error);
        o.format = *v;
    }
    const bool bcc = o.format == FrameFormat::Bcc;

    // The CRC16 class and group are the bus's; its devices differ by id.
    DeviceAddress common;
    if (p.isSet(group)) {
        const auto v = parseNumber(p.value(group), 0, 255);
        if (!v)
            return bad(group, v.error);
        common.group = std::uint8_t(*v);
    }
    if (p.isSet(cls)) {
        const auto v = parseDeviceClass(p.value(cls));
        if (!v)
            return bad(cls, v.error);
        common.cls = v->code;
    }
    const QCommandLineOption& listOption = bcc ? panel : id;
    QList<int> numbers{bcc ? int(common.panel) : int(common.id)};
    if (p.isSet(listOption)) {
        const auto v = parseNumberList(p.value(listOption), 0, 255);
        if (!v)
            return bad(listOption, v.error);
        numbers = *v;
    }
    // An address of the other frame format is in none of its frames: a
    // simulator given one would stand for another device than meant.
    const QList<QCommandLineOption> foreign = bcc ? QList<QCommandLineOption>{cls, group, id} : QList<QCommandLineOption>{panel};
    for (const QCommandLineOption& option : foreign) {
        if (p.isSet(option))
            return refuse(foreignAddress(p.isSet(protocol) ? QStringLiteral("the frame format")
                                                           : QStringLiteral("without --protocol, the frame format"),
                                         o.format, QStringLiteral("--") + option.names().last(),
                                         bcc ? QStringLiteral("--protocol crc16") : QStringLiteral("--protocol bcc")));
    }
    o.devices.clear();
    for (const int n : numbers) {
        DeviceAddress d = common;
        (bcc ? d.panel : d.id) = std::uint8_t(n);
        o.devices << d;
    }
    for (const QString& value : p.values(fail)) {
        const auto v = parseNumber(value, 0, 255);
        if (!v)
            return bad(fail, v.error);
        if (!numbers.contains(int(*v)))
            return bad(fail, QStringLiteral("%1 is not on the bus (%2 %3)")
                                 .arg(value, bcc ? QStringLiteral("panels") : QStringLiteral("ids"),
                                      p.isSet(listOption) ? p.value(listOption) : QString::number(numbers.first())));
        o.failing << int(*v);
    }

    if (p.isSet(answer)) {
        const auto a = AnswerPlan::parse(p.value(answer));
        if (!a)
            return bad(answer, QStringLiteral("'%1'; give ack, nak or none").arg(p.value(answer)));
        o.answer = *a;
    }
    if (p.isSet(script)) {
        for (const QString& word : p.value(script).split(u',', Qt::SkipEmptyParts)) {
            const auto a = AnswerPlan::parse(word);
            if (!a)
                return bad(script, QStringLiteral("'%1'; give ack, nak or none").arg(word));
            o.script << *a;
        }
    }
    if (p.isSet(delay)) {
        const auto v = parseNumber(p.value(delay), 0, 3600000);
        if (!v)
            return bad(delay, v.error);
        o.answerDelayMs = int(*v);
    }
    if (p.isSet(blocks)) {
        const auto v = parseNumber(p.value(blocks), 1, 1 << 24);
        if (!v)
            return bad(blocks, v.error);
        o.expectedBlocks = int(*v);
    }
    o.outPath = p.value(out);
    if (!o.outPath.isEmpty()) {
        if (o.devices.size() > 1 && !o.outPath.contains(QLatin1String("{address}")))
            return refuse(QStringLiteral("--out names one file for a bus of %1 devices: put {address} in it "
                                         "(--out 'image-{address}.bin')").arg(o.devices.size()));
        const QString refusal = OutputFiles::check({{QStringLiteral("--out"), o.outPathFor(o.devices.first())}});
        if (!refusal.isEmpty())
            return refuse(refusal);
    }
    o.once = p.isSet(once);

    r.options = o;
    r.exitCode = 0;
    return r;
}
