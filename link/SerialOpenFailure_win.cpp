#include "link/SerialOpenFailure_p.h"

// Windows opens a COM port for one program at a time: a port held by another
// program is refused with ERROR_ACCESS_DENIED, which the serial library
// reports as a permission error. Users are not kept from COM ports by
// permissions, so the device file adds nothing to the library's error.
bool ClassifyByDeviceFile(SerialOpenFailure&)
{
    return false;
}
