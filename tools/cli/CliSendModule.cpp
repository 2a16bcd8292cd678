#include "tools/cli/CliSend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>

namespace {

const QString ModuleName = QStringLiteral("velumet-cli-send.so");

} // namespace

CliSendFunction LoadCliSend(QString* reason)
{
    // Where this program lives, whatever name or link it was started by.
    const QDir programDir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).dir();
    const QStringList candidates{
        programDir.filePath(ModuleName),
        QDir::cleanPath(programDir.filePath(QStringLiteral(VELUMET_CLI_SEND_FROM_BIN "/") + ModuleName)),
    };
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path))
            continue;
        // Every symbol is bound now, so a module that does not fit this
        // program fails here and not half-way through a transfer.
        void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            *reason = QStringLiteral("cannot load %1: %2; reinstall velumet").arg(path, QString::fromLocal8Bit(::dlerror()));
            return nullptr;
        }
        if (void* send = ::dlsym(module, "VelumetCliSend"))
            return reinterpret_cast<CliSendFunction>(send);
        *reason = QStringLiteral("%1 is not velumet-cli's sending module; reinstall velumet").arg(path);
        return nullptr;
    }
    *reason = QStringLiteral("the sending module %1 is missing (looked in %2); reinstall velumet")
                  .arg(ModuleName, candidates.join(QStringLiteral(", ")));
    return nullptr;
}
