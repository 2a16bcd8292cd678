#pragma once
// The machine-readable result of a run, written as JSON whatever the
// outcome. The fields are documented in tools/README.md; they are added,
// never renamed.

#include "image/PreparedFirmware.h"
#include "tools/common/ToolOptions.h"
#include "tools/common/TransferRecord.h"
#include "transfer/LinkDescription.h"
#include "transfer/TransferHost.h"

#include <QJsonObject>
#include <QString>
#include <optional>

class TransferReport {
public:
    enum class Result { Success, Aborted, LinkFailed, RefusedImage, Interrupted };
    static QString resultName(Result result);   // "success", "aborted", "link-failed", ...

    explicit TransferReport(QString program);

    // The HEX file; a file that cannot be prepared is hashed when the report is written.
    void setHexFile(const QString& path);
    void setFirmware(const PreparedFirmware& firmware);
    void setTarget(const LinkDescription& link, const TransferSettings& settings, int blockSize);
    void setRecord(const TransferRecord* record) { m_record = record; }
    void setResult(Result result, const QString& message);
    void setDryRun(bool dryRun) { m_dryRun = dryRun; }

    QJsonObject toJson() const;
    // Writes the report atomically; false with a reason when it cannot.
    bool write(const QString& path, QString* error) const;

    // The raw SHA-256 of the bytes a device receives, what --write-image and
    // velumet-devsim --out hold: the image and the 0xFF that fill up its last
    // block. Empty when the firmware's digests were skipped.
    static QByteArray sentSha256(const PreparedFirmware& firmware);

    // Finding kinds as report words: "bad-checksum", "no-end-of-file", ...
    static QString findingName(HexIntegrity::Kind kind);

private:
    QString m_program;
    QByteArray hexSha256() const;

    QString m_hexPath;
    QByteArray m_hexSha256;   // from the prepared firmware
    std::optional<PreparedFirmware> m_firmware;
    std::optional<LinkDescription> m_link;
    TransferSettings m_settings;
    int m_blockSize = 0;
    const TransferRecord* m_record = nullptr;
    Result m_result = Result::RefusedImage;
    QString m_message;
    bool m_dryRun = false;
};
