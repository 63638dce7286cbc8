#pragma once
// How many threads a run puts to work: the number asked for (`tlm -j N`, the "Workers" setting),
// or, when none was asked for (0), one per core this process may run on. The cores are those of
// the process's affinity mask (what `taskset` leaves it), which may be fewer than the machine
// has; std::thread::hardware_concurrency when the mask cannot be read.

namespace tlm {

// The most workers any run starts, whatever was asked.
inline constexpr unsigned kMaxWorkers = 256;

// The cores this process may run on; at least 1.
unsigned AvailableCores();

// `asked` when it is not 0 (at most kMaxWorkers), else AvailableCores().
unsigned WorkersFor(unsigned asked);

}  // namespace tlm
