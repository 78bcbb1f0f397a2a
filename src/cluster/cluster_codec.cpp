#include "cluster/cluster_codec.hpp"

#include <bit>

namespace pgg {
namespace {

constexpr std::size_t kOutcomeHeaderSize = 1 + kTaskWireSize + 4 + 4 + 1 + 8;

void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

void PutU64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

void PutBytes(std::string& out, std::string_view bytes) {
    PutU64(out, bytes.size());
    out.append(bytes);
}

// Reads fields front to back, refusing to run past the end.
class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}

    std::uint8_t U8() { return static_cast<std::uint8_t>(Take(1)[0]); }
    std::uint32_t U32() {
        const std::string_view b = Take(4);
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[i]);
        return v;
    }
    std::uint64_t U64() {
        const std::string_view b = Take(8);
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[i]);
        return v;
    }
    std::string Bytes() {
        const std::uint64_t n = U64();
        if (n > rest_.size()) throw WireFormatError("outcome: a text's length runs past the end");
        return std::string(Take(static_cast<std::size_t>(n)));
    }
    bool AtEnd() const { return rest_.empty(); }

private:
    std::string_view Take(std::size_t n) {
        if (n > rest_.size()) throw WireFormatError("outcome: truncated");
        const std::string_view b = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return b;
    }
    std::string_view rest_;
};

void PutTask(std::string& out, const RealisationTask& task) {
    PutU32(out, static_cast<std::uint32_t>(task.cell));
    PutU32(out, static_cast<std::uint32_t>(task.n));
}

RealisationTask GetTask(Reader& in) {
    RealisationTask task;
    task.cell = static_cast<std::int32_t>(in.U32());
    task.n = static_cast<std::int32_t>(in.U32());
    return task;
}

}  // namespace

std::string EncodeTask(const RealisationTask& task) {
    std::string out;
    out.reserve(kTaskWireSize);
    PutTask(out, task);
    return out;
}

RealisationTask DecodeTask(std::string_view bytes) {
    if (bytes.size() != kTaskWireSize)
        throw WireFormatError("task: expected " + std::to_string(kTaskWireSize) + " bytes, got " +
                              std::to_string(bytes.size()));
    Reader in(bytes);
    return GetTask(in);
}

std::string EncodeOutcome(const RealisationOutcome& outcome) {
    std::string out;
    out.reserve(kOutcomeHeaderSize + 16 + outcome.transcript.size() + outcome.series.size());
    out.push_back(static_cast<char>(kOutcomeWireVersion));
    PutTask(out, outcome.task);
    PutU32(out, static_cast<std::uint32_t>(outcome.result.cnum));
    PutU32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(outcome.result.relaxSteps)));
    out.push_back(outcome.result.stationary ? '\1' : '\0');
    PutU64(out, std::bit_cast<std::uint64_t>(outcome.seconds));
    PutBytes(out, outcome.transcript);
    PutBytes(out, outcome.series);
    return out;
}

RealisationOutcome DecodeOutcome(std::string_view bytes) {
    Reader in(bytes);
    const std::uint8_t version = in.U8();
    if (version != kOutcomeWireVersion)
        throw WireFormatError("outcome: wire version " + std::to_string(version) + ", this build reads " +
                              std::to_string(kOutcomeWireVersion) + " (every rank must run the same build)");
    RealisationOutcome outcome;
    outcome.task = GetTask(in);
    outcome.result.cnum = static_cast<std::int32_t>(in.U32());
    outcome.result.relaxSteps = static_cast<std::int32_t>(in.U32());
    const std::uint8_t stationary = in.U8();
    if (stationary > 1) throw WireFormatError("outcome: stationary flag " + std::to_string(stationary));
    outcome.result.stationary = stationary == 1;
    outcome.seconds = std::bit_cast<double>(in.U64());
    outcome.transcript = in.Bytes();
    outcome.series = in.Bytes();
    if (!in.AtEnd()) throw WireFormatError("outcome: bytes left over after the series");
    return outcome;
}

}  // namespace pgg
