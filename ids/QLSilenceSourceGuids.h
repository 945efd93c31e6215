// Class identifier of the QL Silence Filter.
#pragma once

#include <windows.h>

// {19E8E555-8374-4DC9-8FED-87C30AA74A52}
extern "C" const CLSID CLSID_QLSilenceSource;
