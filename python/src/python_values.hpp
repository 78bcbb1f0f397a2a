// Python's values as the option checks take them: the arguments' types are
// checked here (TypeError), and their values are handed, as typed items,
// to the same checks as the command line's (options/options.hpp), whose
// messages then name the keyword: ln=25: not allowed; ...
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "options/options.hpp"

namespace pgg::python {

// A keyword argument as a message names it: the keyword and Python's repr
// of the value passed.
struct Keyword {
    std::string name;
    std::string repr;
    Given AsGiven() const { return Given{Voice::Python, name, repr}; }
};

// The keyword and the repr of value.
Keyword KeywordOf(const char* name, const pybind11::handle& value);

// An integer (int or numpy integer, of any size; not bool) as an item; a
// value beyond 64 bits is kept at the nearest 64-bit limit, which every
// range refuses. Throws TypeError naming the keyword for another type.
IntItem IntegerItem(const char* name, const pybind11::handle& value);
// A real number (float, int, numpy number; not bool or str) as an item; an
// int too large for a double reads as an infinity. Throws TypeError.
RealItem RealNumberItem(const char* name, const pybind11::handle& value);
// A str argument; throws TypeError for another type.
std::string StringArg(const char* name, const pybind11::handle& value);

// The items of a list of integers (each an int already, as pgg.sweep hands
// them over) or of reals (each a float).
std::vector<IntItem> IntegerItems(const char* name, const pybind11::handle& values);
std::vector<RealItem> RealItems(const char* name, const pybind11::handle& values);

}  // namespace pgg::python
