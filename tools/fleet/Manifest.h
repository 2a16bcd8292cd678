#pragma once
// A site's manifest: the links (buses and gateways) and the devices on them,
// read from TOML. Everything wrong with it is found before anything is sent,
// each fault with the manifest's file, line and column.

#include "transfer/LinkDescription.h"
#include "transfer/TransferHost.h"

#include <QString>
#include <QStringList>
#include <QVector>

struct ManifestPlace {
    QString file;
    int line = 0;
    int column = 0;
};

// "fleet.toml:12:3: <message>"
struct ManifestError {
    ManifestPlace place;
    QString message;

    QString text() const;
};

struct FleetLink {
    QString name;
    LinkDescription description;
    ManifestPlace place;

    // "tcp 10.0.0.7:4001", "serial /dev/ttyUSB0 115200 baud rts 5 ms"; a
    // device's record in the state file is tied to it.
    QString target() const;
};

struct FleetDevice {
    QString name;
    int link = -1;                 // index into Manifest::links
    TransferSettings settings;     // protocol, address, answers and timing
    QString firmwarePath;          // absolute
    ManifestPlace firmwarePlace;   // where the manifest names it (the device or [defaults])
    int blockSize = 512;
    int retries = 1;               // further attempts after a failure
    ManifestPlace place;

    FrameFormat format() const { return settings.protocol.value_or(FrameFormat::Bcc); }
    bool crc16() const { return settings.protocol == FrameFormat::Crc16; }
    // "panel 1", "class 0xEA group 2 id 5 (source group 0 id 1)"
    QString address() const;
};

struct Manifest {
    QString path;                  // as given
    QVector<FleetLink> links;      // in manifest order
    QVector<FleetDevice> devices;  // in manifest order
};

struct ManifestParse {
    Manifest manifest;
    QVector<ManifestError> errors; // empty: the manifest can be used
};

// Reads and checks the manifest at `path`; firmware paths are resolved
// against the manifest's folder and must name existing files.
ManifestParse parseManifest(const QString& path);
