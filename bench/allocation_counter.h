// Counts the bytes the program holds through operator new, so that the
// benchmark can tell how much memory one view takes at its peak. Linked only
// into the benchmark binary, whose global operator new and delete it replaces.
#pragma once

#include <cstdint>

namespace VantorGen::bench {

struct AllocationPeak {
    std::int64_t extra_bytes = 0;  // peak of the bytes held, above those held at the start
    std::int64_t allocations = 0;  // calls of operator new in between
};

// Starts a measurement: the peak restarts from what is held now.
void start_allocation_peak();
AllocationPeak allocation_peak();

}  // namespace VantorGen::bench
