#pragma once
// Every firmware a run sends, prepared once per file and block size before
// any link opens: read, check word written, image built, blocks cut and the
// integrity findings listed. The links' threads share the blocks read-only.

#include "image/PreparedFirmware.h"
#include "tools/fleet/Manifest.h"

#include <QHash>
#include <QString>
#include <QVector>
#include <memory>

class FirmwareSet {
public:
    // One line for the operator: a file that cannot be prepared, or a finding.
    struct Problem {
        QString hexPath;
        QString message;
        bool finding = false;    // an integrity finding (--force sends anyway)
        ManifestPlace place;     // where the manifest names the file

        // A finding: "FILE: line 187: ..."; a file that cannot be prepared:
        // "site.toml:3:12: firmware file FILE is empty".
        QString text() const;
    };

    // Prepares the firmware of the given devices (indices into the manifest).
    QVector<Problem> prepare(const Manifest& manifest, const QVector<int>& devices);

    // The prepared firmware of a device given to prepare(); null otherwise.
    std::shared_ptr<const PreparedFirmware> of(const FleetDevice& device) const;
    // Each prepared firmware once, in the order first needed.
    QVector<std::shared_ptr<const PreparedFirmware>> all() const { return m_order; }

private:
    static QString keyOf(const QString& path, int blockSize);

    QHash<QString, std::shared_ptr<const PreparedFirmware>> m_prepared;
    QVector<std::shared_ptr<const PreparedFirmware>> m_order;
};

QString hexDigest(const QByteArray& raw);
