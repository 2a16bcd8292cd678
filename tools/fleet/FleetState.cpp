#include "tools/fleet/FleetState.h"

#include "platform/SafeFile.h"
#include "tools/common/ToolOptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>

namespace {

constexpr int FormatVersion = 1;
const QString Program = QStringLiteral("velumet-fleet");
// Far beyond any site's (a device takes about 450 bytes), and a bound on
// what a device or a wrong file given as the state can make the program read.
constexpr qint64 MaxStateBytes = qint64(1) << 30;

// A JSON string as it stands in a document: quotes, escapes.
QByteArray jsonString(const QString& text)
{
    const QByteArray inArray = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return inArray.mid(1, inArray.size() - 2);
}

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

// Every part must match exactly: an entry recorded for "panel 3" does not hold for "panel 4", even
// with the same image. The empty digest is refused first, since it would otherwise equal that of
// an entry without one.
bool DeviceState::holds(const QString& imageSha, const QString& target_, const QString& protocol_,
                        const QString& address_) const
{
    // A paced update is not known to have arrived: only a confirmed one counts.
    return result == QLatin1String("updated") && confirmed && !incomplete() && !imageSha.isEmpty()
           && imageSha256 == imageSha && target == target_ && protocol == protocol_ && address == address_;
}

// Named in messages as the system writes paths (C:\site\site.state.json).
FleetState::FleetState(QString path)
    : m_path(QDir::toNativeSeparators(path)), m_realPath(SafeFile::resolvedPath(path)) {}

QString FleetState::journalPath() const
{
    return QDir::toNativeSeparators(m_realPath + QStringLiteral(".journal"));
}

FleetState::~FleetState() = default;

bool FleetState::lock(QString* reason)
{
    // Nothing but a regular file is a state file (load() says why): no lock for it.
    if (!SafeFile::notRegularKind(m_path).isEmpty())
        return true;
    m_lock = std::make_unique<QLockFile>(m_realPath + QStringLiteral(".lock"));
    // Never stale by age: a run may take hours. A lock whose process has
    // gone (a run killed, a power cut) is stale and taken over.
    m_lock->setStaleLockTime(0);
    const QString lockName = m_lock->fileName();
    const auto notALock = [&](const QString& what) {
        *reason = QStringLiteral("%1 is not a lock file (%2): remove it if no run is under way").arg(lockName, what);
    };
    if (const QString kind = SafeFile::notRegularKind(lockName); !kind.isEmpty()) {
        notALock(QStringLiteral("it is %1").arg(kind));
        m_lock.reset();
        return false;
    }
    // A lock file another run has just made may be empty for a moment: a
    // second look tells it from one that is no lock.
    for (int look = 0; look < 2; ++look) {
        if (m_lock->tryLock(0))
            return true;
        qint64 pid = 0;
        QString host, app;
        if (m_lock->error() != QLockFile::LockFailedError || m_lock->getLockInfo(&pid, &host, &app))
            break;
        if (look == 1) {
            notALock(QStringLiteral("it names no process"));
            m_lock.reset();
            return false;
        }
        QThread::msleep(100);
    }
    switch (m_lock->error()) {
    case QLockFile::LockFailedError: {
        qint64 pid = 0;
        QString host, app;
        m_lock->getLockInfo(&pid, &host, &app);
        const QString holder = QStringLiteral("%1, process %2 on %3")
                                   .arg(app.isEmpty() ? QStringLiteral("a program") : app, QString::number(pid),
                                        host.isEmpty() ? QStringLiteral("this computer") : host);
        *reason = QStringLiteral("the state file %1 is in use by another run (%2); wait for it to end, or give "
                                 "another state file with --state")
                      .arg(m_path, holder);
        break;
    }
    case QLockFile::PermissionError:
        *reason = QStringLiteral("cannot lock the state file %1: this user may not create %2 in its folder")
                      .arg(m_path, QFileInfo(lockName).fileName());
        break;
    default:
        *reason = QStringLiteral("cannot lock the state file %1 (%2)").arg(m_path, lockName);
        break;
    }
    m_lock.reset();
    return false;
}

bool FleetState::load(QString* reason)
{
    m_devices.clear();
    const auto notAStateFile = [&](const QString& why) {
        *reason = QStringLiteral("%1 is not a state file of velumet-fleet (%2); move it away, or name another with --state")
                      .arg(m_path, why);
        return false;
    };
    if (!QFileInfo::exists(m_path) && !QFileInfo(m_path).isSymLink())
        return replayJournal(reason);
    QByteArray bytes;
    QString why;
    if (!SafeFile::read(m_path, MaxStateBytes, &bytes, &why)) {
        *reason = QStringLiteral("cannot read the state file %1: %2").arg(m_path, why);
        return false;
    }
    if (bytes.isEmpty())   // made empty (touch): no device known yet
        return replayJournal(reason);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return notAStateFile(QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset));
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("program")).toString() != Program)
        return notAStateFile(QStringLiteral("its \"program\" is not \"velumet-fleet\""));
    if (root.value(QStringLiteral("format")).toInt(-1) != FormatVersion)
        return notAStateFile(QStringLiteral("its \"format\" is not %1, the one this version reads").arg(FormatVersion));
    if (!root.value(QStringLiteral("devices")).isObject())
        return notAStateFile(QStringLiteral("it has no \"devices\" object"));
    const QJsonObject devices = root.value(QStringLiteral("devices")).toObject();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        if (!it.value().isObject())
            return notAStateFile(QStringLiteral("the entry of device \"%1\" is not an object").arg(it.key()));
        m_devices.insert(it.key(), fromJson(it.value().toObject()));
    }
    return replayJournal(reason);
}

