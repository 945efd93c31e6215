// Prints a probe run's result as plain text, one "name: value" fact per line (the lateness
// histogram indented below its line), so people can read it and scripts can pick facts out.
#pragma once

#include "tools/qlprobe/ProbeSession.h"

#include <cstdio>

void PrintReport(std::FILE* out, const ProbeResult& result);
