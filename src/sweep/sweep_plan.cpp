#include "sweep/sweep_plan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <set>

#include "sweep/tidy_rows.hpp"

namespace pgg {

void PlanPosition::NextDensity(const SweepPlan& plan) {
    agreement = Agreement{};
    cnums.clear();
    if (++density >= plan.DensityCount()) {
        density = 0;
        ++sweep;
    }
}

namespace {

// Joins message pieces (plain appends keep g++ 12's -Wrestrict quiet).
std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text.append(part);
    return text;
}

[[noreturn]] void Refuse(std::string_view option, std::string_view text, std::string_view problem,
                         std::string_view form) {
    throw UsageError(Cat({option, " \"", text, "\": ", problem, "; expected ", form}));
}

// A plain decimal integer: digits only, no sign, no spaces. Values too long
// to matter read as 10^13, so they fail the range checks as too large.
std::optional<std::uint64_t> ReadDigits(std::string_view item) {
    if (item.empty()) return std::nullopt;
    if (!std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    if (item.size() > 13) return 10000000000000ull;
    std::uint64_t value = 0;
    std::from_chars(item.data(), item.data() + item.size(), value);
    return value;
}

std::vector<std::string_view> SplitCommas(std::string_view text) {
    std::vector<std::string_view> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) return items;
        start = comma + 1;
    }
}

// A comma list of integers, each passing `allowed`, without repeats.
template <typename Allowed>
std::vector<int> ParseIntList(std::string_view option, std::string_view text, std::string_view form,
                              Allowed allowed) {
    if (text.empty()) Refuse(option, text, "no value given", form);
    std::vector<int> values;
    std::set<int> seen;
    for (std::string_view item : SplitCommas(text)) {
        const auto value = ReadDigits(item);
        if (!value) Refuse(option, text, Cat({"\"", item, "\" is not a whole number"}), form);
        if (*value > 1000 || !allowed(static_cast<int>(*value)))
            Refuse(option, text, Cat({item, " is not allowed"}), form);
        const int v = static_cast<int>(*value);
        if (!seen.insert(v).second) Refuse(option, text, Cat({item, " is given twice"}), form);
        values.push_back(v);
    }
    return values;
}

}  // namespace

std::vector<int> ParseLnList(std::string_view text) {
    return ParseIntList("--ln", text, kLnForm, [](int v) { return v >= 0 && v <= kMaxNeighbours; });
}

std::vector<int> ParseNiList(std::string_view text) {
    return ParseIntList("--ni", text, kNiForm, [](int v) { return v == 4 || v == 8 || v == 12 || v == 20 || v == 24; });
}

std::vector<int> ParseDensityList(std::string_view text) {
    const auto inRange = [](int v) { return v >= 1 && v <= 100; };
    if (text.find(':') == std::string_view::npos) return ParseIntList("--density", text, kDensityForm, inRange);
    const std::size_t first = text.find(':');
    const std::size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos || text.find(':', second + 1) != std::string_view::npos ||
        text.find(',') != std::string_view::npos)
        Refuse("--density", text, "a range needs exactly three parts A:B:STEP", kDensityForm);
    const auto a = ReadDigits(text.substr(0, first));
    const auto b = ReadDigits(text.substr(first + 1, second - first - 1));
    const auto step = ReadDigits(text.substr(second + 1));
    if (!a || !b || !step) Refuse("--density", text, "A, B and STEP must be whole numbers", kDensityForm);
    if (*a < 1 || *a > 100 || *b < 1 || *b > 100) Refuse("--density", text, "A and B must be from 1 to 100", kDensityForm);
    if (*a > *b) Refuse("--density", text, "A must not exceed B", kDensityForm);
    if (*step < 1) Refuse("--density", text, "STEP must be at least 1", kDensityForm);
    std::vector<int> values;
    for (std::uint64_t v = *a; v <= *b; v += *step) values.push_back(static_cast<int>(v));
    return values;
}

