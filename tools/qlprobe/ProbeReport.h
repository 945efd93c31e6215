// Prints a probe run's result as plain text, one "name: value" fact per line (the lateness
// histogram indented below its line), so people can read it and scripts can pick facts out; and
// the pin's capabilities for --list-formats. All the probe's words for what the graph did are
// here: the graph and the session hand over facts.
#pragma once

#include "tools/qlprobe/MediaTypeFacts.h"
#include "tools/qlprobe/ProbeFailure.h"
#include "tools/qlprobe/ProbeOptions.h"
#include "tools/qlprobe/ProbeSession.h"

#include <cstdio>
#include <optional>
#include <vector>

void PrintReport(std::FILE* out, const ProbeResult& result);
// The pin's capabilities in order (none: not an audio WAVEFORMATEX).
void PrintCapabilities(std::FILE* out, const std::vector<std::optional<AudioFormat>>& capabilities);
// "qlprobe: FAILED to <step> (0x...)", for --list-formats, which makes no report.
void PrintListFailure(std::FILE* out, const ProbeFailure& failure, const ProbeOptions& options);
