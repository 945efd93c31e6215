// What the first filter of a process costs: its creation and its graph's first Pause against
// the second filter's, each timed on the caller's thread in a process that has made no filter
// before (run it first, alone: `bench --first-filter`).
#pragma once

#include <optional>

struct StartCosts {
    // The way of waiting chosen alone, before any filter, when asked for; else nothing.
    std::optional<double> waitChoiceMs;
    double firstCreateMs = 0, secondCreateMs = 0;
    // Pause of a graph from the filter into a Sample Grabber on the filter's clock.
    std::optional<double> firstPauseMs, secondPauseMs;
};

// chooseWaitFirst: time the process's choice of wait by itself before the first filter.
StartCosts MeasureStartCosts(bool chooseWaitFirst);
