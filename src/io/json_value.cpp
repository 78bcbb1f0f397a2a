/*
 * Reads whole numbers from parsed JSON without silent conversion, naming the field in each refusal
 * it raises itself. JsonInteger does the work, and JsonInt and JsonInts narrow its result to int.
 */
#include "io/json_value.hpp"

#include <nlohmann/json.hpp>

namespace pgg {

std::int64_t JsonInteger(const nlohmann::ordered_json& value, const std::string& field, std::int64_t lo,
                         std::int64_t hi) {
    // A field bounded only by its type needs no range in the message.
    const bool typeOnly = lo == std::numeric_limits<int>::min() && hi == std::numeric_limits<int>::max();
    const std::string range = typeOnly ? "" : " from " + std::to_string(lo) + " to " + std::to_string(hi);
    if (value.is_number_float()) throw JsonValueError(field + ": " + value.dump() + " is not a whole number" + range);
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // The comparison is made unsigned, before the cast, because a value above 2^63 - 1 would
        // turn negative as int64. A negative hi is tested first, since its own cast would give a
        // huge bound.
        if (hi < 0 || v > static_cast<std::uint64_t>(hi))
            throw JsonValueError(field + ": " + value.dump() + " is not a whole number" + range);
        return static_cast<std::int64_t>(v);
    }
    const auto v = value.get<std::int64_t>();  // a type error for anything but a number
    if (v < lo || v > hi) throw JsonValueError(field + ": " + value.dump() + " is not a whole number" + range);
    return v;
}

int JsonInt(const nlohmann::ordered_json& value, const std::string& field, std::int64_t lo, std::int64_t hi) {
    // The cast keeps the value only while lo and hi lie within int.
    return static_cast<int>(JsonInteger(value, field, lo, hi));
}

std::vector<int> JsonInts(const nlohmann::ordered_json& value, const std::string& field, std::int64_t lo,
                          std::int64_t hi) {
    if (!value.is_array()) value.get<std::vector<int>>();  // the library's type error
    std::vector<int> values;
    for (std::size_t i = 0; i < value.size(); ++i)
        values.push_back(JsonInt(value[i], field + "[" + std::to_string(i) + "]", lo, hi));
    return values;
}

}  // namespace pgg
