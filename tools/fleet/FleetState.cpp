#include "tools/fleet/FleetState.h"

#include "platform/SafeFile.h"
#include "tools/common/ToolOptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    o[QStringLiteral("hex_path")] = QDir::toNativeSeparators(s.hexPath);
    o[QStringLiteral("attempts")] = s.attempts;
    o[QStringLiteral("confirmed")] = s.confirmed;
    if (!s.reason.isEmpty())
        o[QStringLiteral("reason")] = s.reason;
    o[QStringLiteral("time")] = s.when.toUTC().toString(Qt::ISODateWithMs);
    if (s.incomplete()) {
        o[QStringLiteral("incomplete_image")] = QJsonObject{{QStringLiteral("block"), s.incompleteBlock},
                                                            {QStringLiteral("block_count"), s.incompleteBlockCount}};
    }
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
    s.hexPath = QDir::fromNativeSeparators(o.value(QStringLiteral("hex_path")).toString());
    s.attempts = o.value(QStringLiteral("attempts")).toInt();
    s.confirmed = o.value(QStringLiteral("confirmed")).toBool();
    s.reason = o.value(QStringLiteral("reason")).toString();
    s.when = QDateTime::fromString(o.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    const QJsonObject incomplete = o.value(QStringLiteral("incomplete_image")).toObject();
    s.incompleteBlock = incomplete.value(QStringLiteral("block")).toInt();
    s.incompleteBlockCount = incomplete.value(QStringLiteral("block_count")).toInt();
    return s;
}

} // namespace

bool DeviceState::holds(const QString& imageSha, const QString& target_, const QString& protocol_,
                        const QString& address_) const
{
    // A paced update is not known to have arrived: only a confirmed one counts.
    return result == QLatin1String("updated") && confirmed && !incomplete() && !imageSha.isEmpty()
           && imageSha256 == imageSha && target == target_ && protocol == protocol_ && address == address_;
}

// Named in messages as the system writes paths (C:\site\site.state.json).
FleetState::FleetState(QString path) : m_path(QDir::toNativeSeparators(path)) {}

FleetState::~FleetState() = default;

bool FleetState::lock(QString* reason)
{
    // A device or a descriptor (--state /dev/null) is no file another run could overwrite.
    const QFileInfo info(m_path);
    if (info.exists() && !info.isFile())
        return true;
    m_lock = std::make_unique<QLockFile>(m_path + QStringLiteral(".lock"));
    // Never stale by age: a run may take hours. A lock whose process has
    // gone (a run killed, a power cut) is stale and taken over.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return true;
    switch (m_lock->error()) {
    case QLockFile::LockFailedError: {
        qint64 pid = 0;
        QString host, app;
        const QString holder = m_lock->getLockInfo(&pid, &host, &app)
                                   ? QStringLiteral("%1, process %2 on %3")
                                         .arg(app.isEmpty() ? QStringLiteral("a program") : app,
                                              QString::number(pid), host.isEmpty() ? QStringLiteral("this computer") : host)
                                   : QStringLiteral("see %1").arg(m_lock->fileName());
        *reason = QStringLiteral("the state file %1 is in use by another run (%2); wait for it to end, or give "
                                 "another state file with --state")
                      .arg(m_path, holder);
        break;
    }
    case QLockFile::PermissionError:
        *reason = QStringLiteral("cannot lock the state file %1: this user may not create %2 in its folder")
                      .arg(m_path, QFileInfo(m_lock->fileName()).fileName());
        break;
    default:
        *reason = QStringLiteral("cannot lock the state file %1 (%2)").arg(m_path, m_lock->fileName());
        break;
    }
    m_lock.reset();
    return false;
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
    const QByteArray bytes = f.readAll();
    if (bytes.isEmpty())   // /dev/null: a run that keeps no record
        return true;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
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
