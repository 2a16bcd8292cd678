#include "image/PreparedFirmware.h"

#include <nettle/sha2.h>

// SHA-256 through Nettle, which uses the processor's SHA instructions where it
// has them: a few milliseconds for a large firmware file, where Qt's own
// implementation of this version takes most of a dry run's time.
QByteArray Sha256(QByteArrayView bytes)
{
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, size_t(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data()));
    QByteArray digest(SHA256_DIGEST_SIZE, Qt::Uninitialized);
    sha256_digest(&context, SHA256_DIGEST_SIZE, reinterpret_cast<uint8_t*>(digest.data()));
    return digest;
}
