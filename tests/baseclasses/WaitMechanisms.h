// Every way of waiting a CDeadlineWait may be given, the fallback among them, and a test name for
// each: for the suites instantiated over them, the deadline wait's own and the pin's.
#pragma once

#include "baseclasses/WaitChoice.h"

#include <string>

inline constexpr WaitMechanism kEveryWaitMechanism[] = {
    WaitMechanism::kAddress, WaitMechanism::kHighResolutionTimer, WaitMechanism::kCoarseAndSpin};

inline std::string WaitMechanismTestName(WaitMechanism mechanism) {
    switch (mechanism) {
        case WaitMechanism::kAddress:
            return "AddressWait";
        case WaitMechanism::kHighResolutionTimer:
            return "HighResolutionTimer";
        case WaitMechanism::kCoarseAndSpin:
            break;
    }
    return "CoarseWaitAndSpin";
}
