#include "tools/fleet/FleetState.h"

#include "platform/SafeFile.h"
#include "tools/common/ToolOptions.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

constexpr int FormatVersion = 1;

QJsonObject toJson(const DeviceState& s)
{
    QJsonObject o;
    o[QStringLiteral("result")] = s.result;
    o[QStringLiteral("target")] = s.target;
    o[QStringLiteral("protocol")] = s.protocol;
    o[QStringLiteral("address")] = s.address;
    o[QStringLiteral("image_sha256")] = s.imageSha256;
    o[QStringLiteral("hex_path")] = s.hexPath;
    o[QStringLiteral("attempts")] = s.attempts;
    o[QStringLiteral("confirmed")] = s.confirmed;
    if (!s.reason.isEmpty())
        o[QStringLiteral("reason")] = s.reason;
    o[QStringLiteral("time")] = s.when.toUTC().toString(Qt::ISODateWithMs);
    return o;
}

DeviceState fromJson(const QJsonObject& o)
{
    DeviceState s;
    s.result = o.value(QStringLiteral("result")).toString();
    s.target = o.value(QStringLiteral("target")).toString();
    s.protocol = o.value(QStringLiteral("protocol")).toString();
    s.address = o.value(QStringLiteral("address")).toString();
    s.imageSha256 = o.value(QStringLiteral("image_sha256")).toString();
    s.hexPath = o.value(QStringLiteral("hex_path")).toString();
    s.attempts = o.value(QStringLiteral("attempts")).toInt();
    s.confirmed = o.value(QStringLiteral("confirmed")).toBool();
    s.reason = o.value(QStringLiteral("reason")).toString();
    s.when = QDateTime::fromString(o.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    return s;
}

} // namespace

bool DeviceState::holds(const QString& imageSha, const QString& target_, const QString& protocol_,
                        const QString& address_) const
{
    return result == QLatin1String("updated") && !imageSha.isEmpty() && imageSha256 == imageSha
           && target == target_ && protocol == protocol_ && address == address_;
}

bool FleetState::load(QString* reason)
{
    m_devices.clear();
    QFile f(m_path);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        *reason = QStringLiteral("cannot read the state file %1: %2").arg(m_path, f.errorString());
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    const QJsonObject root = doc.object();
    if (error.error != QJsonParseError::NoError || !root.value(QStringLiteral("devices")).isObject()) {
        *reason = QStringLiteral("%1 is not a state file of velumet-fleet%2; move it away, or name another with --state")
                      .arg(m_path, error.error != QJsonParseError::NoError
                                       ? QStringLiteral(" (%1 at byte %2)").arg(error.errorString()).arg(error.offset)
                                       : QString());
        return false;
    }
    const QJsonObject devices = root.value(QStringLiteral("devices")).toObject();
    for (auto it = devices.begin(); it != devices.end(); ++it)
        m_devices.insert(it.key(), fromJson(it.value().toObject()));
    return true;
}

bool FleetState::save(QString* reason) const
{
    QJsonObject devices;
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it)
        devices.insert(it.key(), toJson(it.value()));
    QJsonObject root;
    root[QStringLiteral("program")] = QStringLiteral("velumet-fleet");
    root[QStringLiteral("version")] = ToolOptions::programVersion();
    root[QStringLiteral("format")] = FormatVersion;
    root[QStringLiteral("devices")] = devices;

    // Written beside the state file, synced and renamed over the old one:
    // the file is always whole.
    QString why;
    if (SafeFile::write(m_path, QJsonDocument(root).toJson(QJsonDocument::Indented), &why))
        return true;
    *reason = QStringLiteral("cannot write the state file ") + m_path + QStringLiteral(": ") + why;
    return false;
}

std::optional<DeviceState> FleetState::device(const QString& name) const
{
    const auto it = m_devices.find(name);
    if (it == m_devices.end())
        return std::nullopt;
    return *it;
}
