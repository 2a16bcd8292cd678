#include "image/PreparedFirmware.h"

#include <QCryptographicHash>

// SHA-256 through Qt, for the builds without Nettle (Windows): the same
// digest, slower on a large file.
QByteArray Sha256(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}
