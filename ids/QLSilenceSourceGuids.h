// Class identifiers of the QL Silence Filter and of its property page.
#pragma once

#include <windows.h>

// {19E8E555-8374-4DC9-8FED-87C30AA74A52}
extern "C" const CLSID CLSID_QLSilenceSource;

// Class identifier of the filter's property page (ISpecifyPropertyPages names it).
// {E4A88FFB-24EC-4AD9-AADE-CF6FC70B8E9C}
extern "C" const CLSID CLSID_QLSilenceSettingsPage;
