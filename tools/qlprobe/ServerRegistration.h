// What the registry says about the filter's COM server, read when creating the filter by its
// class identifier failed: a class that is not registered and one whose registered DLL is gone
// fail with different codes, and a user mends them differently. Main thread only.
#pragma once

#include <optional>
#include <string>

struct ServerRegistration {
    std::optional<std::wstring> modulePath;  // InprocServer32's value in this process's view
    bool moduleExists = false;
};

ServerRegistration ReadServerRegistration();
