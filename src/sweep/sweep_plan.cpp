/*
 * Turns option texts into a typed request, and a request into the plan of a fresh run or a check
 * against the plan of an interrupted one. An option that was not given stays empty in the request,
 * and both later steps depend on that: a fresh plan then keeps its default, and a resume has
 * nothing to compare.
 */
#include "sweep/sweep_plan.hpp"

#include <initializer_list>

#include "sweep/tidy_rows.hpp"

namespace pgg {

// Steps through the densities like a counter that carries into sweep: with 3 densities, density 1
// of sweep 4 goes to density 2, and density 2 goes to density 0 of sweep 5. What was gathered for
// the density just left is cleared on each call.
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

}  // namespace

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
    // Tested after the parsing above, so a malformed value is reported before a missing --ln.
    if (!request.resume && !request.ln)
        throw UsageError(Cat({"--ln is required (unless --resume); expected ", kLnForm}));
    return request;
}

SweepPlan FreshPlan(const SweepRequest& request, std::uint32_t clockSeed) {
    SweepPlan plan;
    if (request.ln) plan.ln = *request.ln;
    if (request.ni) plan.ni = *request.ni;
    if (request.densities) plan.densities = *request.densities;
    // A seed of 0 that was given is still used as given; clockSeed steps in only when the option
    // is absent.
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

// Compares parsed values, not the texts typed, and throws at the first option that differs.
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
    // A plain flag cannot show that it was left out, so only adding --series is refused; resuming
    // a run that has it without repeating it passes.
    if (request.series && !recorded.series) RefuseResume("--series", "(given)", "run without --series");
}

}  // namespace pgg
