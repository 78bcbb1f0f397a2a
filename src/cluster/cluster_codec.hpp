// The wire form of tasks and outcomes between the ranks of an MPI job: plain
// bytes, the same on every machine (little-endian, fixed widths), so that an
// outcome reaches rank 0 exactly as the rank that ran it produced it, down to
// the bits of its wall time and every byte of its transcript and series.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sweep/realisation_work.hpp"

namespace pgg {

// The first byte of every encoded outcome: a rank built from other sources
// is refused instead of misread.
inline constexpr std::uint8_t kOutcomeWireVersion = 1;
// Bytes of an encoded task: cell and realisation, 32 bits each.
inline constexpr std::size_t kTaskWireSize = 8;

// Raised by the decoders on bytes that are not an encoded task or outcome.
class WireFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The task's 8 bytes.
std::string EncodeTask(const RealisationTask& task);
// The task encoded in bytes; WireFormatError unless there are exactly 8.
RealisationTask DecodeTask(std::string_view bytes);

// The outcome as bytes: version, task, result, the bits of seconds, then the
// transcript and the series, each behind its 64-bit length (any length,
// embedded NULs included).
std::string EncodeOutcome(const RealisationOutcome& outcome);
// The outcome encoded in bytes; WireFormatError on another version, a
// stationary flag other than 0 or 1, a length past the end, or bytes left
// over.
RealisationOutcome DecodeOutcome(std::string_view bytes);

}  // namespace pgg
