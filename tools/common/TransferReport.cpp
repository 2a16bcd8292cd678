#include "tools/common/TransferReport.h"

#include "platform/SafeFile.h"
#include "protocol/OrvaneUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A default QJsonValue is null, so a digest that was not computed shows as null and cannot be
// mistaken for an empty string. A 32-byte digest becomes 64 lowercase hex digits.
QJsonValue hexOrNull(const QByteArray& digest)
{
    return digest.isEmpty() ? QJsonValue() : QJsonValue(QString::fromLatin1(digest.toHex()));
}

// Converted to UTC first, so the text ends in Z and does not depend on the computer's time zone:
// 12:00:00.000 at +02:00 is written as 10:00:00.000Z.
QString isoTime(const QDateTime& t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

// These words are values in the report, so programs reading it depend on their spelling. With no
// default case, a compiler can warn when a new enumerator has no word; the empty return is reached
// only by a value outside the enum.
QString TransferReport::resultName(Result result)
{
    switch (result) {
    case Result::Success: return QStringLiteral("success");
    case Result::Aborted: return QStringLiteral("aborted");
    case Result::LinkFailed: return QStringLiteral("link-failed");
    case Result::RefusedImage: return QStringLiteral("refused-image");
    case Result::Interrupted: return QStringLiteral("interrupted");
    }
    return {};
}

QString TransferReport::findingName(HexIntegrity::Kind kind)
{
    using K = HexIntegrity::Kind;
    switch (kind) {
    case K::BadChecksum: return QStringLiteral("bad-checksum");
    case K::NotARecord: return QStringLiteral("not-a-record");
    case K::NoEndOfFile: return QStringLiteral("no-end-of-file");
    case K::RecordsAfterEnd: return QStringLiteral("records-after-end");
    case K::AddressGap: return QStringLiteral("address-gap");
    case K::AddressOverlap: return QStringLiteral("address-overlap");
    case K::AddressBack: return QStringLiteral("address-back");
    case K::UnknownType: return QStringLiteral("unknown-type");
    case K::VectorsDoNotSum: return QStringLiteral("vectors-do-not-sum");
    case K::NotAtZero: return QStringLiteral("not-at-zero");
    case K::NoVectorTable: return QStringLiteral("no-vector-table");
    case K::NotArm7: return QStringLiteral("not-arm7");
    }
    return QStringLiteral("other");
}

// An empty image digest is the sign that digests were skipped, and then this one is not computed
// either. Otherwise the fill is appended to a temporary copy: a 1000-byte image with 24 fill bytes
// is hashed as 1024 bytes, and firmware.image keeps its length.
QByteArray TransferReport::sentSha256(const PreparedFirmware& firmware)
{
    if (firmware.imageSha256.isEmpty())
        return {};
    return Sha256(firmware.image + QByteArray(firmware.fillBytes(), char(0xFF)));
}

TransferReport::TransferReport(QString program) : m_program(std::move(program))
{
}

void TransferReport::setHexFile(const QString& path)
{
    m_hexPath = path;
}

// Prefers the digest taken when the firmware was prepared, which belongs to the bytes that were
// really used even if the file has changed since. The fallback reads the whole file on each call
// and keeps nothing; a file that cannot be opened gives an empty digest, shown as null.
QByteArray TransferReport::hexSha256() const
{
    if (!m_hexSha256.isEmpty())
        return m_hexSha256;
    // A file that could not be prepared still gets its digest, read only
    // when a report is written.
    QFile f(m_hexPath);
    return f.open(QIODevice::ReadOnly) ? Sha256(f.readAll()) : QByteArray();
}

// Keeps its own copy, so the caller's object may go away. If fileSha256 is empty, hexSha256()
// falls back to reading the file.
void TransferReport::setFirmware(const PreparedFirmware& firmware)
{
    m_firmware = firmware;
    m_hexSha256 = firmware.fileSha256;
}

// m_link also marks that a target was set: toJson() looks at it before it uses m_settings, which
// has no such mark itself.
void TransferReport::setTarget(const LinkDescription& link, const TransferSettings& settings, int blockSize)
{
    m_link = link;
    m_settings = settings;
    m_blockSize = blockSize;
}

// Until this is called the result stays RefusedImage, so a report written earlier says
// "refused-image".
void TransferReport::setResult(Result result, const QString& message)
{
    m_result = result;
    m_message = message;
}

QJsonObject TransferReport::toJson() const
{
    QJsonObject r;
    r[QStringLiteral("report_format")] = 1;
    r[QStringLiteral("program")] = m_program;
    r[QStringLiteral("version")] = ToolOptions::programVersion();
    r[QStringLiteral("hex_file")] = QJsonObject{
        {QStringLiteral("path"), QDir::toNativeSeparators(QFileInfo(m_hexPath).absoluteFilePath())},
        {QStringLiteral("sha256"), hexOrNull(hexSha256())}};

    QJsonArray findings;
    if (m_firmware) {
        r[QStringLiteral("image")] = QJsonObject{
            {QStringLiteral("size"), m_firmware->image.size()},
            {QStringLiteral("sha256"), hexOrNull(m_firmware->imageSha256)},
            {QStringLiteral("check_word"), m_firmware->checkWord},
            {QStringLiteral("sent_size"), m_firmware->image.size() + m_firmware->fillBytes()},
            {QStringLiteral("sent_sha256"), hexOrNull(sentSha256(*m_firmware))}};
        for (const HexIntegrity::Finding& f : m_firmware->findings)
            findings.append(QJsonObject{{QStringLiteral("kind"), findingName(f.kind)},
                                        {QStringLiteral("line"), f.line},
                                        {QStringLiteral("count"), f.count},
                                        {QStringLiteral("text"), HexIntegrity::describe(f)}});
    } else {
        r[QStringLiteral("image")] = QJsonValue();
    }
    r[QStringLiteral("findings")] = findings;

    r[QStringLiteral("block_size")] = m_blockSize;
    r[QStringLiteral("block_count")] = m_firmware ? m_firmware->blockCount : 0;
    if (m_link) {
        const bool bcc = m_settings.protocol == FrameFormat::Bcc;
        r[QStringLiteral("protocol")] = m_settings.protocol ? frameFormatName(*m_settings.protocol) : QString();
        if (m_link->kind == LinkDescription::Kind::Serial)
            r[QStringLiteral("link")] = QJsonObject{{QStringLiteral("type"), QStringLiteral("serial")},
                                                    {QStringLiteral("port"), m_link->portName},
                                                    {QStringLiteral("baud"), m_link->baudrate},
                                                    {QStringLiteral("rts_ms"), m_link->rtsMs}};
        else {
            QJsonObject tcp{{QStringLiteral("type"), QStringLiteral("tcp")},
                            {QStringLiteral("address"),
                             ToolOptions::TcpAddress{m_link->host, quint16(m_link->port), m_link->gateway}.toString()}};
            if (m_link->gatewayBaud > 0)
                tcp[QStringLiteral("baud")] = m_link->gatewayBaud;   // the gateway's line, set or stated
            r[QStringLiteral("link")] = tcp;
        }
        if (bcc) {
            r[QStringLiteral("address")] = QJsonObject{{QStringLiteral("panel"), m_settings.panel}};
        } else {
            const int index = m_settings.classIndex;
            r[QStringLiteral("address")] = QJsonObject{
                {QStringLiteral("class"), OrvaneUtils::ClassNames().value(index)},
                {QStringLiteral("class_code"), ToolOptions::hexByte(OrvaneUtils::ClassCode(index))},
                {QStringLiteral("group"), m_settings.dstGroup},
                {QStringLiteral("id"), m_settings.dstId},
                {QStringLiteral("src_group"), m_settings.srcGroup},
                {QStringLiteral("src_id"), m_settings.srcId}};
        }
        r[QStringLiteral("answers")] = m_settings.waitAnswer ? QStringLiteral("awaited") : QStringLiteral("paced");
        r[QStringLiteral("timeout_ms")] = m_settings.timeoutMs;
        r[QStringLiteral("delay_ms")] = m_settings.delayMs;
    }

    QJsonArray blocks;
    if (m_record) {
        const auto& frames = m_record->frames();
        for (int i = 0; i < frames.size(); ++i)
            blocks.append(QJsonObject{{QStringLiteral("block"), i},
                                      {QStringLiteral("attempts"), frames.at(i).attempts},
                                      {QStringLiteral("refusals"), frames.at(i).refusals},
                                      {QStringLiteral("timeouts"), frames.at(i).timeouts},
                                      {QStringLiteral("acknowledged"), frames.at(i).acknowledged}});
        r[QStringLiteral("blocks_sent")] = m_record->blocksSent();
        r[QStringLiteral("blocks_acknowledged")] = m_record->blocksAcknowledged();
        r[QStringLiteral("started")] = m_record->startedAt().isValid() ? QJsonValue(isoTime(m_record->startedAt()))
                                                                       : QJsonValue();
        r[QStringLiteral("ended")] = m_record->endedAt().isValid() ? QJsonValue(isoTime(m_record->endedAt()))
                                                                   : QJsonValue();
        r[QStringLiteral("duration_s")] = double(m_record->elapsedMs()) / 1000.0;
        r[QStringLiteral("bytes_per_second")] = qRound64(m_record->bytesPerSecond());
    } else {
        r[QStringLiteral("blocks_sent")] = 0;
        r[QStringLiteral("blocks_acknowledged")] = 0;
        r[QStringLiteral("started")] = QJsonValue();
        r[QStringLiteral("ended")] = QJsonValue();
        r[QStringLiteral("duration_s")] = 0.0;
        r[QStringLiteral("bytes_per_second")] = 0;
    }
    r[QStringLiteral("blocks")] = blocks;

    r[QStringLiteral("dry_run")] = m_dryRun;
    r[QStringLiteral("result")] = resultName(m_result);
    r[QStringLiteral("device_confirmed")] = m_record && m_record->confirms(m_result == Result::Success);
    r[QStringLiteral("message")] = m_message;
    return r;
}

// The error pointer must not be null: a failure writes through it untested. On success the string
// is left as it was.
bool TransferReport::write(const QString& path, QString* error) const
{
    QString why;
    if (SafeFile::write(path, QJsonDocument(toJson()).toJson(QJsonDocument::Indented), &why))
        return true;
    *error = QStringLiteral("cannot write the report ") + path + QStringLiteral(": ") + why;
    return false;
}
