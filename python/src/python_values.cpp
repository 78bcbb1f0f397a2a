#include "python_values.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace py = pybind11;

namespace pgg::python {

namespace {

std::string TypeName(const py::handle& value) { return py::str(py::type::handle_of(value).attr("__name__")); }

bool IsBool(const py::handle& value) { return PyBool_Check(value.ptr()) != 0; }

}  // namespace

Keyword KeywordOf(const char* name, const py::handle& value) {
    return Keyword{name, py::repr(value).cast<std::string>()};
}

IntItem IntegerItem(const char* name, const py::handle& value) {
    if (IsBool(value) || PyIndex_Check(value.ptr()) == 0)
        throw py::type_error(std::string(name) + " must be an integer, got " + TypeName(value));
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    IntItem item;
    item.text = py::str(index).cast<std::string>();
    item.value = overflow > 0   ? std::numeric_limits<std::int64_t>::max()
                 : overflow < 0 ? std::numeric_limits<std::int64_t>::min()
                                : static_cast<std::int64_t>(v);
    return item;
}

RealItem RealNumberItem(const char* name, const py::handle& value) {
    if (IsBool(value) || PyUnicode_Check(value.ptr()) != 0 || PyBytes_Check(value.ptr()) != 0 ||
        (PyFloat_Check(value.ptr()) == 0 && PyIndex_Check(value.ptr()) == 0 && !py::hasattr(value, "__float__")))
        throw py::type_error(std::string(name) + " must be a real number, got " + TypeName(value));
    RealItem item;
    item.text = py::repr(value).cast<std::string>();
    const double number = PyFloat_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred() != nullptr) {
        PyErr_Clear();  // an int too large for a double
        item.value = std::numeric_limits<double>::infinity();
    } else {
        item.value = number;
    }
    return item;
}

std::string StringArg(const char* name, const py::handle& value) {
    if (PyUnicode_Check(value.ptr()) == 0)
        throw py::type_error(std::string(name) + " must be a str, got " + TypeName(value));
    return value.cast<std::string>();
}

std::vector<IntItem> IntegerItems(const char* name, const py::handle& values) {
    std::vector<IntItem> items;
    const std::string itemName = std::string(name) + " items";
    for (const py::handle item : values) items.push_back(IntegerItem(itemName.c_str(), item));
    return items;
}

std::vector<RealItem> RealItems(const char* name, const py::handle& values) {
    std::vector<RealItem> items;
    const std::string itemName = std::string(name) + " items";
    for (const py::handle item : values) items.push_back(RealNumberItem(itemName.c_str(), item));
    return items;
}

}  // namespace pgg::python
