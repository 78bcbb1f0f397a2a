// pgg._core: the Python binding of HandRealisation as pgg.Realisation, and
// (sweep_binding.cpp) of BackgroundSweep.
// Arguments are type-checked here (TypeError) and then handed as text to the
// command line's parsers, so a bad value gets the command line's message
// (ValueError). The GIL is released while the engine runs; a Ctrl-C is
// noticed within kSignalPoll and stops it at the last whole step.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "hand_realisation.hpp"
#include "options/options.hpp"
#include "pictures/png_writer.hpp"
#include "population/param_point.hpp"
#include "sweep_binding.hpp"

namespace py = pybind11;

namespace pgg::python {
namespace {

constexpr auto kSignalPoll = std::chrono::milliseconds(100);

// Thrown out of the engine when Python has a pending exception (a signal).
struct Interrupted {};

// After each step: every kSignalPoll, takes the GIL and lets Python run its
// signal handlers; a raised exception stops the stepping.
class SignalPoll {
public:
    void operator()() {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_) return;
        next_ = now + kSignalPoll;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) throw Interrupted{};
    }

private:
    std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now() + kSignalPoll;
};

std::string TypeName(const py::handle& value) { return py::str(py::type::handle_of(value).attr("__name__")); }

bool IsBool(const py::handle& value) { return PyBool_Check(value.ptr()) != 0; }

// An integer argument (int, numpy integer; not bool) as decimal text.
std::string IntegerText(const char* name, const py::handle& value) {
    if (IsBool(value) || PyIndex_Check(value.ptr()) == 0)
        throw py::type_error(std::string(name) + " must be an integer, got " + TypeName(value));
    return py::str(py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr())));
}

// A real argument (float, int, numpy number; not bool) as the shortest text
// that reads back to the same double.
std::string RealText(const char* name, const py::handle& value) {
    if (IsBool(value) || PyUnicode_Check(value.ptr()) != 0 || PyBytes_Check(value.ptr()) != 0 ||
        (PyFloat_Check(value.ptr()) == 0 && PyIndex_Check(value.ptr()) == 0 &&
         !py::hasattr(value, "__float__")))
        throw py::type_error(std::string(name) + " must be a real number, got " + TypeName(value));
    const double number = PyFloat_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred() != nullptr) {
        PyErr_Clear();  // an int too large for a double: refused by the parser as not finite
        return py::str(value);
    }
    return FormatShortest(number);
}

std::string StringText(const char* name, const py::handle& value) {
    if (PyUnicode_Check(value.ptr()) == 0)
        throw py::type_error(std::string(name) + " must be a str, got " + TypeName(value));
    return value.cast<std::string>();
}


// A HandRealisation with the lock that serialises the Python threads using
// it. Every call into the engine runs with the GIL released.
class Realisation {
    static constexpr int kMaxStepsPerCall = 2147483647;
    static constexpr std::string_view kStepCountForm = "a non-negative integer such as 1000";

    // Runs work under the lock with the GIL released, so that a thread
    // waiting for the lock does not hold up the one stepping.
    template <class Work>
    auto Locked(Work&& work) {
        const py::gil_scoped_release released;
        const std::lock_guard lock(mutex_);
        return work();
    }

    // Locked, with a poll after every step; a Python exception that the
    // poll finds pending (KeyboardInterrupt) is raised once the GIL is back.
    template <class Work>
    void Guarded(Work&& work) {
        const bool interrupted = Locked([&] {
            SignalPoll signals;
            try {
                work(StepPoll([&signals] { signals(); }));
            } catch (const Interrupted&) {
                return true;
            }
            return false;
        });
        if (interrupted) throw py::error_already_set();
    }

public:
    explicit Realisation(const RealisationParams& params) : hand_(params) {}

    const RealisationParams& Params() const { return hand_.Params(); }
    std::int32_t Agents() const { return hand_.Agents(); }
    long long Steps() {
        return Locked([this] { return hand_.Steps(); });
    }
    std::int32_t Cooperators() {
        return Locked([this] { return hand_.Cooperators(); });
    }

    void Step(const py::handle& k) {
        const std::string text = IntegerText("k", k);
        if (text.front() == '-') RefuseOption("k", text, "negative", kStepCountForm);
        const int count = ParseIntInRange("k", text, 0, kMaxStepsPerCall, kStepCountForm);
        Guarded([&](const StepPoll& poll) { hand_.Step(count, poll); });
    }

    RealisationResult Run() {
        RealisationResult result;
        Guarded([&](const StepPoll& poll) { result = hand_.Run(poll); });
        return result;
    }

    py::array_t<std::int8_t> Lattice() {
        const py::ssize_t side = hand_.Params().side;
        py::array_t<std::int8_t> sites({side, side});
        const std::span<std::int8_t> out(sites.mutable_data(), static_cast<std::size_t>(side * side));
        Locked([&] { hand_.Lattice(out); });
        return sites;
    }

    void Snapshot(const std::filesystem::path& path, const py::handle& scale) {
        const int factor = ParseIntInRange("scale", IntegerText("scale", scale), 1, kMaxSnapshotScale,
                                           "an integer from 1 to 16");
        try {
            Locked([&] { hand_.WriteSnapshot(path, factor); });
        } catch (const std::runtime_error& e) {
            PyErr_SetString(PyExc_OSError, e.what());
            throw py::error_already_set();
        }
    }

private:
    HandRealisation hand_;
    std::mutex mutex_;
};

