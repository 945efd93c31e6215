// ISilenceSettingsAccess: how the filter's property page, in the same DLL, reads and applies the
// filter's settings. Answered by the filter's QueryInterface; not for hosts (the host header
// does not name it), and its methods pass C++ values, so it is never marshalled: the page is
// given the filter itself, as OleCreatePropertyFrame's callers in this process hold it.
#pragma once

#include "settings/SilenceSettings.h"

#include <unknwn.h>

// {F1469A4F-1660-4B34-847D-2CFF0A08FAB7}
inline constexpr IID IID_ISilenceSettingsAccess = {
    0xF1469A4F, 0x1660, 0x4B34, {0x84, 0x7D, 0x2C, 0xFF, 0x0A, 0x08, 0xFA, 0xB7}};

struct ISilenceSettingsAccess : public IUnknown {
    // The settings as the filter holds them now.
    virtual SilenceSettings CurrentSettings() = 0;
    // The format the pin streams in now: the connection's, else the one chosen, else the default.
    virtual size_t StreamFormatIndex() = 0;
    // Whether the pin is connected.
    virtual bool StreamConnected() = 0;
    // The bytes of each buffer the connection's allocator gave, which bound the stream's buffers
    // until it connects again; 0 while unconnected.
    virtual uint32_t ConnectionBufferBytes() = 0;
    // Applies them as a loaded record is applied (by IAMStreamConfig::SetFormat's rules, the
    // frames with the format in one step), E_INVALIDARG for frames no buffer of their format
    // holds; on failure nothing has changed. `unnamed`: what no frames in `settings` means.
    virtual HRESULT ApplySettings(const SilenceSettings& settings, UnnamedFrames unnamed) = 0;
};