std::uint32_t ParseSeed(std::string_view text) {
    const auto value = ReadDigits(text);
    if (!value) Refuse("--seed", text, "not a whole number", kSeedForm);
    if (*value > 4294967295u) Refuse("--seed", text, "too large", kSeedForm);
    return static_cast<std::uint32_t>(*value);
}

double ParsePositive(std::string_view option, std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec == std::errc::invalid_argument || ptr != end)
        Refuse(option, text, "not a number", kPositiveForm);
    if (ec == std::errc::result_out_of_range || !std::isfinite(value))
        Refuse(option, text, "not finite", kPositiveForm);
    if (!(value > 0)) Refuse(option, text, "not positive", kPositiveForm);
    return value;
}

unsigned ParseThreads(std::string_view text) {
    const auto value = ReadDigits(text);
    if (!value) Refuse("--threads", text, "not a whole number", kThreadsForm);
    if (*value < 1 || *value > 1024) Refuse("--threads", text, "out of range", kThreadsForm);
    return static_cast<unsigned>(*value);
}

std::string JoinList(const std::vector<int>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ',';
        text += std::to_string(values[i]);
    }
    return text;
}

SweepRequest CheckSweepArgs(const SweepArgs& args) {
    SweepRequest request;
    if (args.ln) request.ln = ParseLnList(*args.ln);
    if (args.ni) request.ni = ParseNiList(*args.ni);
    if (args.density) request.densities = ParseDensityList(*args.density);
    if (args.seed) request.seed = ParseSeed(*args.seed);
    if (args.rg) request.rg = ParsePositive("--rg", *args.rg);
    if (args.noise) request.noise = ParsePositive("--noise", *args.noise);
    if (args.threads) request.threads = ParseThreads(*args.threads);
    if (args.out.empty()) throw UsageError("--out \"\": no directory given; expected a directory path");
    request.out = args.out;
    request.series = args.series;
    request.resume = args.resume;
    request.quiet = args.quiet;
    request.progress = args.progress;
    if (!request.resume && !request.ln)
        throw UsageError(Cat({"--ln is required (unless --resume); expected ", kLnForm}));
    return request;
}

SweepPlan FreshPlan(const SweepRequest& request, std::uint32_t clockSeed) {
    SweepPlan plan;
    if (request.ln) plan.ln = *request.ln;
    if (request.ni) plan.ni = *request.ni;
    if (request.densities) plan.densities = *request.densities;
    plan.seed = request.seed.value_or(clockSeed);
    plan.seedFromClock = !request.seed.has_value();
    if (request.rg) plan.rg = *request.rg;
    if (request.noise) plan.noise = *request.noise;
    plan.series = request.series;
    return plan;
}

namespace {

[[noreturn]] void RefuseResume(std::string_view option, const std::string& given, const std::string& recorded) {
    throw UsageError(Cat({option, " ", given, " differs from the interrupted run's ", recorded,
                          "; --resume may change only --threads, --quiet and --progress/--no-progress "
                          "(leave the other options out to keep the run's own)"}));
}

}  // namespace

void CheckResumeAgrees(const SweepRequest& request, const SweepPlan& recorded) {
    if (request.ln && *request.ln != recorded.ln) RefuseResume("--ln", JoinList(*request.ln), JoinList(recorded.ln));
    if (request.ni && *request.ni != recorded.ni) RefuseResume("--ni", JoinList(*request.ni), JoinList(recorded.ni));
    if (request.densities && *request.densities != recorded.densities)
        RefuseResume("--density", JoinList(*request.densities), JoinList(recorded.densities));
    if (request.seed && *request.seed != recorded.seed)
        RefuseResume("--seed", std::to_string(*request.seed), std::to_string(recorded.seed));
    if (request.rg && *request.rg != recorded.rg) RefuseResume("--rg", FormatShortest(*request.rg), FormatShortest(recorded.rg));
    if (request.noise && *request.noise != recorded.noise)
        RefuseResume("--noise", FormatShortest(*request.noise), FormatShortest(recorded.noise));
    if (request.series && !recorded.series) RefuseResume("--series", "(given)", "run without --series");
}

}  // namespace pgg
