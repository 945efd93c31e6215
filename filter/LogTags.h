// The source-file and module tags the filter's log records carry.
#pragma once

inline constexpr char kFilterLogFile[] = "QLSilenceSource";
inline constexpr char kFilterLogModule[] = "MODULE";
