/*
 * Packs a task or outcome into a CBOR object holding the wire version and the body under its kind,
 * and unpacks it again. Decoding checks the version before it touches the body, and turns parse
 * and conversion errors into WireFormatError.
 */
#include "cluster/cluster_codec.hpp"

#include <nlohmann/json.hpp>

namespace pgg {
namespace {

using Json = nlohmann::ordered_json;

// The kind doubles as the key: a task becomes {"wire": 2, "task": ...}.
std::string Encode(const char* kind, Json body) {
    const Json message{{"wire", kWireVersion}, {kind, std::move(body)}};
    std::string bytes;
    Json::to_cbor(message, bytes);
    return bytes;
}

template <typename T>
T Decode(const char* kind, std::string_view bytes) {
    Json message;
    try {
        message = Json::from_cbor(bytes);
    } catch (const nlohmann::json::exception& e) {
        throw WireFormatError(std::string(kind) + ": not one CBOR item (" + e.what() + ")");
    }
    // A message that is no object, or has no "wire", gives null here, which differs from
    // kWireVersion and is refused below.
    const Json version = message.is_object() ? message.value("wire", Json()) : Json();
    if (version != kWireVersion)
        throw WireFormatError(std::string(kind) + ": wire version " + version.dump() + ", this build reads " +
                              std::to_string(kWireVersion) + " (every rank must run the same build)");
    try {
        // at() throws when the key is absent, so an outcome passed to DecodeTask is refused too.
        return message.at(kind).get<T>();
    } catch (const nlohmann::json::exception& e) {
        throw WireFormatError(std::string(kind) + ": " + e.what());
    } catch (const JsonValueError& e) {
        throw WireFormatError(std::string(kind) + ": " + e.what());
    }
}

}  // namespace

std::string EncodeTask(const RealisationTask& task) { return Encode("task", task); }

RealisationTask DecodeTask(std::string_view bytes) { return Decode<RealisationTask>("task", bytes); }

std::string EncodeOutcome(const RealisationOutcome& outcome) { return Encode("outcome", outcome); }

RealisationOutcome DecodeOutcome(std::string_view bytes) { return Decode<RealisationOutcome>("outcome", bytes); }

}  // namespace pgg
