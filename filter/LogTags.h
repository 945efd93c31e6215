// The source-file and module tags the filter's log records carry, and the call-site names that
// begin some of their messages.
#pragma once

inline constexpr char kFilterLogFile[] = "QLSilenceSource";
inline constexpr char kFilterLogModule[] = "MODULE";

// "AudioSrc::" for the filter object, "Qelo Audio Pin::" for the pin's GetMediaType: the
// call-site names the product's log readers and collectors already know and match on, spelled
// as its records have always spelled them. They are not the C++ class names and do not follow
// them; a rename of a class leaves them as they are (tests/log pins the records' text).
inline constexpr wchar_t kFilterCallSite[] = L"AudioSrc::";
inline constexpr wchar_t kPinCallSite[] = L"Qelo Audio Pin::";
