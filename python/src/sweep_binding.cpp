#include "sweep_binding.hpp"

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "background_sweep.hpp"

namespace py = pybind11;

namespace pgg::python {
namespace {

// The options as pgg/_sweep.py hands them over: each given one as its
// command-line text, absent ones as None.
SweepArgs ArgsFrom(const py::dict& given) {
    const auto text = [&given](const char* name) -> std::optional<std::string> {
        if (!given.contains(name) || given[name].is_none()) return std::nullopt;
        return given[name].cast<std::string>();
    };
    const auto flag = [&given](const char* name) { return given.contains(name) && given[name].cast<bool>(); };
    SweepArgs args;
    args.ln = text("ln");
    args.ni = text("ni");
    args.density = text("density");
    args.seed = text("seed");
    args.rg = text("rg");
    args.noise = text("noise");
    args.size = text("size");
    args.threads = text("threads");
    args.streams = text("streams");
    args.realisations = text("realisations");
    args.out = text("out").value_or(".");
    args.resume = flag("resume");
    args.quiet = flag("quiet");
    args.series = flag("series");
    return args;
}

py::str Text(const std::string& text) {
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// The columns a point adds to every row, as the tidy files name them.
void PointColumns(py::dict& row, const ParamPoint& point) {
    row["ni"] = point.NI;
    row["ln"] = point.LN;
    row["prate"] = point.PRate;
}

void KnobColumns(py::dict& row, const ParamPoint& point) {
    row["rg"] = point.RG;
    row["noise"] = point.noise;
    row["size"] = point.side;
}

// An event as (kind, value): ("realisation", row), ("cell", row) and
// ("progress", figures) as dicts keyed like the files' columns,
// ("transcript", text) and ("message", line) as str.
py::tuple EventObject(const SweepEvent& event) {
    return std::visit(
        [](const auto& e) -> py::tuple {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, RealisationRecord>) {
                py::dict row;
                PointColumns(row, e.point);
                row["agents"] = e.point.Agents();
                row["realisation"] = e.realisation;
                row["relax_steps"] = e.result.relaxSteps;
                row["stationary"] = e.result.stationary;
                row["cnum"] = e.result.cnum;
                row["seconds"] = e.seconds;
                KnobColumns(row, e.point);
                return py::make_tuple("realisation", row);
            } else if constexpr (std::is_same_v<E, CellRecord>) {
                py::dict row;
                PointColumns(row, e.point);
                row["realisations"] = e.realisations;
                row["mean_cnum"] = e.meanCnum;
                row["sd_cnum"] = e.sdCnum;
                row["fc"] = e.fc;
                KnobColumns(row, e.point);
                return py::make_tuple("cell", row);
            } else if constexpr (std::is_same_v<E, SweepProgress>) {
                py::dict figures;
                figures["cells_written"] = e.cellsWritten;
                figures["cells"] = e.cells;
                figures["work_share"] = e.workShare;
                figures["start_share"] = e.startShare;
                figures["realisations"] = e.realisations;
                figures["realisations_left"] = e.realisationsLeft < 0 ? py::object(py::none())
                                                                       : py::object(py::int_(e.realisationsLeft));
                figures["agent_steps"] = e.agentSteps;
                figures["seconds"] = e.seconds;
                return py::make_tuple("progress", figures);
            } else if constexpr (std::is_same_v<E, TranscriptText>) {
                return py::make_tuple("transcript", Text(e.text));
            } else {
                return py::make_tuple("message", Text(e.text));
            }
        },
        event);
}

}  // namespace

void BindSweep(py::module_& m) {
    py::class_<BackgroundSweep> cls(m, "_Sweep", R"doc(
A `pgg sweep` running on a thread of its own; pgg.sweep and pgg.resume drive
it. _Sweep(args, synced) starts it: args maps option names to their
command-line text (or None), synced says whether files are fsynced. Every
method that waits releases the GIL.)doc");
    cls.def(py::init([](const py::dict& args, bool synced) {
                SweepArgs sweepArgs = ArgsFrom(args);
                const py::gil_scoped_release released;
                return std::make_unique<BackgroundSweep>(std::move(sweepArgs),
                                                         synced ? Durability::Synced : Durability::Unsynced,
                                                         PGG_VERSION);
            }),
            py::arg("args"), py::arg("synced"));
    cls.def(
        "take",
        [](BackgroundSweep& sweep, double timeout) {
            const auto wait = std::chrono::milliseconds(
                std::isfinite(timeout) && timeout > 0 ? static_cast<long long>(timeout * 1000) : 0);
            std::vector<SweepEvent> events;
            {
                const py::gil_scoped_release released;
                events = sweep.Take(wait);
            }
            py::list objects;
            for (const SweepEvent& event : events) objects.append(EventObject(event));
            return objects;
        },
        py::arg("timeout"),
        "What the run has said since the last call, as (kind, value) pairs, oldest first; waits up to timeout "
        "seconds when there is nothing yet.");
    cls.def("done", &BackgroundSweep::Done, "Whether the run has ended and everything it said has been taken.");
    cls.def("stop", &BackgroundSweep::Stop, "Asks the run to stop at the next step; the last checkpoint is kept.");
    cls.def("join", &BackgroundSweep::Join, py::call_guard<py::gil_scoped_release>(),
            "Waits for the run to end; returns the exit status of `pgg sweep`.");
}

}  // namespace pgg::python
