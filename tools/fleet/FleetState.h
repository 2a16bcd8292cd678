#pragma once
// What each device of a site holds, as far as the fleet program knows: kept
// in a JSON file beside the manifest and rewritten whole, atomically, before
// and after every attempt. A run cut off at any moment (power cut, SIGKILL)
// leaves either the previous or the next version of the file, never a mix;
// a device whose transfer was under way is marked so, and is sent again.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

struct DeviceState {
    // "updated", "failed", "sending" (an attempt under way, or cut off),
    // "interrupted" (stopped by a signal).
    QString result;
    QString target;          // the link's target: "tcp 127.0.0.1:4001"
    QString protocol;        // "bcc" or "crc16"
    QString address;         // "panel 3", "class 0xEA group 2 id 5"
    QString imageSha256;     // hex digest of the image of this attempt
    QString hexPath;
    int attempts = 0;        // in the run that wrote this entry
    bool confirmed = false;  // every block acknowledged by the device
    QString reason;          // for "failed"
    QDateTime when;          // UTC

    // The device already holds this image at this address.
    bool holds(const QString& imageSha, const QString& target, const QString& protocol,
               const QString& address) const;
};

class FleetState {
public:
    explicit FleetState(QString path) : m_path(std::move(path)) {}

    const QString& path() const { return m_path; }

    // Reads the file; a missing file is an empty state. False, with the
    // reason, when the file exists but cannot be read or is not a state file.
    bool load(QString* reason);
    // Rewrites the file atomically. False, with the reason, when it cannot.
    bool save(QString* reason) const;

    std::optional<DeviceState> device(const QString& name) const;
    void setDevice(const QString& name, const DeviceState& state) { m_devices.insert(name, state); }
    QStringList names() const { return m_devices.keys(); }

private:
    QString m_path;
    QHash<QString, DeviceState> m_devices;
};
