#include "tools/devsim/DevSimOptions.h"

#include "protocol/OrvaneUtils.h"

#include <QCommandLineParser>

namespace {

const char* const Examples =
    "Simulates one field device: reads the frames a sender writes, answers them\n"
    "and rebuilds the firmware image.\n"
    "\n"
    "Examples:\n"
    "  velumet-devsim                                  gateway on 127.0.0.1:2101, BCC, panel 1\n"
    "  velumet-devsim --tcp 0.0.0.0:4001 --panel 7     any interface, port 4001, panel 7\n"
    "  velumet-devsim --pty --link /tmp/ttyDEV         serial port at /tmp/ttyDEV\n"
    "  velumet-devsim --protocol crc16 --class Medidores --group 2 --id 5\n"
    "  velumet-devsim --script ack,nak,none --answer ack --answer-delay 30\n"
    "  velumet-devsim --once --out received.bin        stop after one image, keep it";

// Decimal, or hexadecimal with 0x; a leading zero does not mean octal.
std::optional<int> number(const QString& text, int low, int high)
{
    bool ok = false;
    const QString t = text.trimmed();
    const int v = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? t.mid(2).toInt(&ok, 16)
                                                                          : t.toInt(&ok, 10);
    if (!ok || v < low || v > high)
        return std::nullopt;
    return v;
}

std::optional<std::uint8_t> classCode(const QString& text)
{
    const QStringList& names = OrvaneUtils::ClassNames();
    for (int i = 0; i < names.size(); ++i) {
        if (names.at(i).compare(text.trimmed(), Qt::CaseInsensitive) == 0)
            return OrvaneUtils::ClassCode(i);
    }
    if (const auto code = number(text, 0, 255))
        return std::uint8_t(*code);
    return std::nullopt;
}

} // namespace