std::string Repr(Realisation& r) {
    const RealisationParams& s = r.Params();
    return "pgg.Realisation(ni=" + std::to_string(s.ni) + ", ln=" + std::to_string(s.ln) +
           ", density=" + std::to_string(s.density) + ", seed=" + std::to_string(s.seed) + ", streams='" +
           std::string(StreamModeName(s.streams)) + "', rg=" + FormatShortest(s.rg) + ", noise=" + FormatShortest(s.noise) +
           ", n=" + std::to_string(s.n) + (s.side != pgg::kSide ? ", size=" + std::to_string(s.side) : "") +
           "), step " + std::to_string(r.Steps());
}

}  // namespace
}  // namespace pgg::python

PYBIND11_MODULE(_core, m) {
    using namespace pgg::python;
    m.doc() = "The compiled part of pgg: a sweep run on a thread of its own, and one realisation stepped by hand.";
    m.def("agent_count", &pgg::AgentCount, py::arg("density"), py::arg("size") = pgg::kSide,
          "Agents placed at a density in percent on a size x size torus: density * size^2 / 100, truncated.");
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const pgg::UsageError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });

    // What run() returns: the sweep's columns of the realisation's row.
    const py::object row = py::module_::import("collections")
                               .attr("namedtuple")("RealisationRun", py::make_tuple("relax_steps", "stationary", "cnum"),
                                                   py::arg("module") = "pgg");
    row.attr("__doc__") = "What Realisation.run() gives: realisations.csv's relax_steps, stationary and cnum.";
    m.attr("RealisationRun") = row;

    py::class_<Realisation> cls(m, "Realisation", R"doc(
Realisation(ni, ln, density, seed, streams, rg=0.7, noise=0.5, n=0, *, threads=1, size=600)

One population of a sweep, to step by hand: placed and built exactly as the
sweep's realisation is. streams "independent" is realisation n of the cell
(ni, ln, density, rg, noise) under seed; "classic" is the first realisation
of a freshly seeded classic stream, as `pgg snapshot` builds it (n must be 0).
threads changes nothing but speed (0: all cores). size is the lattice side
(7 to 2048); any side but 600 needs streams "independent". Bad values raise
ValueError with the command line's message, wrong types TypeError.)doc");
    cls.def(py::init([](const py::handle& ni, const py::handle& ln, const py::handle& density,
                        const py::handle& seed, const py::handle& streams, const py::handle& rg,
                        const py::handle& noise, const py::handle& n, const py::handle& threads,
                        const py::handle& size) {
                RealisationArgs args;
                args.ni = IntegerText("ni", ni);
                args.ln = IntegerText("ln", ln);
                args.density = IntegerText("density", density);
                args.seed = IntegerText("seed", seed);
                args.streams = StringText("streams", streams);
                args.rg = RealText("rg", rg);
                args.noise = RealText("noise", noise);
                args.n = IntegerText("n", n);
                args.threads = IntegerText("threads", threads);
                args.size = IntegerText("size", size);
                const RealisationParams params = CheckRealisationArgs(args);
                const py::gil_scoped_release released;
                return std::make_unique<Realisation>(params);
            }),
            py::arg("ni"), py::arg("ln"), py::arg("density"), py::arg("seed"), py::arg("streams"),
            py::arg("rg") = pgg::kClassicRG, py::arg("noise") = pgg::kClassicNoise, py::arg("n") = 0, py::kw_only(),
            py::arg("threads") = 1, py::arg("size") = pgg::kSide);
    cls.def("step", &Realisation::Step, py::arg("k") = 1,
            "Runs k synchronous steps (GIL released; Ctrl-C stops at the last whole step).");
    cls.def(
        "run",
        [row](Realisation& r) {
            const pgg::RealisationResult result = r.Run();
            return row(result.relaxSteps, result.stationary, result.cnum);
        },
        "Runs a sweep realisation's protocol from the current state: stationarity probes every 1000 steps up to "
        "the 20000-step cap, then 100 sampled steps. Returns RealisationRun(relax_steps, stationary, cnum), "
        "on a fresh object exactly the sweep's row.");
    cls.def("snapshot", &Realisation::Snapshot, py::arg("path"), py::arg("scale") = 1,
            "Writes the PNG that `pgg snapshot` writes at this step (scale 1 to 16 pixels per site).");
    cls.def_property_readonly("steps", &Realisation::Steps, "Steps taken since the population was built.");
    cls.def_property_readonly("cooperators", &Realisation::Cooperators, "Cooperators in force now.");
    cls.def_property_readonly("lattice", &Realisation::Lattice,
                              "A new side x side int8 array of the sites, row 0 first: -1 empty, 0 defector, "
                              "1 cooperator.");
    cls.def_property_readonly("agents", &Realisation::Agents, "Agents placed: density x side^2 / 100, rounded down (density x 3600 at side 600).");
    cls.def_property_readonly("ni", [](const Realisation& r) { return r.Params().ni; });
    cls.def_property_readonly("ln", [](const Realisation& r) { return r.Params().ln; });
    cls.def_property_readonly("density", [](const Realisation& r) { return r.Params().density; });
    cls.def_property_readonly("seed", [](const Realisation& r) { return r.Params().seed; });
    cls.def_property_readonly("streams", [](const Realisation& r) { return std::string(StreamModeName(r.Params().streams)); });
    cls.def_property_readonly("rg", [](const Realisation& r) { return r.Params().rg; });
    cls.def_property_readonly("noise", [](const Realisation& r) { return r.Params().noise; });
    cls.def_property_readonly("size", [](const Realisation& r) { return r.Params().side; });
    cls.def_property_readonly("n", [](const Realisation& r) { return r.Params().n; });
    cls.def_property_readonly("threads", [](const Realisation& r) { return r.Params().threads; });
    cls.def("__repr__", &Repr);
    cls.attr("__module__") = "pgg";
    BindSweep(m);
}
