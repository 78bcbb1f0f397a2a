// The wire form of tasks and outcomes between the ranks of an MPI job: their
// one JSON form (work/task.hpp) as CBOR, which stores every double with its
// exact bits (NaN payloads aside) and texts byte for byte, so that an
// outcome reaches rank 0 exactly as the rank that ran it produced it, down
// to its wall time and every byte of its transcript and series. Each
// message says the wire version it was written in, so a rank built from
// other sources is refused instead of misread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "work/task.hpp"

namespace pgg {

inline constexpr int kWireVersion = 2;

// Raised by the decoders on bytes that are not an encoded task or outcome.
class WireFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The task as bytes.
std::string EncodeTask(const RealisationTask& task);
// The task encoded in bytes; WireFormatError on anything else.
RealisationTask DecodeTask(std::string_view bytes);

// The outcome as bytes.
std::string EncodeOutcome(const RealisationOutcome& outcome);
// The outcome encoded in bytes; WireFormatError on another wire version, a
// field missing or of the wrong type, or bytes that are not one CBOR item.
RealisationOutcome DecodeOutcome(std::string_view bytes);

}  // namespace pgg
