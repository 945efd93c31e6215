// Class identifiers of the system's stock filters that the tools, the benchmark and the tests put
// into a graph beside ours; the toolchain's headers declare neither.
#pragma once

#include <windows.h>

// Sample Grabber (qedit.dll): {C1F400A0-3F08-11D3-9F0B-006008039E37}
extern "C" const CLSID CLSID_SampleGrabberFilter;
// Null Renderer (qedit.dll): {C1F400A4-3F08-11D3-9F0B-006008039E37}
extern "C" const CLSID CLSID_NullRendererFilter;
