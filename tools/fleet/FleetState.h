#pragma once
// What each device of a site holds, as far as the fleet program knows: kept
// in a JSON file beside the manifest and rewritten whole, atomically, before
// and after every attempt. A run cut off at any moment (power cut, SIGKILL)
// leaves either the previous or the next version of the file, never a mix;
// a device whose transfer was under way is marked so, and is sent again.
// One run at a time holds the file (a lock file beside it), so that two runs
// never write their views over each other.

#include <QDateTime>
#include <QHash>
#include <QLockFile>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

struct DeviceState {
    // "updated" (every block acknowledged by the device), "sent-not-confirmed"
    // (sent paced: nothing came back), "failed", "not-run",
    // "incomplete-image", "sending" (an attempt under way, or cut off),
    // "interrupted" (stopped by a signal). Only "updated" is skipped.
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
    // The device received part of an image and no complete one since:
    // the last block sent, of how many. 0: none.
    int incompleteBlock = 0;
    int incompleteBlockCount = 0;

    bool incomplete() const { return incompleteBlock > 0; }

    // The device already holds this image at this address.
    bool holds(const QString& imageSha, const QString& target, const QString& protocol,
               const QString& address) const;
};

class FleetState {
public:
    explicit FleetState(QString path);
    ~FleetState();

    const QString& path() const { return m_path; }

    // Takes the state file for this run, until the object goes. False, with
    // the reason (naming the process that holds it), when another run has it.
    // A lock left by a process that no longer runs is taken over.
    bool lock(QString* reason);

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
    std::unique_ptr<QLockFile> m_lock;
};
