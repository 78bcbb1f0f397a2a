// The error every reader of this project's JSON forms (tasks, plans,
// checkpoints, the messages between processes) raises for a value of the
// right JSON type that it refuses; wrong types and missing fields raise
// nlohmann::json::exception.
#pragma once

#include <stdexcept>

namespace pgg {

// A JSON value of the right type that is out of range or otherwise refused.
class JsonValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace pgg
