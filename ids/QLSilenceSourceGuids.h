// Class identifier of the QL Silence Filter, CLSID_QLSilenceSource. It is defined once, in the
// host header that hosts include too (Include/QeloFilterInterface.h, selectany, so every program
// that includes it holds one copy); the DLL, the tools and the tests take it from there.
#pragma once

#include "Include/QeloFilterInterface.h"
