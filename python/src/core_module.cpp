// pgg._core: the Python binding of HandRealisation as pgg.Realisation, and
// (sweep_binding.cpp) of BackgroundSweep.
// Arguments are type-checked (TypeError) and their values handed as typed
// items to the options' own checks (python_values.hpp), so a bad value gets
// their message, naming the keyword (ValueError). The GIL is released while
// the engine runs; a Ctrl-C is noticed within kSignalPoll and stops it at
// the last whole step.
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
#include "python_values.hpp"
#include "snapshot/lattice_image.hpp"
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
        const IntItem item = IntegerItem("k", k);
        const Keyword keyword = KeywordOf("k", k);
        if (*item.value < 0) Refuse(keyword.AsGiven(), "negative", kStepCountForm);
        const int count = CheckIntInRange(item, keyword.AsGiven(), 0, kMaxStepsPerCall, kStepCountForm);
        Guarded([&](const StepPoll& poll) { hand_.Step(count, poll); });
    }

    RealisationResult Run() {
        RealisationResult result;
        Guarded([&](const StepPoll& poll) { result = hand_.Run(poll); });
        return result;
    }

    py::array_t<std::int8_t> Lattice() {
        const py::ssize_t side = hand_.Params().point.side;
        py::array_t<std::int8_t> sites({side, side});
        const std::span<std::int8_t> out(sites.mutable_data(), static_cast<std::size_t>(side * side));
        Locked([&] { hand_.Lattice(out); });
        return sites;
    }

    void Snapshot(const std::filesystem::path& path, const py::handle& scale) {
        const int factor = CheckIntInRange(IntegerItem("scale", scale), KeywordOf("scale", scale).AsGiven(), 1,
                                           kMaxPngScale, "an integer from 1 to 16");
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
    const ParamPoint& p = s.point;
    return "pgg.Realisation(ni=" + std::to_string(p.NI) + ", ln=" + std::to_string(p.LN) +
           ", density=" + std::to_string(p.PRate) + ", seed=" + std::to_string(s.seed) + ", streams='" +
           std::string(StreamModeName(s.streams)) + "', rg=" + FormatShortest(p.RG) + ", noise=" +
           FormatShortest(p.noise) + ", n=" + std::to_string(s.n) +
           (p.side != pgg::kSide ? ", size=" + std::to_string(p.side) : "") + "), step " + std::to_string(r.Steps());
}

// The constructor's arguments, each checked as the options are.
RealisationParams ParamsFrom(const py::handle& ni, const py::handle& ln, const py::handle& density,
                             const py::handle& seed, const py::handle& streams, const py::handle& rg,
                             const py::handle& noise, const py::handle& n, const py::handle& threads,
                             const py::handle& size) {
    const auto given = [](const char* name, const py::handle& value) { return KeywordOf(name, value).AsGiven(); };
    RealisationParams params;
    ParamPoint& point = params.point;
    point.NI = CheckNi(IntegerItem("ni", ni), given("ni", ni));
    point.LN = CheckLn(IntegerItem("ln", ln), given("ln", ln));
    point.PRate = CheckDensity(IntegerItem("density", density), given("density", density));
    params.seed = CheckSeed(IntegerItem("seed", seed), given("seed", seed));
    const std::optional<StreamMode> mode = StreamModeNamed(StringArg("streams", streams));
    if (!mode) Refuse(given("streams", streams), "not a stream mode", kStreamsForm);
    params.streams = *mode;
    point.RG = CheckPositive(RealNumberItem("rg", rg), given("rg", rg));
    point.noise = CheckPositive(RealNumberItem("noise", noise), given("noise", noise));
    params.n = static_cast<std::uint32_t>(
        CheckIntInRange(IntegerItem("n", n), given("n", n), 0, kMaxHandRealisation, "an integer from 0 to 999"));
    params.threads = CheckThreads(IntegerItem("threads", threads), given("threads", threads));
    point.side = CheckSide(IntegerItem("size", size), given("size", size));
    CheckRgForNi({point.RG}, {point.NI}, Voice::Python);
    CheckRealisationParams(params);
    return params;
}

// pgg.Realisation's constructor, methods and properties.
void BindRealisation(py::module_& m, const py::object& row) {
    py::class_<Realisation> cls(m, "Realisation", R"doc(
Realisation(ni, ln, density, seed, streams, rg=0.7, noise=0.5, n=0, *, threads=1, size=600)

One population of a sweep, to step by hand: placed and built exactly as the
sweep's realisation is. streams "independent" is realisation n of the cell
(ni, ln, density, rg, noise) under seed; "classic" is the first realisation
of a freshly seeded classic stream, as `pgg snapshot` builds it (n must be 0).
threads changes nothing but speed (0: all cores). size is the lattice side
(7 to 2048); any side but 600 needs streams "independent". Bad values raise
ValueError with a message naming the keyword, wrong types TypeError.)doc");
    cls.def(py::init([](const py::handle& ni, const py::handle& ln, const py::handle& density,
                        const py::handle& seed, const py::handle& streams, const py::handle& rg,
                        const py::handle& noise, const py::handle& n, const py::handle& threads,
                        const py::handle& size) {
                const RealisationParams params = ParamsFrom(ni, ln, density, seed, streams, rg, noise, n, threads, size);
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
    cls.def_property_readonly("agents", &Realisation::Agents,
                              "Agents placed: density x side^2 / 100, rounded down (density x 3600 at side 600).");
    cls.def_property_readonly("ni", [](const Realisation& r) { return r.Params().point.NI; });
    cls.def_property_readonly("ln", [](const Realisation& r) { return r.Params().point.LN; });
    cls.def_property_readonly("density", [](const Realisation& r) { return r.Params().point.PRate; });
    cls.def_property_readonly("seed", [](const Realisation& r) { return r.Params().seed; });
    cls.def_property_readonly("streams",
                              [](const Realisation& r) { return std::string(StreamModeName(r.Params().streams)); });
    cls.def_property_readonly("rg", [](const Realisation& r) { return r.Params().point.RG; });
    cls.def_property_readonly("noise", [](const Realisation& r) { return r.Params().point.noise; });
    cls.def_property_readonly("size", [](const Realisation& r) { return r.Params().point.side; });
    cls.def_property_readonly("n", [](const Realisation& r) { return r.Params().n; });
    cls.def_property_readonly("threads", [](const Realisation& r) { return r.Params().threads; });
    cls.def("__repr__", &Repr);
    cls.attr("__module__") = "pgg";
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
    BindRealisation(m, row);
    BindSweep(m);
}
