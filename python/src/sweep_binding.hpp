// The binding of BackgroundSweep as pgg._core._Sweep, on which pgg.sweep and
// pgg.resume (pgg/_sweep.py) run a sweep and hear it from the calling thread.
#pragma once

#include <pybind11/pybind11.h>

namespace pgg::python {

// Adds the class _Sweep to module m.
void BindSweep(pybind11::module_& m);

}  // namespace pgg::python
