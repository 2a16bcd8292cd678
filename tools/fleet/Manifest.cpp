/*
 * Turns a TOML manifest into the links and devices of a fleet run, together with a list of
 * everything wrong in it. The text is parsed whole, then read in a fixed order: defaults first,
 * then links, then devices, because links take their connect timeout from the defaults and devices
 * are matched to links already read. Faults are collected with their place in the file instead of
 * ending the reading, so one run can report many. An entry that fails its checks is mostly left
 * out of the result, which can therefore be partial: the error list has to be looked at before the
 * manifest is used.
 */
#include "tools/fleet/Manifest.h"

#include "image/HexImage.h"
#include "platform/SafeFile.h"
#include "protocol/OrvaneUtils.h"
#include "tools/common/ToolMessages.h"
#include "tools/common/ToolOptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QSet>

#include <toml++/toml.h>

#include <algorithm>
#include <climits>
#include <optional>

namespace {

// Has to stay in step with the chain of branches in readDeviceFields(). A key listed here without
// a branch would be accepted and silently ignored; a branch whose key is not listed would never
// run, as the key is reported as unknown first.
const QStringList DeviceKeys = {
    QStringLiteral("name"),        QStringLiteral("link"),      QStringLiteral("firmware"),
    QStringLiteral("protocol"),    QStringLiteral("wait_answer"), QStringLiteral("timeout"),
    QStringLiteral("delay"),       QStringLiteral("block_size"), QStringLiteral("retries"),
    QStringLiteral("panel"),       QStringLiteral("class"),     QStringLiteral("group"),
    QStringLiteral("id"),          QStringLiteral("src_group"), QStringLiteral("src_id")};
// Holds the keys of both kinds of link. A key of the wrong kind, such as rts on a tcp link, passes
// checkKeys() and is refused in readLinks(), where the message can say why.
const QStringList LinkKeys = {QStringLiteral("name"), QStringLiteral("tcp"), QStringLiteral("serial"),
                              QStringLiteral("baud"), QStringLiteral("rts"), QStringLiteral("connect_timeout")};
// Allowed in [defaults] besides the device keys: it stands for every link.
const QString ConnectTimeoutKey = QStringLiteral("connect_timeout");
// The bound on a TCP connect when the manifest gives none (as velumet-cli's).
constexpr int DefaultConnectTimeoutMs = 20000;
const QStringList TopKeys = {QStringLiteral("defaults"), QStringLiteral("link"), QStringLiteral("device")};
// Keys that address a device in one frame format only.
const QStringList BccOnlyKeys = {QStringLiteral("panel")};
// Looked up among the keys written on the device itself, not among the merged values, so the same
// keys in [defaults] do no harm to a bcc device.
const QStringList CrcOnlyKeys = {QStringLiteral("class"), QStringLiteral("group"), QStringLiteral("id"),
                                 QStringLiteral("src_group"), QStringLiteral("src_id")};

// TOML text is UTF-8. The size is passed along because a string_view need not end in a zero byte.
QString fromToml(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// "a table", "true", for messages about a value of the wrong kind.
QString kindOf(const toml::node& node)
{
    // Integers and strings fall to the default: the callers deal with those two kinds before they
    // ask for a description.
    switch (node.type()) {
    case toml::node_type::table: return QStringLiteral("a table");
    case toml::node_type::array: return QStringLiteral("a list");
    case toml::node_type::floating_point: return QStringLiteral("a fraction");
    case toml::node_type::boolean: return node.as_boolean()->get() ? QStringLiteral("true") : QStringLiteral("false");
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return QStringLiteral("a date or time");
    default: return QStringLiteral("that");
    }
}

// A value read from the manifest and where it stood.
template <typename T>
struct Field {
    // Empty when the key was absent and also when its value was refused; DeviceFields::given tells
    // the two apart.
    std::optional<T> value;
    ManifestPlace place;

    // Tests that a value is present, not what it is: a Field<bool> holding false counts as given,
    // so wait_answer = false on a device wins over true in [defaults].
    explicit operator bool() const { return value.has_value(); }
    // Dereferencing an empty field is undefined behaviour, so test the field first.
    const T& operator*() const { return *value; }
};

// The keys a [[device]] or [defaults] table gave.
struct DeviceFields {
    ManifestPlace place;     // the table itself
    Field<QString> name, link, firmware;
    Field<FrameFormat> protocol;
    Field<bool> waitAnswer;
    Field<int> timeout, delay, blockSize, retries, panel, classIndex, group, id, srcGroup, srcId;
    Field<int> connectTimeout;   // [defaults] only
    // Includes keys whose value was refused. buildDevice() uses this to avoid calling a key
    // missing when its bad value has already been reported.
    QSet<QString> given;     // keys present in the table

    template <typename T>
    static const Field<T>& pick(const Field<T>& own, const Field<T>& fallback)
    {
        // Returns a reference to one of the two arguments, not a copy, so both tables must outlive
        // the result.
        return own ? own : fallback;
    }
};

// Serves for one reading of one file: the members gather links, devices and errors as read() goes
// along and are not reset.
class ManifestReader {
public:
    explicit ManifestReader(const QString& path) : m_file(path) {}

    ManifestParse read();

private:
    ManifestPlace placeOf(const toml::source_region& r) const
    {
        return {m_file, int(r.begin.line), int(r.begin.column)};
    }
    // Only records the fault, in the order found. The caller decides whether to skip the value,
    // the entry or the rest of the file.
    void fail(const ManifestPlace& place, const QString& message) { m_errors.push_back({place, message}); }
    void fail(const toml::source_region& r, const QString& message) { fail(placeOf(r), message); }

    bool checkKeys(const toml::table& table, const QStringList& known, const QString& where);
    std::optional<QString> text(const toml::node& node, const QString& key);
    std::optional<qint64> integer(const toml::node& node, const QString& key, qint64 low, qint64 high);
    std::optional<bool> boolean(const toml::node& node, const QString& key);
    std::optional<int> deviceClass(const toml::node& node);

    DeviceFields readDeviceFields(const toml::table& table, bool defaults);
    void readLinks(const toml::node* node, const DeviceFields& defaults);
    void checkDistinctLinks();
    void readDevices(const toml::node* node, const DeviceFields& defaults);
    std::optional<FleetDevice> buildDevice(const DeviceFields& own, const DeviceFields& defaults);
    QString resolveFirmware(const Field<QString>& firmware);

    const QString m_file;
    QString m_folder;
    Manifest m_manifest;
    QVector<ManifestError> m_errors;
    // Name to index in m_manifest.links. The indexes stay valid because links are only appended,
    // never removed or reordered.
    QHash<QString, int> m_linkByName;
    // Lets a file shared by many devices be examined once and, if it is unusable, reported once.
    QHash<QString, bool> m_firmwareChecked;   // resolved path -> usable
    // Only these are compared with each other. A link whose target was refused has no host or port
    // name to compare by.
    QVector<int> m_linksWithTarget;           // links whose tcp or serial value was read
};

// Reports each unknown key at its own position and goes on to the next. The values are not looked
// at here.
bool ManifestReader::checkKeys(const toml::table& table, const QStringList& known, const QString& where)
{
    bool ok = true;
    for (auto&& [key, value] : table) {
        const QString k = fromToml(key.str());
        if (!known.contains(k)) {
            // The arg() with several strings fills all places in one pass, so a key that itself
            // contains "%2" is shown as written and not filled in.
            fail(key.source(), QStringLiteral("unknown key \"%1\" in %2 (known keys: %3)")
                                   .arg(k, where, known.join(QStringLiteral(", "))));
            ok = false;
        }
    }
    return ok;
}

// An empty result means that the error has already been recorded, so callers just leave their
// field unset. Blanks around the text are dropped: " bus1 " gives "bus1", and a string of blanks
// only is refused as empty.
std::optional<QString> ManifestReader::text(const toml::node& node, const QString& key)
{
    if (const auto* s = node.as_string()) {
        const QString v = fromToml(s->get()).trimmed();
        if (!v.isEmpty())
            return v;
        fail(node.source(), QStringLiteral("%1 is empty").arg(key));
        return std::nullopt;
    }
    fail(node.source(), QStringLiteral("%1 must be a string in quotes").arg(key));
    return std::nullopt;
}

// The bounds are inclusive in the message and are handed to parseNumber(). Callers cast the result
// to int, so a bound given as `high` must not exceed INT_MAX.
std::optional<qint64> ManifestReader::integer(const toml::node& node, const QString& key, qint64 low, qint64 high)
{
    // A TOML number and a number in quotes ("0x1F") read alike.
    QString text;
    if (const auto* i = node.as_integer())
        text = QString::number(i->get());
    else if (const auto* s = node.as_string())
        text = fromToml(s->get());
    // Null, not empty, marks a value that was neither an integer nor a string. An empty string in
    // quotes is not null and goes on to parseNumber() to be judged there.
    if (text.isNull()) {
        fail(node.source(), QStringLiteral("%1 must be a number from %2 to %3, not %4").arg(key).arg(low).arg(high)
                                .arg(kindOf(node)));
        return std::nullopt;
    }
    // A TOML integer makes the detour through text so that both spellings meet the same range
    // check. 0x1F without quotes arrives here as "31", in quotes as "0x1F".
    const auto v = ToolOptions::parseNumber(text, low, high);
    if (!v) {
        fail(node.source(), QStringLiteral("%1: %2").arg(key, v.error));
        return std::nullopt;
    }
    return *v;
}

std::optional<bool> ManifestReader::boolean(const toml::node& node, const QString& key)
{
    if (const auto* b = node.as_boolean())
        return b->get();
    fail(node.source(), QStringLiteral("%1 must be true or false").arg(key));
    return std::nullopt;
}

// Differs from integer() in that the notation carries meaning, so the way the number was written
// has to survive the trip through text.
std::optional<int> ManifestReader::deviceClass(const toml::node& node)
{
    QString given;
    if (const auto* i = node.as_integer()) {
        // 0xEA written as a TOML number is a class code, 8 an index.
        const bool hex = (i->flags() & toml::value_flags::format_as_hexadecimal)
                         == toml::value_flags::format_as_hexadecimal;
        // 0xEA reaches here as the plain value 234 and is written back as "0xEA", while 8 becomes
        // "8". The whole flag is compared, not just tested for a set bit, because toml++ gives
        // hexadecimal a value that shares bits with the binary and octal flags.
        given = hex ? QStringLiteral("0x%1").arg(QString::number(i->get(), 16).toUpper())
                    : QString::number(i->get());
    } else if (const auto* s = node.as_string()) {
        given = fromToml(s->get());
    } else {
        // A boolean, table or other kind goes on as its description, so parseDeviceClass() judges
        // this case too.
        given = kindOf(node);
    }
    const auto v = ToolOptions::parseDeviceClass(given);
    if (!v) {
        fail(node.source(), QStringLiteral("class: %1").arg(v.error));
        return std::nullopt;
    }
    return v->index;
}

// Serves both [[device]] and [defaults]. It checks single values only; whether the keys fit
// together is left to buildDevice(), which sees the device and the defaults side by side.
DeviceFields ManifestReader::readDeviceFields(const toml::table& table, bool defaults)
{
    DeviceFields f;
    f.place = placeOf(table.source());
    QStringList known = DeviceKeys;
    if (defaults) {
        // A default name would give several devices the same one, so in [defaults] the key counts
        // as unknown.
        known.removeAll(QStringLiteral("name"));
        known << ConnectTimeoutKey;
    }
    checkKeys(table, known, defaults ? QStringLiteral("[defaults]") : QStringLiteral("[[device]]"));

    for (auto&& [key, node] : table) {
        const QString k = fromToml(key.str());
        // checkKeys() has already reported these. Skipping them keeps `given` to known keys.
        if (!known.contains(k))
            continue;
        // Recorded before the value is read, so a key with a refused value still counts as given.
        f.given.insert(k);
        const ManifestPlace at = placeOf(node.source());
        // On a refused value the field stays empty. Each range used below fits in an int, so the
        // cast loses nothing.
        const auto setInt = [&](Field<int>& field, qint64 low, qint64 high) {
            if (const auto v = integer(node, k, low, high))
                field = {int(*v), at};
        };
        const auto setText = [&](Field<QString>& field) {
            if (const auto v = text(node, k))
                field = {*v, at};
        };
        if (k == QLatin1String("name")) {
            setText(f.name);
            if (f.name && f.name.value->contains(u',')) {
                fail(at, QStringLiteral("name \"%1\" contains a comma, which --only uses between names").arg(*f.name));
                // The name stays in `given`, so buildDevice() drops the device without also
                // claiming that it has no name.
                f.name.value.reset();
            }
        } else if (k == QLatin1String("link")) {
            setText(f.link);
        } else if (k == QLatin1String("firmware")) {
            setText(f.firmware);
        } else if (k == QLatin1String("protocol")) {
            if (const auto v = text(node, k)) {
                if (const auto protocol = ToolOptions::parseProtocol(*v))
                    f.protocol = {*protocol, at};
                else
                    fail(at, QStringLiteral("protocol: %1").arg(protocol.error));
            }
        } else if (k == QLatin1String("wait_answer")) {
            if (const auto v = boolean(node, k))
                f.waitAnswer = {*v, at};
        } else if (k == QLatin1String("timeout")) {
            // In milliseconds, so from 1 ms to one hour.
            setInt(f.timeout, 1, 3600000);
        } else if (k == QLatin1String("delay")) {
            setInt(f.delay, 1, 3600000);
        } else if (k == QLatin1String("block_size")) {
            setInt(f.blockSize, 1, HexImage::MaxBlockSize);
        } else if (k == QLatin1String("retries")) {
            setInt(f.retries, 0, 100);
        } else if (k == QLatin1String("panel")) {
            // 0 is a valid panel. buildDevice() can therefore use -1, outside this range, for "not
            // given"; the same goes for id.
            setInt(f.panel, 0, 255);
        } else if (k == QLatin1String("class")) {
            if (const auto v = deviceClass(node))
                f.classIndex = {*v, at};
        } else if (k == QLatin1String("group")) {
            setInt(f.group, 0, 255);
        } else if (k == QLatin1String("id")) {
            setInt(f.id, 0, 255);
        } else if (k == QLatin1String("src_group")) {
            setInt(f.srcGroup, 0, 255);
        } else if (k == QLatin1String("src_id")) {
            setInt(f.srcId, 0, 255);
        } else if (k == ConnectTimeoutKey) {
            setInt(f.connectTimeout, 1, 3600000);
        }
    }
    return f;
}

void ManifestReader::readLinks(const toml::node* node, const DeviceFields& defaults)
{
    // Silent here: read() reports the absence of links itself, and only when nothing else is
    // wrong.
    if (!node)
        return;
    const auto* array = node->as_array();
    // A single [link] in one pair of brackets is a table, not an array, and is refused here. Past
    // this check each element is known to be a table, so as_table() below can be dereferenced
    // without a test.
    if (!array || !array->is_array_of_tables()) {
        fail(node->source(), QStringLiteral("link must be written as [[link]] tables"));
        return;
    }
    for (const toml::node& element : *array) {
        const toml::table& table = *element.as_table();
        const ManifestPlace at = placeOf(table.source());
        checkKeys(table, LinkKeys, QStringLiteral("[[link]]"));
        FleetLink link;
        link.place = at;

        if (const toml::node* n = table.get("name")) {
            if (const auto v = text(*n, QStringLiteral("name"))) {
                link.name = *v;
                // The first link keeps the name and devices resolve to it. The second is still
                // read to the end, so its other faults are reported too, but it is not stored.
                if (m_linkByName.contains(link.name)) {
                    fail(n->source(), QStringLiteral("a second link named \"%1\" (the first is on line %2)")
                                          .arg(link.name, QString::number(
                                                              m_manifest.links.at(m_linkByName.value(link.name)).place.line)));
                }
            }
        } else {
            fail(at, QStringLiteral("[[link]] without a name (add name = \"...\")"));
        }

        const toml::node* tcp = table.get("tcp");
        const toml::node* serial = table.get("serial");
        // Becomes true only when the host or port name was read without error; it decides whether
        // the link is compared with the others.
        bool targetRead = false;
        if (tcp && serial) {
            fail(serial->source(), QStringLiteral("a link is either tcp or serial, not both"));
        } else if (!tcp && !serial) {
            fail(at, QStringLiteral("link \"%1\" needs tcp = \"HOST:PORT\" or serial = \"PORT\"").arg(link.name));
        } else if (tcp) {
            if (const auto v = text(*tcp, QStringLiteral("tcp"))) {
                if (const auto address = ToolOptions::parseGatewayAddress(*v)) {
                    link.description = LinkDescription::tcp(address->host, address->port, address->protocol);
                    targetRead = true;
                } else {
                    fail(tcp->source(), QStringLiteral("tcp: %1").arg(address.error));
                }
            }
            // Has to come after tcp() above, which replaces the whole description. The order of
            // preference is the link's own connect_timeout, then the one in [defaults], then 20
            // seconds.
            link.description.connectTimeoutMs = defaults.connectTimeout.value.value_or(DefaultConnectTimeoutMs);
            if (const toml::node* n = table.get("connect_timeout")) {
                if (const auto v = integer(*n, ConnectTimeoutKey, 1, 3600000))
                    link.description.connectTimeoutMs = int(*v);
            }
            // The gateway's line rate: set on an RFC 2217 port (as for serial
            // when not given), stated for a raw or telnet one.
            if (link.description.gateway == GatewayProtocol::Rfc2217)
                link.description.gatewayBaud = 19200;
            // Read after the RFC 2217 default is set, so that a given rate replaces the 19200.
            if (const toml::node* n = table.get("baud")) {
                if (const auto v = integer(*n, QStringLiteral("baud"), 1, INT_MAX))
                    link.description.gatewayBaud = int(*v);
            }
            if (const toml::node* n = table.get("rts")) {
                fail(n->source(), QStringLiteral("rts is for serial links; link \"%1\" is tcp, and the gateway "
                                                 "drives its line's direction itself")
                                      .arg(link.name));
            }
        } else {
            // Built first with an empty port name and the default values, so that each key below
            // replaces a single field and the other keys are still checked when the port name is
            // refused.
            link.description = LinkDescription::serial(QString(), 19200, 50);
            if (const auto v = text(*serial, QStringLiteral("serial"))) {
                link.description.portName = *v;
                targetRead = true;
            }
            // Only a key on the link itself is refused. A connect_timeout in [defaults] is simply
            // not used for serial links.
            if (const toml::node* n = table.get("connect_timeout")) {
                fail(n->source(), QStringLiteral("connect_timeout is for tcp links; link \"%1\" is serial").arg(link.name));
            }
            if (const toml::node* n = table.get("baud")) {
                if (const auto v = integer(*n, QStringLiteral("baud"), 1, INT_MAX))
                    link.description.baudrate = int(*v);
            }
            if (const toml::node* n = table.get("rts")) {
                if (const auto v = integer(*n, QStringLiteral("rts"), 1, 10000))
                    link.description.rtsMs = int(*v);
            }
        }
        if (!link.name.isEmpty() && !m_linkByName.contains(link.name)) {
            // Kept even when faulty, so devices on it are not also reported as on an unknown link.
            m_linkByName.insert(link.name, int(m_manifest.links.size()));
            // The index is taken before the link is appended: with two links stored, size() is 2,
            // which is the index the third is about to get.
            if (targetRead)
                m_linksWithTarget.push_back(int(m_manifest.links.size()));
            m_manifest.links.push_back(link);
        }
    }
    checkDistinctLinks();
}

// Two links to one bus would have two threads write to it at once, and
// their frames would mix on the wire.
void ManifestReader::checkDistinctLinks()
{
    // Each link gets a set of keys, one for each name its target goes by, and two links count as
    // the same when they share at least one.
    struct Seen {
        int link;
        QStringList keys;   // what the link leads to, each way of naming it
    };
    QVector<Seen> seen;
    for (int index : std::as_const(m_linksWithTarget)) {
        const FleetLink& link = m_manifest.links.at(index);
        const LinkDescription& d = link.description;
        Seen s{index, {}};
        if (d.kind == LinkDescription::Kind::Tcp) {
            // The port is part of each key, so two links to one gateway on different ports count
            // as different.
            const QString port = QString::number(d.port);
            s.keys << QStringLiteral("tcp %1 %2").arg(d.host.toLower(), port);
            // The addresses a name stands for; a name that does not resolve
            // is left to the run, which says so.
            const QHostInfo info = QHostInfo::fromName(d.host);
            // fromName() blocks until the lookup ends, so reading a manifest can wait on the name
            // service. When the lookup fails the list is empty, and the link is compared by its
            // host name alone.
            for (const QHostAddress& a : info.addresses())
                s.keys << QStringLiteral("tcp %1 %2").arg(a.toString(), port);
        } else {
            const QString path = ToolMessages::serialPath(d.portName);
            s.keys << QStringLiteral("serial ") + path;
            // /dev/serial/by-id/... and other symbolic links name the device they lead to.
            const QString real = QFileInfo(path).canonicalFilePath();
            // canonicalFilePath() is empty when the path does not exist, for instance with the
            // adapter unplugged. Without this test such ports would all share the key "serial "
            // and be taken for one.
            if (!real.isEmpty())
                s.keys << QStringLiteral("serial ") + real;
        }
        for (const Seen& other : std::as_const(seen)) {
            const bool same = std::any_of(s.keys.begin(), s.keys.end(),
                                          [&](const QString& k) { return other.keys.contains(k); });
            if (!same)
                continue;
            const FleetLink& first = m_manifest.links.at(other.link);
            const QString what = d.kind == LinkDescription::Kind::Tcp ? QStringLiteral("gateway")
                                                                      : QStringLiteral("serial port");
            // section() keeps the first two words of target(): "serial COM3 19200 baud rts 50 ms"
            // becomes "serial COM3".
            fail(link.place,
                 QStringLiteral("links \"%1\" (line %2, %3) and \"%4\" (line %5, %6) lead to the same %7: two "
                                "links would send on one bus at the same time; keep one link and put the devices of "
                                "both on it")
                     .arg(first.name, QString::number(first.place.line), first.target().section(u' ', 0, 1),
                          link.name, QString::number(link.place.line), link.target().section(u' ', 0, 1), what));
            // One report per link is enough, even if it matches several earlier ones.
            break;
        }
        // Added even when it matched an earlier link. If A and B share one key, and B and C
        // another, C is still caught through B.
        seen.push_back(s);
    }
}

// Returns the absolute path, or an empty string when the file is unusable. A relative name is
// taken from the manifest's folder, not the working directory; an absolute one is kept. The
// contents are not read here.
QString ManifestReader::resolveFirmware(const Field<QString>& firmware)
{
    const QString path = QFileInfo(QDir(m_folder), *firmware).absoluteFilePath();
    if (!m_firmwareChecked.contains(path)) {
        const QFileInfo info(path);
        QString problem;
        if (!info.exists())
            problem = QStringLiteral("does not exist");
        else if (!info.isFile())
            problem = QStringLiteral("is not a file");
        else if (!info.isReadable())
            problem = QStringLiteral("cannot be read (permissions)");
        if (!problem.isEmpty())
            fail(firmware.place, QStringLiteral("firmware file %1 %2 (paths are relative to the manifest's folder)")
                                     .arg(QDir::toNativeSeparators(path), problem));
        // Bad results are remembered as well. A second device with the same missing file gets an
        // empty path back and no second message, but is still left out.
        m_firmwareChecked.insert(path, problem.isEmpty());
    }
    return m_firmwareChecked.value(path) ? path : QString();
}

// Each setting comes from the device, else from [defaults], else from the value built in here. The
// checks go on after a fault, with `ok` remembering it, so one pass can report several faults of a
// device. A device is returned only if none was found.
std::optional<FleetDevice> ManifestReader::buildDevice(const DeviceFields& own, const DeviceFields& defaults)
{
    // decltype(auto) passes on the reference that DeviceFields::pick() returns; a plain auto would
    // copy the field and its text.
    const auto pick = [](const auto& a, const auto& b) -> decltype(auto) { return DeviceFields::pick(a, b); };
    FleetDevice d;
    d.place = own.place;
    if (!own.name) {
        // Stays quiet when a name was written but refused, since that was reported while the table
        // was read.
        if (!own.given.contains(QStringLiteral("name")))
            fail(own.place, QStringLiteral("[[device]] without a name (add name = \"...\")"));
        return std::nullopt;
    }
    d.name = *own.name;
    bool ok = true;

    const Field<QString>& link = pick(own.link, defaults.link);
    if (link) {
        if (m_linkByName.contains(*link)) {
            d.link = m_linkByName.value(*link);
        } else {
            QStringList names;
            for (const FleetLink& l : m_manifest.links)
                names << l.name;
            // The place is where the link name was written. For a name from [defaults] that is the
            // same line for each device, so the message names the device too.
            fail(link.place, QStringLiteral("device \"%1\" is on link \"%2\", which no [[link]] names (links: %3)")
                                 .arg(d.name, *link, names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "))));
            ok = false;
        }
    } else if (m_manifest.links.size() == 1) {
        // With exactly one link there is no choice to make, so a device may leave the key out.
        d.link = 0;
    } else {
        fail(own.place, QStringLiteral("device \"%1\" has no link (add link = \"...\")").arg(d.name));
        ok = false;
    }

    const Field<QString>& firmware = pick(own.firmware, defaults.firmware);
    if (firmware) {
        d.firmwarePath = resolveFirmware(firmware);
        d.firmwarePlace = firmware.place;
        // An empty path means that the file was refused; resolveFirmware() has recorded why.
        ok = ok && !d.firmwarePath.isEmpty();
    } else {
        fail(own.place, QStringLiteral("device \"%1\" has no firmware (add firmware = \"FILE.hex\" here or in [defaults])")
                            .arg(d.name));
        ok = false;
    }

    TransferSettings& s = d.settings;
    s.protocol = pick(own.protocol, defaults.protocol).value.value_or(FrameFormat::Bcc);
    // Only an update the device confirmed is skipped by a later run, so
    // answers are awaited unless the manifest says otherwise.
    s.waitAnswer = pick(own.waitAnswer, defaults.waitAnswer).value.value_or(true);
    s.timeoutMs = pick(own.timeout, defaults.timeout).value.value_or(1000);
    s.delayMs = pick(own.delay, defaults.delay).value.value_or(1000);
    d.blockSize = pick(own.blockSize, defaults.blockSize).value.value_or(512);
    // The first attempt is not counted: the default of 1 stands for two attempts, as in
    // LinkJob::attempts.
    d.retries = pick(own.retries, defaults.retries).value.value_or(1);
    // -1 marks "not given" for panel here and for id below; both are checked further down. Class
    // and group have usable defaults of 0, so leaving them out is not reported.
    s.panel = pick(own.panel, defaults.panel).value.value_or(-1);
    s.classIndex = pick(own.classIndex, defaults.classIndex).value.value_or(0);
    s.dstGroup = pick(own.group, defaults.group).value.value_or(0);
    s.dstId = pick(own.id, defaults.id).value.value_or(-1);
    s.srcGroup = pick(own.srcGroup, defaults.srcGroup).value.value_or(0);
    s.srcId = pick(own.srcId, defaults.srcId).value.value_or(1);

    // A key of the other frame format on the device itself is a slip
    // (defaults may hold keys for both kinds of device).
    const QStringList& foreign = d.crc16() ? BccOnlyKeys : CrcOnlyKeys;
    // For example, id = 5 on a bcc device is an error, whereas id = 5 in [defaults] merely goes
    // unused by it.
    for (const QString& k : foreign) {
        if (own.given.contains(k)) {
            fail(own.place, ToolOptions::foreignAddress(
                                QStringLiteral("device \"") + d.name + u'"',
                                d.format(), k,
                                d.crc16() ? QStringLiteral("protocol = \"bcc\"") : QStringLiteral("protocol = \"crc16\"")));
            ok = false;
        }
    }
    // A value given but refused has been reported already.
    const auto given = [&](const QString& key) { return own.given.contains(key) || defaults.given.contains(key); };
    // With panel = 300 the value was refused while reading and s.panel is still -1. The device is
    // dropped, but given() suppresses a second message saying that it has no panel.
    if (!d.crc16() && s.panel < 0) {
        if (!given(QStringLiteral("panel")))
            fail(own.place, QStringLiteral("bcc device \"%1\" has no panel (add panel = N)").arg(d.name));
        ok = false;
    }
    if (d.crc16() && s.dstId < 0) {
        if (!given(QStringLiteral("id")))
            fail(own.place, QStringLiteral("crc16 device \"%1\" has no id (add id = N, and class and group)").arg(d.name));
        ok = false;
    }
    if (!ok)
        return std::nullopt;
    return d;
}

// Builds the devices in the order of the manifest and leaves out those that are faulty or repeat a
// name or an address. Needs the links to have been read, as each device is tied to a link's index.
void ManifestReader::readDevices(const toml::node* node, const DeviceFields& defaults)
{
    if (!node) {
        fail(ManifestPlace{m_file, 0, 0}, QStringLiteral("no [[device]] in the manifest: nothing to update"));
        return;
    }
    const auto* array = node->as_array();
    if (!array || !array->is_array_of_tables()) {
        fail(node->source(), QStringLiteral("device must be written as [[device]] tables"));
        return;
    }
    QHash<QString, ManifestPlace> names;
    QHash<QString, QString> addresses;   // link + address -> device name
    for (const toml::node& element : *array) {
        const DeviceFields own = readDeviceFields(*element.as_table(), false);
        if (own.name) {
            if (names.contains(*own.name)) {
                fail(own.name.place, QStringLiteral("a second device named \"%1\" (the first is on line %2)")
                                         .arg(*own.name, QString::number(names.value(*own.name).line)));
                continue;
            }
            // Noted before the device is built, so a name counts as taken even if its first device
            // turns out faulty. Addresses are noted only for devices that were built.
            names.insert(*own.name, own.name.place);
        }
        std::optional<FleetDevice> d = buildDevice(own, defaults);
        if (!d)
            continue;
        // The link is part of the key because the same address on two links means two devices:
        // panel 3 may stand once on link 0 and once on link 1.
        const QString key = QStringLiteral("%1|%2|%3").arg(d->link).arg(frameFormatName(d->format()), d->address());
        if (addresses.contains(key)) {
            fail(d->place, QStringLiteral("devices \"%1\" and \"%2\" have the same address (%3) on link \"%4\"")
                               .arg(addresses.value(key), d->name, d->address(),
                                    m_manifest.links.at(d->link).name));
            continue;
        }
        addresses.insert(key, d->name);
        m_manifest.devices.push_back(*d);
    }
}

// Never throws for bad TOML: the parser's exception becomes an entry in the error list. An
// unreadable or unparsable file ends the reading at once; after that point, faults only add to the
// list.
ManifestParse ManifestReader::read()
{
    m_manifest.path = m_file;
    // Set before anything is read, since resolveFirmware() builds its paths on it.
    m_folder = QFileInfo(m_file).absolutePath();
    // A manifest is a few pages of text: a bound keeps a device or a FIFO
    // given by mistake from being read without end.
    constexpr qint64 MaxManifestBytes = 16 * 1024 * 1024;
    QByteArray bytes;
    QString why;
    if (!SafeFile::read(m_file, MaxManifestBytes, &bytes, &why)) {
        fail(ManifestPlace{m_file, 0, 0}, QStringLiteral("cannot read the manifest: %1").arg(why));
        return {m_manifest, m_errors};
    }
    const std::string source = m_file.toStdString();
    toml::table root;
    try {
        // The view points into `bytes`, which therefore has to live until parse() returns.
        root = toml::parse(std::string_view(bytes.constData(), size_t(bytes.size())), source);
    } catch (const toml::parse_error& e) {
        QString why = fromToml(e.description());
        // "C:\Ferramentas\painel.hex" in double quotes reads \F as an escape.
        if (why.contains(QLatin1String("escape sequence")) || why.contains(QLatin1String("unicode scalar")))
            why += QStringLiteral("; write Windows paths in single quotes ('C:\\…') or with /");
        fail(e.source(), QStringLiteral("not valid TOML: %1").arg(why));
        return {m_manifest, m_errors};
    }

    checkKeys(root, TopKeys, QStringLiteral("the manifest (sections: [defaults], [[link]], [[device]])"));
    // Stays empty without a [defaults] table; the lookups then fall through to the built-in
    // values.
    DeviceFields defaults;
    if (const toml::node* n = root.get("defaults")) {
        if (const auto* t = n->as_table())
            defaults = readDeviceFields(*t, true);
        else
            fail(n->source(), QStringLiteral("defaults must be a [defaults] table"));
    }
    // A firmware named in [defaults] is checked even when every device names its own.
    if (defaults.firmware)
        resolveFirmware(defaults.firmware);
    // Must come before readDevices(), which looks up link names and counts the links.
    readLinks(root.get("link"), defaults);
    // Said only when nothing else is wrong: a link left out for a fault of its own, such as a
    // missing name, already has its error, and "no [[link]]" would then mislead.
    if (m_manifest.links.isEmpty() && m_errors.isEmpty())
        fail(ManifestPlace{m_file, 0, 0}, QStringLiteral("no [[link]] in the manifest (add a [[link]] with name and tcp or serial)"));
    readDevices(root.get("device"), defaults);
    return {m_manifest, m_errors};
}

} // namespace

// Gives FILE:LINE:COLUMN: MESSAGE, or just FILE: MESSAGE for a fault that has no position, such as
// a file that cannot be read.
QString ManifestError::text() const
{
    if (place.line <= 0)
        return QStringLiteral("%1: %2").arg(place.file, message);
    return QStringLiteral("%1:%2:%3: %4").arg(place.file, QString::number(place.line), QString::number(place.column), message);
}

// checkDistinctLinks() cuts this text after its second word, so the kind and the host or port name
// must stay the first two, separated by one space.
QString FleetLink::target() const
{
    if (description.kind == LinkDescription::Kind::Tcp)
        return QStringLiteral("tcp ")
               + ToolOptions::TcpAddress{description.host, quint16(description.port), description.gateway}.toString();
    return QStringLiteral("serial %1 %2 baud rts %3 ms")
        .arg(description.portName, QString::number(description.baudrate), QString::number(description.rtsMs));
}

// Also serves readDevices() as part of the key that finds duplicates, so it must hold everything
// that tells two devices of one link apart. The source group and id are left out: devices
// differing only in those count as the same.
QString FleetDevice::address() const
{
    if (!crc16())
        return QStringLiteral("panel %1").arg(settings.panel);
    // settings holds the class as an index; it is shown as its code in hexadecimal.
    return QStringLiteral("class %1 group %2 id %3")
        .arg(ToolOptions::hexByte(OrvaneUtils::ClassCode(settings.classIndex)))
        .arg(settings.dstGroup)
        .arg(settings.dstId);
}

// Each call uses a reader of its own, so no names, checked files or errors carry over from one
// manifest to the next.
ManifestParse parseManifest(const QString& path)
{
    return ManifestReader(path).read();
}
