#pragma once
// The fuzz targets' screen for patches of the second format: like WithinLimits for the first
// format, it keeps inputs whose records would have the apply write huge files (a hostile new size
// that copies a small old file again and again) or skip through huge decompressed streams away
// from the core, so that a run stays short. What it cannot read passes: the reader refuses it.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

namespace tlm::fuzz {

// Whether `data` (an outer block, then the joined stream) begins a second-format stream.
bool IsSecondFormat(const uint8_t* data, size_t size);
// True when the input is not of the second format, or its records stay inside `limits` (new
// sizes, and the record's stream lengths counted as pieces).
bool SecondFormatWithinLimits(const uint8_t* data, size_t size, const ScreenLimits& limits);

}  // namespace tlm::fuzz
