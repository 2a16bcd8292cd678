#include "image/HexIntegrity.h"

namespace HexIntegrity {

QVector<Finding> Check(QByteArrayView, const QByteArray&)
{
    return {};
}

QString describe(const Finding& finding)
{
    return QStringLiteral("line %1: finding %2").arg(finding.line).arg(int(finding.kind));
}

QString logLine(const Finding& finding)
{
    return QStringLiteral("Atenção: (linha %1)").arg(finding.line);
}

} // namespace HexIntegrity
