// The error every reader of this project's JSON forms (tasks, plans,
// checkpoints, the messages between processes) raises for a value of the
// right JSON type that it refuses, and the strict reading of whole numbers
// they share; wrong types and missing fields raise nlohmann::json::exception.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pgg {

// A JSON value of the right type that is out of range or otherwise refused.
class JsonValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole number value holds, from lo to hi. A number with a fraction or
// a point (4.7, 11.0), or out of range (-1 or 2^32 + 11 for a seed), is
// refused with JsonValueError naming field, never truncated or wrapped; a
// value that is no number raises nlohmann::json::exception.
std::int64_t JsonInteger(const nlohmann::ordered_json& value, const std::string& field, std::int64_t lo,
                         std::int64_t hi);
// JsonInteger for a 32-bit signed field, by default over its whole range.
int JsonInt(const nlohmann::ordered_json& value, const std::string& field,
            std::int64_t lo = std::numeric_limits<int>::min(), std::int64_t hi = std::numeric_limits<int>::max());
// An array of such numbers; its items are named field[0], field[1], ...
std::vector<int> JsonInts(const nlohmann::ordered_json& value, const std::string& field,
                          std::int64_t lo = std::numeric_limits<int>::min(),
                          std::int64_t hi = std::numeric_limits<int>::max());

}  // namespace pgg
