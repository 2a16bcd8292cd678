#pragma once
// Whether a Windows test program runs under Wine (scripts/test-windows.sh sets
// VELUMET_UNDER_WINE), for the few things Wine does differently from Windows:
// - a TCP reset is taken by the first read, the network library's, and every
//   later look at the socket finds a clean close: a reset cannot be told from
//   a close there;
// - a connect to a closed local port fails within the call, not after it.

#include <QtGlobal>

inline bool UnderWine()
{
    return qEnvironmentVariableIsSet("VELUMET_UNDER_WINE");
}