// The journal a run left: each whole line is a device's state, the last one
// written counts. A last line cut short (a run killed while writing it) was
// never synced and so never acted on: it is ignored.
bool FleetState::replayJournal(QString* reason)
{
    if (!QFileInfo::exists(journalPath()))
        return true;
    QByteArray bytes;
    QString why;
    if (!SafeFile::read(journalPath(), MaxStateBytes, &bytes, &why)) {
        *reason = QStringLiteral("cannot read the state journal %1: %2").arg(journalPath(), why);
        return false;
    }
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).isEmpty())
            continue;
        const QJsonObject entry = QJsonDocument::fromJson(lines.at(i)).object();
        const QJsonValue name = entry.value(QStringLiteral("device"));
        if (!name.isString() || !entry.value(QStringLiteral("state")).isObject()) {
            if (i == lines.size() - 1)
                break;   // cut short
            *reason = QStringLiteral("%1 is not a state journal of velumet-fleet (line %2); move it away if no run "
                                     "is under way")
                          .arg(journalPath())
                          .arg(i + 1);
            return false;
        }
        m_devices.insert(name.toString(), fromJson(entry.value(QStringLiteral("state")).toObject()));
    }
    return true;
}

bool FleetState::save(QString* reason)
{
    // Written entry by entry, one line each, in the order of their names: a
    // document object would cost a search and a move per entry, which a
    // site of many thousands of devices would feel at every run.
    QStringList names = m_devices.keys();
    names.sort();
    QByteArray text = "{\n    \"program\": \"velumet-fleet\",\n    \"version\": "
                      + jsonString(ToolOptions::programVersion()) + ",\n    \"format\": "
                      + QByteArray::number(FormatVersion) + ",\n    \"devices\": {";
    for (qsizetype i = 0; i < names.size(); ++i) {
        text += i == 0 ? "\n        " : ",\n        ";
        text += jsonString(names.at(i)) + ": "
                + QJsonDocument(toJson(m_devices.value(names.at(i)))).toJson(QJsonDocument::Compact);
    }
    text += names.isEmpty() ? "}\n}\n" : "\n    }\n}\n";

    // Written beside the state file, synced and renamed over the old one:
    // the file is always whole. Then the journal, folded in, goes.
    QString why;
    if (!SafeFile::write(m_path, text, &why)) {
        *reason = QStringLiteral("cannot write the state file ") + m_path + QStringLiteral(": ") + why;
        return false;
    }
    m_journal.close();
    m_unsynced = false;
    if (QFileInfo::exists(journalPath()) && !QFile::remove(journalPath())) {
        *reason = QStringLiteral("cannot remove the state journal %1, already in the state file; remove it").arg(journalPath());
        return false;
    }
    return true;
}

bool FleetState::begin(QString* reason)
{
    // What a run cut off left in its journal goes into the file first.
    if (QFileInfo::exists(journalPath()) && !save(reason))
        return false;
    return openJournal(reason);
}

bool FleetState::openJournal(QString* reason)
{
    m_journal.setFileName(journalPath());
    QString why;
    if (!m_journal.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        why = m_journal.errorString();
    // The journal's name reaches the disk before its first line counts.
    else if (!SafeFile::syncFolder(QFileInfo(journalPath()).absolutePath(), &why))
        m_journal.close();
    if (!m_journal.isOpen()) {
        *reason = QStringLiteral("cannot write the state journal ") + journalPath() + QStringLiteral(": ") + why;
        return false;
    }
    return true;
}

bool FleetState::record(const QString& name, const DeviceState& state, QString* reason)
{
    setDevice(name, state);
    const auto fail = [&](const QString& why) {
        *reason = QStringLiteral("cannot write the state journal ") + journalPath() + QStringLiteral(": ") + why;
        return false;
    };
    if (!m_journal.isOpen() && !openJournal(reason))
        return false;
    const QByteArray line =
        QJsonDocument(QJsonObject{{QStringLiteral("device"), name}, {QStringLiteral("state"), toJson(state)}})
            .toJson(QJsonDocument::Compact)
        + '\n';
    QString why;
    if (!SafeFile::append(m_journal, line, &why))
        return fail(why);
    m_unsynced = true;
    return true;
}

bool FleetState::sync(QString* reason)
{
    if (!m_unsynced)
        return true;
    QString why;
    if (!SafeFile::syncData(m_journal, &why)) {
        *reason = QStringLiteral("cannot write the state journal ") + journalPath() + QStringLiteral(": ") + why;
        return false;
    }
    m_unsynced = false;
    return true;
}

// Returns a copy, which later setDevice() calls do not change. No value means the name has no
// entry, unlike an entry whose result is "not-run".
std::optional<DeviceState> FleetState::device(const QString& name) const
{
    const auto it = m_devices.find(name);
    if (it == m_devices.end())
        return std::nullopt;
    return *it;
}
