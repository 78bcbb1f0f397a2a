#include "plan/checkpoint.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "plan/checkpoint_legacy.hpp"

namespace pgg {

using Json = nlohmann::ordered_json;

std::filesystem::path PendingSeriesPath(const std::filesystem::path& dir, const RealisationTask& task) {
    return dir / kPendingDir / ("cell" + std::to_string(task.cell) + "_n" + std::to_string(task.n) + ".csv");
}

std::string CheckpointChecksum(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
    return buffer;
}

namespace {

[[noreturn]] void Corrupt(const std::string& what) { throw CheckpointError(what); }

constexpr const char* kBareColumns = "legacy";
constexpr const char* kKnobColumns = "rg,noise";
constexpr const char* kSizedColumns = "rg,noise,size";
constexpr const char* kSurvivalColumns = "rg,noise,size,survival";

const char* ColumnsName(TidyColumns columns) {
    switch (columns) {
    case TidyColumns::Bare: return kBareColumns;
    case TidyColumns::Knobs: return kKnobColumns;
    case TidyColumns::Sized: return kSizedColumns;
    case TidyColumns::Survival: break;
    }
    return kSurvivalColumns;
}

}  // namespace

void to_json(Json& j, const Checkpoint& c) {
    const Agreement& a = c.position.agreement;
    j = Json::object();
    j["format"] = kCheckpointFormat;
    j["version"] = kCheckpointVersion;
    j["plan"] = c.plan;
    j["columns"] = ColumnsName(c.columns);
    j["position"] = Json{{"sweep", c.position.sweep},
                         {"density", c.position.prateIndex},
                         {"agreement", Json{{"sum", a.sum}, {"ref1", a.ref1}, {"ref2", a.ref2}, {"n", a.n}}},
                         {"cnums", c.position.cnums},
                         {"survival", Json::array({c.position.survival.cooperators, c.position.survival.cooperatorCnums,
                                                   c.position.survival.defectors, c.position.survival.clusters})}};
    if (c.plan.streams == StreamMode::Classic) j["rng"] = c.rng;
    if (c.plan.streams == StreamMode::Independent) j["pending"] = c.pending;
    j["files"] = Json::array();
    for (const FileLength& f : c.files) j["files"].push_back(Json{{"name", f.name}, {"length", f.length}});
    j["started"] = c.started;
    j["resumed"] = c.resumed;
}

void from_json(const Json& j, Checkpoint& c) {
    c = Checkpoint{};
    c.plan = j.at("plan").get<SweepPlan>();
    const auto columns = j.at("columns").get<std::string>();
    if (columns == kBareColumns) c.columns = TidyColumns::Bare;
    else if (columns == kKnobColumns) c.columns = TidyColumns::Knobs;
    else if (columns == kSizedColumns) c.columns = TidyColumns::Sized;
    else if (columns == kSurvivalColumns) c.columns = TidyColumns::Survival;
    else throw JsonValueError("bad column layout");
    // Files without a size column hold the classic side only.
    if (c.columns < TidyColumns::Sized && !c.plan.ClassicSides())
        throw JsonValueError("a run whose files have no size column runs at side 600 only");
    const Json& position = j.at("position");
    c.position.sweep = position.at("sweep").get<int>();
    c.position.prateIndex = position.at("density").get<int>();
    const Json& agreement = position.at("agreement");
    c.position.agreement = Agreement{agreement.at("sum").get<std::int32_t>(), agreement.at("ref1").get<std::int32_t>(),
                                     agreement.at("ref2").get<std::int32_t>(), agreement.at("n").get<std::int32_t>()};
    c.position.cnums = position.at("cnums").get<std::vector<std::int32_t>>();
    if (position.contains("survival")) {
        const auto survival = position.at("survival").get<std::vector<std::int64_t>>();
        if (survival.size() != 4) throw JsonValueError("the survival counts should be four numbers");
        PlanPosition::Survival& v = c.position.survival;
        v.cooperators = static_cast<std::int32_t>(survival[0]);
        v.cooperatorCnums = survival[1];
        v.defectors = static_cast<std::int32_t>(survival[2]);
        v.clusters = survival[3];
        if (v.cooperators < 0 || v.cooperators > c.position.agreement.n || v.defectors < 0 ||
            v.defectors > c.position.agreement.n || v.cooperatorCnums < 0 || v.clusters < 0)
            throw JsonValueError("the survival counts do not fit the cell's realisations");
    }
    if (c.plan.streams == StreamMode::Classic) {
        c.rng = j.at("rng").get<MersenneTwister>();
        if (c.rng.position > kMtWords) throw JsonValueError("bad generator position");
    } else {
        c.pending = j.at("pending").get<std::vector<RealisationOutcome>>();
    }
    for (const Json& f : j.at("files")) c.files.push_back({f.at("name").get<std::string>(), f.at("length").get<std::uint64_t>()});
    c.started = j.at("started").get<std::int64_t>();
    c.resumed = j.at("resumed").get<std::vector<std::int64_t>>();
}

void CheckConsistent(const Checkpoint& c) {
    const PlanPosition& p = c.position;
    const bool done = p.sweep == c.plan.Sweeps() && p.prateIndex == 0;
    if (!done && (p.sweep < 0 || p.sweep >= c.plan.Sweeps() || p.prateIndex < 0 || p.prateIndex >= c.plan.PRateCount()))
        Corrupt("its position lies outside the plan");
    const int most = c.plan.realisations.value_or(kMaxRealisations);
    const Agreement& a = p.agreement;
    if (a.n < 0 || a.n >= most || p.cnums.size() != static_cast<std::size_t>(a.n) || (done && a.n != 0))
        Corrupt("its agreement state does not fit its realisations");
    const int frontier = p.Cell(c.plan);
    for (std::size_t i = 0; i < c.pending.size(); ++i) {
        const RealisationTask& t = c.pending[i].task;
        const bool ahead = t.cell > frontier || (t.cell == frontier && t.n >= a.n);
        const bool ordered = i == 0 || c.pending[i - 1].task.cell < t.cell ||
                             (c.pending[i - 1].task.cell == t.cell && c.pending[i - 1].task.n < t.n);
        if (c.plan.streams == StreamMode::Classic || t.cell >= c.plan.Cells() || t.n < 0 || t.n >= most || !ahead ||
            !ordered || t.start || c.pending[i].end)
            Corrupt("a finished realisation lies outside the plan or behind its written part");
    }
    const std::vector<std::string> planned = PlannedFiles(c.plan);
    for (const FileLength& f : c.files)
        // Only the plan's own files: resuming truncates them.
        if (std::find(planned.begin(), planned.end(), f.name) == planned.end())
            Corrupt("it names a file the run does not write: " + f.name);
}

std::string FormatCheckpoint(const Checkpoint& checkpoint) {
    Json document = checkpoint;
    try {
        document["checksum"] = CheckpointChecksum(document.dump());
        return document.dump() + "\n";
    } catch (const nlohmann::json::exception& e) {
        throw OutputError(std::string("cannot write the checkpoint: ") + e.what());
    }
}

Checkpoint ParseCheckpoint(std::string_view text) {
    if (IsLegacyCheckpoint(text)) return ParseLegacyCheckpoint(text);
    const std::string expected = std::string("it is not a pgg sweep checkpoint (no JSON document with \"format\": \"") +
                                 kCheckpointFormat + "\")";
    if (!text.starts_with("{")) Corrupt(expected);
    Json document;
    try {
        document = Json::parse(text);
    } catch (const nlohmann::json::exception&) {
        Corrupt("it is damaged or cut short (not a whole JSON document)");
    }
    if (!document.is_object() || document.value("format", Json()) != kCheckpointFormat) Corrupt(expected);
    const Json version = document.value("version", Json());
    const std::string readable = std::to_string(kFirstJsonCheckpointVersion) + " to " + std::to_string(kCheckpointVersion);
    if (!version.is_number_integer() || version.get<int>() < kFirstJsonCheckpointVersion)
        Corrupt("its version " + version.dump() + " is not one this build reads (" + readable + ")");
    if (version.get<int>() > kCheckpointVersion)
        Corrupt("it was written by a newer pgg (checkpoint version " + version.dump() + "; this build reads " +
                readable + ")");
    const Json seal = document.value("checksum", Json());
    document.erase("checksum");
    if (!seal.is_string() || seal.get<std::string>() != CheckpointChecksum(document.dump()))
        Corrupt("its checksum does not match its content");
    Checkpoint c;
    try {
        c = document.get<Checkpoint>();
    } catch (const nlohmann::json::exception& e) {
        Corrupt(std::string("a field is missing or of the wrong type (") + e.what() + ")");
    } catch (const UsageError& e) {
        Corrupt(std::string("its plan is not one the options allow (") + e.what() + ")");
    } catch (const JsonValueError& e) {
        Corrupt(e.what());
    }
    if (version.get<int>() == 3 && (document.at("plan").contains("size") || c.columns >= TidyColumns::Sized))
        Corrupt("a version-3 checkpoint has no lattice sides and no size column");
    if (version.get<int>() <= 4 && (document.at("plan").contains("relax") || c.columns >= TidyColumns::Survival))
        Corrupt("a version-4 checkpoint has no protocol and no survival columns");
    CheckConsistent(c);
    return c;
}

std::filesystem::path CheckpointPath(const std::filesystem::path& dir) { return dir / kCheckpointFile; }

std::optional<Checkpoint> LoadCheckpoint(const std::filesystem::path& dir) {
    const std::filesystem::path path = CheckpointPath(dir);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CheckpointError("checkpoint " + path.string() + " cannot be read");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        return ParseCheckpoint(text);
    } catch (const CheckpointError& e) {
        throw CheckpointError("checkpoint " + path.string() + " cannot be used: " + e.what() +
                              "; remove it to start the run afresh");
    }
}

void SaveCheckpoint(const std::filesystem::path& dir, const Checkpoint& checkpoint, Durability durability) {
    WriteFileAtomically(CheckpointPath(dir), FormatCheckpoint(checkpoint), durability);
}

}  // namespace pgg
