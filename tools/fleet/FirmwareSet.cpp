#include "tools/fleet/FirmwareSet.h"

#include "protocol/Errors.h"

#include <QDir>
#include <exception>

QString hexDigest(const QByteArray& raw)
{
    return QString::fromLatin1(raw.toHex());
}

QString FirmwareSet::Problem::text() const
{
    const QString path = QDir::toNativeSeparators(hexPath);
    if (finding)
        return path + QStringLiteral(": ") + message;
    return ManifestError{place, QStringLiteral("firmware file ") + path + u' ' + message}.text();
}

QString FirmwareSet::keyOf(const QString& path, int blockSize)
{
    // The size comes first and is all digits, so the first line break always ends it and two
    // different pairs cannot give the same key, whatever the path holds.
    return QStringLiteral("%1\n%2").arg(blockSize).arg(path);
}

QVector<FirmwareSet::Problem> FirmwareSet::prepare(const Manifest& manifest, const QVector<int>& devices)
{
    QVector<Problem> problems;
    QHash<QString, bool> tried;
    for (int index : devices) {
        const FleetDevice& d = manifest.devices.at(index);
        const QString key = keyOf(d.firmwarePath, d.blockSize);
        if (tried.contains(key))
            continue;
        // Marked before the attempt, so a file that fails is reported once and not again for each
        // device that uses it.
        tried.insert(key, true);
        try {
            auto f = std::make_shared<PreparedFirmware>(PrepareFirmware(d.firmwarePath, d.blockSize, [](const QString&) {}));
            // A firmware used with two block sizes has the same findings twice; say them once.
            bool findingsSaid = false;
            // Has to run before f joins m_order, or f would match itself and its findings would
            // never be listed.
            for (const auto& other : m_order)
                findingsSaid = findingsSaid || other->hexPath == f->hexPath;
            if (!findingsSaid) {
                for (const HexIntegrity::Finding& finding : f->findings)
                    problems.push_back({d.firmwarePath, HexIntegrity::describe(finding), true, d.firmwarePlace});
            }
            m_prepared.insert(key, f);
            m_order.push_back(f);
        } catch (const VelumetError& e) {
            // The intake says what the file is ("is empty", "is not an Intel HEX file: ...");
            // other texts are the preparation's own.
            const QString text = e.text().startsWith(QLatin1String("is ")) ? e.text()
                                                                           : QStringLiteral("cannot be prepared: ") + e.text();
            problems.push_back({d.firmwarePath, text, false, d.firmwarePlace});
        } catch (const std::exception& e) {
            problems.push_back({d.firmwarePath, QStringLiteral("cannot be prepared: ") + QString::fromLocal8Bit(e.what()),
                                false, d.firmwarePlace});
        }
    }
    return problems;
}

std::shared_ptr<const PreparedFirmware> FirmwareSet::of(const FleetDevice& device) const
{
    // A key that is missing, also because its preparation failed, gives a null pointer.
    return m_prepared.value(keyOf(device.firmwarePath, device.blockSize));
}