DevSimParse parseDevSimOptions(const QStringList& arguments)
{
    QCommandLineParser p;
    p.setApplicationDescription(QString::fromLatin1(Examples));
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this text."));
    const QCommandLineOption tcp(QStringLiteral("tcp"),
        QStringLiteral("Listens as a gateway on [HOST:]PORT (default 127.0.0.1:2101; port 0 picks a free one)."),
        QStringLiteral("[HOST:]PORT"));
    const QCommandLineOption pty(QStringLiteral("pty"),
        QStringLiteral("Opens a new pseudo-terminal instead and prints its path."));
    const QCommandLineOption link(QStringLiteral("link"),
        QStringLiteral("With --pty: makes a symbolic link PATH to the terminal (removed at exit)."),
        QStringLiteral("PATH"));
    const QCommandLineOption protocol(QStringLiteral("protocol"),
        QStringLiteral("Frame format: bcc (default) or crc16."), QStringLiteral("bcc|crc16"));
    const QCommandLineOption panel(QStringLiteral("panel"),
        QStringLiteral("BCC: the device's panel number (default 1)."), QStringLiteral("N"));
    const QCommandLineOption cls(QStringLiteral("class"),
        QStringLiteral("CRC16: the device's class, an item such as Mensagens or a code such as 0xAA (default Mensagens)."),
        QStringLiteral("NAME|CODE"));
    const QCommandLineOption group(QStringLiteral("group"),
        QStringLiteral("CRC16: the device's group (default 0)."), QStringLiteral("G"));
    const QCommandLineOption id(QStringLiteral("id"),
        QStringLiteral("CRC16: the device's identifier (default 1)."), QStringLiteral("I"));
    const QCommandLineOption answer(QStringLiteral("answer"),
        QStringLiteral("Answer to every frame: ack (default), nak or none."), QStringLiteral("ack|nak|none"));
    const QCommandLineOption script(QStringLiteral("script"),
        QStringLiteral("Answers to the first frames in turn, e.g. ack,nak,none; --answer after them."),
        QStringLiteral("LIST"));
    const QCommandLineOption delay(QStringLiteral("answer-delay"),
        QStringLiteral("Waits MS milliseconds before answering (default 0)."), QStringLiteral("MS"));
    const QCommandLineOption blocks(QStringLiteral("blocks"),
        QStringLiteral("The image's real block count; needed above 255 blocks, as frames carry its low 8 bits."),
        QStringLiteral("N"));
    const QCommandLineOption out(QStringLiteral("out"),
        QStringLiteral("Writes each whole image received to FILE."), QStringLiteral("FILE"));
    const QCommandLineOption once(QStringLiteral("once"),
        QStringLiteral("Exits after the first image, once the sender has closed the link."));
    p.addOptions({help, tcp, pty, link, protocol, panel, cls, group, id, answer, script, delay,
                  blocks, out, once});

    DevSimParse r;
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
    if (!p.positionalArguments().isEmpty()) {
        r.message = QStringLiteral("unexpected argument: %1").arg(p.positionalArguments().first());
        return r;
    }

    DevSimOptions o;
    const auto bad = [&r](const QString& option, const QString& value) {
        r.message = QStringLiteral("bad value for --%1: %2").arg(option, value);
        return r;
    };

    if (p.isSet(pty) && p.isSet(tcp)) {
        r.message = QStringLiteral("--tcp and --pty exclude each other");
        return r;
    }
    o.pty = p.isSet(pty);
    if (p.isSet(link)) {
        if (!o.pty) {
            r.message = QStringLiteral("--link needs --pty");
            return r;
        }
        o.linkPath = p.value(link);
    }
    if (p.isSet(tcp)) {
        QString v = p.value(tcp);
        const qsizetype colon = v.lastIndexOf(u':');
        if (colon >= 0) {
            QString host = v.left(colon);
            if (host.startsWith(u'[') && host.endsWith(u']'))
                host = host.mid(1, host.size() - 2);
            if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
                o.host = QHostAddress::LocalHost;
            else if (!o.host.setAddress(host))
                return bad(QStringLiteral("tcp"), v);
        }
        const auto port = number(v.mid(colon + 1), 0, 65535);
        if (!port)
            return bad(QStringLiteral("tcp"), v);
        o.port = quint16(*port);
    }
    if (p.isSet(protocol)) {
        const QString v = p.value(protocol).toLower();
        if (v == QLatin1String("bcc"))
            o.format = FrameReader::Format::Bcc;
        else if (v == QLatin1String("crc16"))
            o.format = FrameReader::Format::Crc16;
        else
            return bad(QStringLiteral("protocol"), p.value(protocol));
    }
    const struct { const QCommandLineOption& option; std::uint8_t& field; } bytes[] = {
        {panel, o.address.panel}, {group, o.address.group}, {id, o.address.id}};
    for (const auto& b : bytes) {
        if (!p.isSet(b.option))
            continue;
        const auto v = number(p.value(b.option), 0, 255);
        if (!v)
            return bad(b.option.names().first(), p.value(b.option));
        b.field = std::uint8_t(*v);
    }
    if (p.isSet(cls)) {
        const auto code = classCode(p.value(cls));
        if (!code)
            return bad(QStringLiteral("class"), p.value(cls));
        o.address.cls = *code;
    }
    if (p.isSet(answer)) {
        const auto a = AnswerPlan::parse(p.value(answer));
        if (!a)
            return bad(QStringLiteral("answer"), p.value(answer));
        o.answer = *a;
    }
    if (p.isSet(script)) {
        for (const QString& word : p.value(script).split(u',', Qt::SkipEmptyParts)) {
            const auto a = AnswerPlan::parse(word);
            if (!a)
                return bad(QStringLiteral("script"), word);
            o.script << *a;
        }
    }
    if (p.isSet(delay)) {
        const auto v = number(p.value(delay), 0, 3600000);
        if (!v)
            return bad(QStringLiteral("answer-delay"), p.value(delay));
        o.answerDelayMs = *v;
    }
    if (p.isSet(blocks)) {
        const auto v = number(p.value(blocks), 1, 1 << 24);
        if (!v)
            return bad(QStringLiteral("blocks"), p.value(blocks));
        o.expectedBlocks = *v;
    }
    o.outPath = p.value(out);
    o.once = p.isSet(once);

    r.options = o;
    r.exitCode = 0;
    return r;
}
