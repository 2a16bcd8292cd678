#pragma once
// What each device of a site holds, as far as the fleet program knows: kept
// in a JSON file beside the manifest. During a run each change is one line
// appended to a journal beside it (site.state.json.journal), and the lines
// that arrive together share one sync to the disk; the whole file is
// rewritten, atomically, only at the end of a run, and at the start of one
// after a run cut off (the journal folded in and removed). So a change costs the same however many devices
// the site has. A run cut off at any moment (power cut, SIGKILL) leaves the
// file whole and the journal whole but for a last line cut short, which is
// ignored; the next run reads both. A device whose transfer was under way is
// marked so, and is sent again.
// One run at a time holds the file (a lock file beside it, taken on the
// file's real path so that every name of one file is one lock), so that two
// runs never write their views over each other.

#include <QDateTime>
#include <QFile>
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

    // Reads the file and its journal; a missing file is an empty state.
    // False, with the reason, when the file exists but cannot be read, is not
    // a regular file, or is not a state file.
    bool load(QString* reason);
    // Rewrites the file atomically with every change so far, and ends the
    // journal. False, with the reason, when it cannot.
    bool save(QString* reason);

    std::optional<DeviceState> device(const QString& name) const;
    void setDevice(const QString& name, const DeviceState& state) { m_devices.insert(name, state); }
    QStringList names() const { return m_devices.keys(); }

    // Makes the file ready for a run's records, before the first byte
    // leaves: a journal a run cut off left is folded in, and a new one
    // opened. False, with the reason, when the folder takes neither.
    bool begin(QString* reason);
    // Sets the device's state and appends it to the journal; it lasts
    // through a power cut once sync() returns. False, with the reason, when
    // the journal cannot be written.
    bool record(const QString& name, const DeviceState& state, QString* reason);
    // Brings every change recorded so far to the disk, in one sync.
    bool sync(QString* reason);

private:
    QString journalPath() const;
    bool openJournal(QString* reason);
    bool replayJournal(QString* reason);

    QString m_path;
    QString m_realPath;   // symbolic links and ".." resolved, as far as the file or its folder exist
    QHash<QString, DeviceState> m_devices;
    std::unique_ptr<QLockFile> m_lock;
    QFile m_journal;
    bool m_unsynced = false;
};
