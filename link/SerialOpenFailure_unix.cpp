#include "link/SerialOpenFailure_p.h"

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The group's name; reentrant, as links open on threads of their own.
QString groupName(gid_t gid)
{
    std::vector<char> buffer(1024);
    for (;;) {
        group entry {};
        group* found = nullptr;
        const int error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        return error == 0 && found ? QString::fromLocal8Bit(found->gr_name) : QString();
    }
}

} // namespace

bool ClassifyByDeviceFile(SerialOpenFailure& f)
{
    // The serial library reports a lock held by another program, a port in
    // exclusive use and a device the user may not open all as one
    // "permission" error: the device file tells them apart.
    const QByteArray path = f.device.toLocal8Bit();
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        f.reason = errno == EACCES ? SerialOpenFailure::Reason::NoPermission
                                   : SerialOpenFailure::Reason::NotFound;
        return true;
    }
    if (::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        f.reason = SerialOpenFailure::Reason::NoPermission;
        if (st.st_gid != 0)
            f.group = groupName(st.st_gid);
        return true;
    }
    return false;
}
