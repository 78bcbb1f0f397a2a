// The run-ahead chain against the serial chain, in a fake world: a
// realisation's outcome (placement draws, learners, relaxation length, cnum)
// is a function of its cell and its start state, read from the first draws
// of that state, and it takes exactly the draws the protocol says. A small
// event simulation runs the chain's decisions on T workers; whatever the
// prediction rule and T, the confirmed realisations must be the serial ones,
// with the same end states. Injected rules force each kind of miss.
#include "ahead/ahead_chain.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <queue>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace pgg {
namespace {

constexpr ChainProtocol kProtocol{};
constexpr int kCap = kProtocol.relaxLimit;

// The sweep's agreement arithmetic: three realisations when the third
// agrees with the first two, otherwise five.
class SweepAgreement final : public AgreementRule {
public:
    CellEnd EndsAfter(int count) const override {
        if (count >= 5) return CellEnd::kAlways;
        return count == 3 ? CellEnd::kByValues : CellEnd::kNever;
    }
    bool EndsWith(std::span<const std::int32_t> cnums) const override {
        std::int32_t ref1 = -1;
        std::int32_t ref2 = -1;
        int n = 0;
        bool done = false;
        for (std::int32_t cnum : cnums) {
            if (ref1 < 0) {
                ref1 = cnum;
            } else if (ref2 < 0) {
                ref2 = cnum;
            } else if (std::abs(ref1 - cnum) + std::abs(ref1 - ref2) < 30) {
                done = true;
                break;
            } else {
                ref1 = ref2 = -1;
            }
            ++n;
            done = n >= 5;
        }
        return done;
    }
};

// --- The fake world ---

enum class Profile { kCapHeavy, kShort, kMixed };

struct WorldCell {
    int agents;
    Profile profile;
    std::int32_t cnumBase;
    std::uint32_t cnumSpread;  // 10: the first three always agree; 60: seldom
};

struct Outcome {
    std::uint64_t placementDraws;
    int learners;
    int relaxSteps;
    std::int32_t cnum;
};

Outcome Realise(const WorldCell& cell, MersenneTwister mt) {
    const std::uint32_t y0 = NextU32(mt);
    const std::uint32_t y1 = NextU32(mt);
    const std::uint32_t y2 = NextU32(mt);
    const std::uint32_t y3 = NextU32(mt);
    Outcome o{};
    o.placementDraws = static_cast<std::uint64_t>(cell.agents) + y0 % 50u;
    o.learners = y1 % 10u == 0 ? 0 : cell.agents - static_cast<int>(y1 % static_cast<std::uint32_t>(cell.agents / 4 + 1));
    const auto probe = [](std::uint32_t k) { return 26 + 1000 * static_cast<int>(k); };
    switch (cell.profile) {
        case Profile::kCapHeavy: o.relaxSteps = y2 % 4u != 0 ? kCap : probe(y2 / 4u % 20u); break;
        case Profile::kShort: o.relaxSteps = probe(y2 % 6u); break;
        case Profile::kMixed: o.relaxSteps = y2 % 3u == 0 ? kCap : probe(y2 / 3u % 20u); break;
    }
    o.cnum = cell.cnumBase + static_cast<std::int32_t>(y3 % cell.cnumSpread);
    return o;
}

std::uint64_t Draws(const WorldCell& cell, const Outcome& o) {
    return RealisationDraws(kProtocol, o.placementDraws, cell.agents, o.learners, o.relaxSteps);
}

struct World {
    std::vector<WorldCell> cells;
    MersenneTwister origin;
};

World MakeWorld(std::uint32_t seed, int cellCount) {
    World w;
    SeedRandom(w.origin, seed);
    MersenneTwister shape;
    SeedRandom(shape, seed ^ 0x5a5a5a5au);
    const Profile profiles[] = {Profile::kCapHeavy, Profile::kShort, Profile::kMixed};
    const std::uint32_t spreads[] = {10u, 25u, 60u};
    for (int c = 0; c < cellCount; ++c) {
        WorldCell cell{};
        cell.agents = 20 + static_cast<int>(NextU32(shape) % 41u);
        cell.profile = profiles[NextU32(shape) % 3u];
        cell.cnumBase = 100 * c;
        cell.cnumSpread = spreads[NextU32(shape) % 3u];
        w.cells.push_back(cell);
    }
    return w;
}

std::vector<int> Agents(const World& w) {
    std::vector<int> agents;
    for (const WorldCell& c : w.cells) agents.push_back(c.agents);
    return agents;
}

struct SerialRealisation {
    RealisationId task;
    Outcome outcome;
    bool endsCell;
    MersenneTwister start;
    MersenneTwister end;
};

// The chain run one realisation after another from the true stream.
std::vector<SerialRealisation> Serial(const World& w, RealisationId first, std::vector<std::int32_t> cnums,
                                      MersenneTwister mt) {
    const SweepAgreement agreement;
    std::vector<SerialRealisation> out;
    RealisationId task = first;
    for (;;) {
        const WorldCell& cell = w.cells[static_cast<std::size_t>(task.cell)];
        const Outcome o = Realise(cell, mt);
        const MersenneTwister start = mt;
        mt.discard(Draws(cell, o));
        cnums.push_back(o.cnum);
        bool ends = false;
        switch (agreement.EndsAfter(task.n + 1)) {
            case CellEnd::kNever: break;
            case CellEnd::kAlways: ends = true; break;
            case CellEnd::kByValues: ends = agreement.EndsWith(cnums); break;
        }
        out.push_back({task, o, ends, start, mt});
        if (!ends) {
            ++task.n;
        } else if (task.cell + 1 < static_cast<int>(w.cells.size())) {
            task = {task.cell + 1, 0};
            cnums.clear();
        } else {
            return out;
        }
    }
}

// --- The workers: an event simulation of T threads running the chain's orders ---

constexpr std::int64_t kPlaceTime = 500;  // time units; a step costs one unit per agent

struct SimEvent {
    std::int64_t time;
    std::uint64_t seq;
    RunId id;
    int kind;     // 0 placed, 1 probe, 2 finished
    int counter;  // the probe's
    bool operator>(const SimEvent& o) const { return std::tie(time, seq) > std::tie(o.time, o.seq); }
};

struct SimOptions {
    int threads = 1;
    bool alternates = true;
    bool lateEvents = false;  // deliver one more event of each run after its cancel
};

struct SimRecord {
    std::vector<ConfirmedRealisation> confirmed;
    std::vector<StartOrder> starts;
    std::vector<ChainDecisions> decisions;  // of Begin, then of every event
    std::vector<std::int64_t> startTimes;
    ChainStats stats;
    std::int64_t makespan = 0;
    int maxRunning = 0;
};

SimRecord Simulate(const World& w, const PredictionRule& rule, const SimOptions& options, RealisationId first = {},
                   std::vector<std::int32_t> cnums = {}, const MersenneTwister* start = nullptr) {
    const SweepAgreement agreement;
    ChainStart chainStart{Agents(w), first, cnums, start != nullptr ? *start : w.origin};
    AheadChain chain(chainStart, {options.threads, options.alternates, kProtocol}, agreement, rule);
    struct Live {
        const WorldCell* cell;
        Outcome outcome;
        MersenneTwister start;
        std::int64_t placedAt = 0;
        bool cancelled = false;
        int lateLeft = 1;
    };
    std::map<RunId, Live> live;
    std::priority_queue<SimEvent, std::vector<SimEvent>, std::greater<>> events;
    std::uint64_t seq = 0;
    std::int64_t now = 0;
    int running = 0;
    SimRecord record;
    const auto apply = [&](const ChainDecisions& d) {
        record.decisions.push_back(d);
        for (RunId id : d.cancels) {
            Live& l = live.at(id);
            EXPECT_FALSE(l.cancelled) << "run " << id << " cancelled twice";
            l.cancelled = true;
            --running;
        }
        for (const StartOrder& s : d.starts) {
            const WorldCell& cell = w.cells[static_cast<std::size_t>(s.task.cell)];
            const MersenneTwister state = s.StartState();
            live.emplace(s.id, Live{&cell, Realise(cell, state), state});
            events.push({now + kPlaceTime, seq++, s.id, 0, 0});
            record.starts.push_back(s);
            record.startTimes.push_back(now);
            ++running;
        }
        record.maxRunning = std::max(record.maxRunning, running);
        EXPECT_LE(running, options.threads);
        for (const ConfirmedRealisation& c : d.confirmed) record.confirmed.push_back(c);
    };
    apply(chain.Begin());
    while (!chain.Done()) {
        if (events.empty()) {
            ADD_FAILURE() << "the chain stalled with nothing running";
            break;
        }
        const SimEvent e = events.top();
        events.pop();
        Live& l = live.at(e.id);
        if (l.cancelled && (!options.lateEvents || l.lateLeft-- <= 0)) continue;
        now = e.time;
        const std::int64_t step = l.cell->agents;
        ChainDecisions d;
        if (e.kind == 0) {
            l.placedAt = now;
            events.push({now + 26 * step, seq++, e.id, 1, 0});
            d = chain.Placed(e.id, l.outcome.placementDraws, l.outcome.learners);
        } else if (e.kind == 1) {
            const bool passed = l.outcome.relaxSteps == e.counter + 26;
            if (passed || e.counter + 1000 >= kCap) {
                events.push({l.placedAt + (l.outcome.relaxSteps + 100) * step, seq++, e.id, 2, 0});
            } else {
                events.push({now + 1000 * step, seq++, e.id, 1, e.counter + 1000});
            }
            d = chain.Probed(e.id, e.counter, passed);
        } else {
            if (!l.cancelled) --running;
            MersenneTwister end = l.start;
            end.discard(Draws(*l.cell, l.outcome));
            d = chain.Finished(e.id, l.outcome.cnum, l.outcome.relaxSteps, end);
        }
        if (l.cancelled) {
            EXPECT_TRUE(d.cancels.empty() && d.starts.empty() && d.confirmed.empty())
                << "an event of cancelled run " << e.id << " changed something";
            continue;
        }
        apply(d);
    }
    record.stats = chain.Stats();
    record.makespan = now;
    return record;
}

std::int64_t SerialMakespan(const World& w, const std::vector<SerialRealisation>& serial) {
    std::int64_t t = 0;
    for (const auto& r : serial) {
        t += kPlaceTime + (r.outcome.relaxSteps + 100) * w.cells[static_cast<std::size_t>(r.task.cell)].agents;
    }
    return t;
}

void ExpectSerial(const std::vector<SerialRealisation>& serial, const SimRecord& got, const std::string& what) {
    ASSERT_EQ(got.confirmed.size(), serial.size()) << what;
    for (std::size_t i = 0; i < serial.size(); ++i) {
        const SerialRealisation& s = serial[i];
        const ConfirmedRealisation& c = got.confirmed[i];
        ASSERT_EQ(c.task, s.task) << what << ", realisation " << i;
        ASSERT_EQ(c.cnum, s.outcome.cnum) << what << ", realisation " << i;
        ASSERT_EQ(c.relaxSteps, s.outcome.relaxSteps) << what << ", realisation " << i;
        ASSERT_EQ(c.learners, s.outcome.learners) << what << ", realisation " << i;
        ASSERT_EQ(c.placementDraws, s.outcome.placementDraws) << what << ", realisation " << i;
        ASSERT_EQ(c.endsCell, s.endsCell) << what << ", realisation " << i;
        ASSERT_TRUE(c.endState.position == s.end.position && c.endState.state == s.end.state)
            << what << ", realisation " << i;
    }
}

// --- Prediction rules for the tests ---

// Knows the serial answers: nothing is ever thrown away on its account.
class PerfectPrediction final : public PredictionRule {
public:
    explicit PerfectPrediction(const std::vector<SerialRealisation>& serial) : serial_(serial) {}
    int RelaxSteps(const PredictionQuery& q) const override { return Of(q).outcome.relaxSteps; }
    bool CellEnds(const PredictionQuery& q) const override { return Of(q).endsCell; }

private:
    const SerialRealisation& Of(const PredictionQuery& q) const {
        for (const auto& s : serial_) {
            if (s.task == q.task) return s;
        }
        return serial_.back();  // a task off the serial road: any answer will do
    }
    const std::vector<SerialRealisation>& serial_;
};

// Answers from a hash of the question: every kind of miss, often.
class RandomPrediction final : public PredictionRule {
public:
    int RelaxSteps(const PredictionQuery& q) const override {
        return static_cast<int>(Hash(q) % 21000u);
    }
    bool CellEnds(const PredictionQuery& q) const override { return Hash(q) % 2u == 0; }

private:
    static std::uint32_t Hash(const PredictionQuery& q) {
        std::uint32_t h = 2166136261u;
        for (int v : {q.task.cell, q.task.n, q.atLeast, q.learners, static_cast<int>(q.before.size())}) {
            h = (h ^ static_cast<std::uint32_t>(v)) * 16777619u;
        }
        return h;
    }
};

// The serial answers, except a first prediction of one task's length, or of
// its cell's end, put in on purpose.
class ScriptedPrediction final : public PredictionRule {
public:
    explicit ScriptedPrediction(const std::vector<SerialRealisation>& serial) {
        for (const auto& s : serial) {
            relax_[{s.task.cell, s.task.n}] = s.outcome.relaxSteps;
            ends_[{s.task.cell, s.task.n}] = s.endsCell;
        }
    }
    std::map<std::pair<int, int>, int> firstRelax;
    int RelaxSteps(const PredictionQuery& q) const override {
        const std::pair<int, int> key{q.task.cell, q.task.n};
        if (const auto it = firstRelax.find(key); it != firstRelax.end() && q.atLeast <= it->second) return it->second;
        const auto it = relax_.find(key);
        return it != relax_.end() && it->second >= q.atLeast ? it->second : kCap;
    }
    bool CellEnds(const PredictionQuery& q) const override {
        const auto it = ends_.find({q.task.cell, q.task.n});
        return it != ends_.end() ? it->second : false;
    }
    void SetEnds(const RealisationId& t, bool ends) { ends_[{t.cell, t.n}] = ends; }

private:
    std::map<std::pair<int, int>, int> relax_;
    std::map<std::pair<int, int>, bool> ends_;
};

int StartsOf(const SimRecord& r, RealisationId task) {
    int n = 0;
    for (const StartOrder& s : r.starts) n += s.task == task;
    return n;
}

// --- Tests ---

TEST(AheadChain, ConfirmsTheSerialSequenceForEveryRuleAndThreadCount) {
    const CapPrediction cap;
    const PreviousLengthPrediction previous;
    const RandomPrediction random;
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const World w = MakeWorld(seed, 10);
        const auto serial = Serial(w, {}, {}, w.origin);
        const PerfectPrediction perfect(serial);
        const std::pair<const char*, const PredictionRule*> rules[] = {
            {"cap", &cap}, {"previous length", &previous}, {"perfect", &perfect}, {"random", &random}};
        for (const auto& [name, rule] : rules) {
            for (int threads : {1, 2, 3, 4, 8}) {
                for (bool alternates : {true, false}) {
                    const std::string what = "seed " + std::to_string(seed) + ", " + name + ", T = " +
                                             std::to_string(threads) + (alternates ? ", alternates" : "");
                    const SimRecord r = Simulate(w, *rule, {threads, alternates, seed == 3});
                    ExpectSerial(serial, r, what);
                    if (HasFatalFailure()) return;
                    EXPECT_EQ(r.stats.confirmed, static_cast<int>(serial.size())) << what;
                    EXPECT_EQ(r.stats.started, r.stats.confirmed + r.stats.cancelled + r.stats.discarded) << what;
                    if (threads == 1) {
                        EXPECT_EQ(r.stats.started, r.stats.confirmed) << what << ": one thread never runs ahead";
                        EXPECT_EQ(r.makespan, SerialMakespan(w, serial)) << what;
                    }
                    if (rule == &perfect && !alternates) {
                        EXPECT_EQ(r.stats.started, r.stats.confirmed) << what;
                        EXPECT_EQ(r.stats.wastedAgentSteps, 0.0) << what;
                        EXPECT_EQ(r.stats.earlyPasses + r.stats.latePasses + r.stats.endedEarly + r.stats.endedLate,
                                  0) << what;
                    }
                    if (threads > 1 && rule == &perfect) {
                        EXPECT_LT(r.makespan, SerialMakespan(w, serial)) << what;
                        EXPECT_EQ(r.maxRunning, threads) << what;
                    }
                }
            }
        }
    }
}

// The chain resumed in the middle of a cell, from a checkpoint's generator
// state and the cell's cnum values so far.
TEST(AheadChain, ResumesInTheMiddleOfACell) {
    const World w = MakeWorld(4, 8);
    const auto whole = Serial(w, {}, {}, w.origin);
    std::size_t at = 0;
    while (at < whole.size() && !(whole[at].task.cell == 2 && whole[at].task.n == 1)) ++at;
    ASSERT_LT(at, whole.size());
    const std::vector<std::int32_t> cnums = {whole[at - 1].outcome.cnum};
    const std::vector<SerialRealisation> rest(whole.begin() + static_cast<std::ptrdiff_t>(at), whole.end());
    const CapPrediction cap;
    for (int threads : {1, 4}) {
        const SimRecord r = Simulate(w, cap, {threads, true, false}, {2, 1}, cnums, &whole[at].start);
        ExpectSerial(rest, r, "T = " + std::to_string(threads));
    }
}

// The head starts alone from the true state; each later realisation starts
// only once the one before it has placed its agents.
TEST(AheadChain, RampsUpOnePlacementAtATime) {
    const World w = MakeWorld(5, 6);
    const auto serial = Serial(w, {}, {}, w.origin);
    const PerfectPrediction perfect(serial);
    const SimRecord r = Simulate(w, perfect, {4, false, false});
    ASSERT_EQ(r.decisions.front().starts.size(), 1u);
    const StartOrder& head = r.decisions.front().starts.front();
    EXPECT_TRUE(head.certain);
    EXPECT_EQ(head.jump, 0u);
    EXPECT_EQ(head.task, (RealisationId{0, 0}));
    for (std::size_t k = 1; k < 4; ++k) {
        EXPECT_EQ(r.startTimes[k], static_cast<std::int64_t>(k) * kPlaceTime) << "start " << k;
        EXPECT_FALSE(r.starts[k].certain) << "start " << k;
        const MersenneTwister state = r.starts[k].StartState();
        EXPECT_TRUE(state.state == serial[k].start.state && state.position == serial[k].start.position)
            << "start " << k;
    }
}

// Each kind of miss, forced by an injected rule, really happens, costs the
// run started on the wrong prediction, and leaves the serial result.
TEST(AheadChain, EveryKindOfMissIsCaughtAndRepaired) {
    const World w = MakeWorld(6, 12);
    const auto serial = Serial(w, {}, {}, w.origin);
    const int cells = static_cast<int>(w.cells.size());
    const auto find = [&](const std::function<bool(const SerialRealisation&)>& pick) {
        for (std::size_t i = 0; i + 1 < serial.size(); ++i) {
            if (pick(serial[i])) return i;
        }
        return serial.size();
    };
    // Refuted at a probe from counter 1000 on, after the run started on it
    // has reported a probe of its own; one that is not the third of its
    // cell, so that its length alone decides where the next one starts.
    const auto plain = [](const SerialRealisation& s) { return s.task.n != 2 && s.outcome.learners > 0; };
    const std::size_t early = find([&](const SerialRealisation& s) {
        return plain(s) && s.outcome.relaxSteps >= 1026 && s.outcome.relaxSteps < kCap;
    });
    const std::size_t late = find([&](const SerialRealisation& s) { return plain(s) && s.outcome.relaxSteps >= 2026; });
    const std::size_t agrees = find([](const SerialRealisation& s) { return s.task.n == 2 && s.endsCell; });
    const std::size_t disagrees = find(
        [&](const SerialRealisation& s) { return s.task.n == 2 && !s.endsCell && s.task.cell + 1 < cells; });
    ASSERT_LT(early, serial.size());
    ASSERT_LT(late, serial.size());
    ASSERT_LT(agrees, serial.size());
    ASSERT_LT(disagrees, serial.size());

    enum Kind { kEarly, kLate, kEndedEarly, kEndedLate };
    struct Case {
        const char* what;
        Kind kind;
        std::size_t at;
    };
    const Case cases[] = {
        {"early pass: the cap predicted, a probe passes before it", kEarly, early},
        {"late pass: the probe at 1000 predicted to pass, it fails", kLate, late},
        {"five predicted, the third agrees", kEndedEarly, agrees},
        {"three predicted, the third disagrees", kEndedLate, disagrees},
    };
    for (const Case& c : cases) {
        ScriptedPrediction rule(serial);
        const RealisationId task = serial[c.at].task;
        RealisationId wrongNext = serial[c.at + 1].task;  // started on the wrong prediction
        int starts = 2;                               // there, then where it belongs
        switch (c.kind) {
            case kEarly: rule.firstRelax[{task.cell, task.n}] = kCap; break;
            case kLate: rule.firstRelax[{task.cell, task.n}] = 1026; break;
            case kEndedEarly:
                rule.SetEnds(task, false);
                wrongNext = {task.cell, 3};
                starts = 1;  // a task the plan never has
                break;
            case kEndedLate:
                rule.SetEnds(task, true);
                wrongNext = {task.cell + 1, 0};  // too soon, then in its turn
                break;
        }
        const SimRecord r = Simulate(w, rule, {64, false, false});
        ExpectSerial(serial, r, c.what);
        const int counts[] = {r.stats.earlyPasses, r.stats.latePasses, r.stats.endedEarly, r.stats.endedLate};
        EXPECT_GE(counts[c.kind], 1) << c.what;
        EXPECT_EQ(StartsOf(r, wrongNext), starts) << c.what;
        EXPECT_GE(r.stats.cancelled + r.stats.discarded, 1) << c.what;
        EXPECT_GT(r.stats.wastedAgentSteps, 0.0) << c.what;
    }
    // The same rule without a miss put in wastes nothing.
    const SimRecord clean = Simulate(w, ScriptedPrediction(serial), {64, false, false});
    EXPECT_EQ(clean.stats.started, clean.stats.confirmed);
}

// Predictions from a list per task: the first listed length its probes
// still allow, else the cap; the cell's end as listed, else five.
class ListPrediction final : public PredictionRule {
public:
    std::map<std::pair<int, int>, std::vector<int>> relax;
    std::map<std::pair<int, int>, bool> ends;
    int RelaxSteps(const PredictionQuery& q) const override {
        if (const auto it = relax.find({q.task.cell, q.task.n}); it != relax.end()) {
            for (int r : it->second) {
                if (r >= q.atLeast) return r;
            }
        }
        return kCap;
    }
    bool CellEnds(const PredictionQuery& q) const override {
        const auto it = ends.find({q.task.cell, q.task.n});
        return it != ends.end() && it->second;
    }
};

// Every kind of miss by hand, event by event: the run started on the
// refuted prediction is cancelled by the very event that refutes it, and
// its successor starts from the corrected state at once.
TEST(AheadChain, EachMissCancelsAtTheEventThatRefutesIt) {
    constexpr int kAgents = 10;
    MersenneTwister origin;
    SeedRandom(origin, 99);
    const auto at = [&](std::uint64_t draws) {
        MersenneTwister mt = origin;
        mt.discard(draws);
        return mt;
    };
    const auto same = [](const MersenneTwister& a, const MersenneTwister& b) {
        return a.position == b.position && a.state == b.state;
    };
    const auto draws = [](std::uint64_t placement, int learners, int relax) {
        return RealisationDraws(kProtocol, placement, kAgents, learners, relax);
    };
    ListPrediction rule;
    rule.relax[{0, 0}] = {kCap};        // passes at once: an early pass
    rule.relax[{0, 1}] = {26, 1026};    // fails at 0, passes at 1000: a late pass
    rule.relax[{0, 2}] = {26};
    rule.ends[{0, 2}] = false;          // but the third agrees
    rule.relax[{1, 0}] = {26};
    rule.relax[{1, 1}] = {26};
    rule.relax[{1, 2}] = {26};
    rule.ends[{1, 2}] = true;           // but the third disagrees
    const SweepAgreement agreement;
    AheadChain chain({{kAgents, kAgents, kAgents}, {0, 0}, {}, origin}, {3, false, kProtocol}, agreement, rule);
    const auto only = [](const ChainDecisions& d) {
        EXPECT_EQ(d.starts.size(), 1u);
        return d.starts.empty() ? StartOrder{} : d.starts.front();
    };

    const StartOrder a = only(chain.Begin());
    EXPECT_EQ(a.task, (RealisationId{0, 0}));
    EXPECT_TRUE(same(a.StartState(), origin));
    const StartOrder b = only(chain.Placed(a.id, 15, 8));
    EXPECT_EQ(b.task, (RealisationId{0, 1}));
    EXPECT_TRUE(same(b.StartState(), at(draws(15, 8, kCap))));

    // Early pass: A stops relaxing after 26 steps, not the cap.
    ChainDecisions d = chain.Probed(a.id, 0, true);
    EXPECT_EQ(d.cancels, std::vector<RunId>{b.id});
    const StartOrder b2 = only(d);
    const std::uint64_t endA = draws(15, 8, 26);
    EXPECT_EQ(b2.task, (RealisationId{0, 1}));
    EXPECT_TRUE(same(b2.StartState(), at(endA)));
    EXPECT_EQ(chain.Stats().earlyPasses, 1);
    d = chain.Finished(a.id, 100, 26, at(endA));
    ASSERT_EQ(d.confirmed.size(), 1u);
    EXPECT_EQ(d.confirmed[0].id, a.id);
    EXPECT_FALSE(d.confirmed[0].endsCell);

    const StartOrder c = only(chain.Placed(b2.id, 12, 9));
    EXPECT_TRUE(same(c.StartState(), at(endA + draws(12, 9, 26))));
    // Late pass: B2's probe at 0 fails; its next prediction is 1026.
    d = chain.Probed(b2.id, 0, false);
    EXPECT_EQ(d.cancels, std::vector<RunId>{c.id});
    const StartOrder c2 = only(d);
    const std::uint64_t endB = endA + draws(12, 9, 1026);
    EXPECT_EQ(c2.task, (RealisationId{0, 2}));
    EXPECT_TRUE(same(c2.StartState(), at(endB)));
    EXPECT_EQ(chain.Stats().latePasses, 1);
    EXPECT_TRUE(chain.Probed(b2.id, 1000, true).cancels.empty());

    // C2, the third, is predicted to need two more: D = (0, 3) starts.
    const StartOrder dd = only(chain.Placed(c2.id, 14, 10));
    const std::uint64_t endC = endB + draws(14, 10, 26);
    EXPECT_EQ(dd.task, (RealisationId{0, 3}));
    EXPECT_TRUE(same(dd.StartState(), at(endC)));
    EXPECT_TRUE(chain.Probed(c2.id, 0, true).cancels.empty());
    EXPECT_EQ(chain.Finished(b2.id, 110, 1026, at(endB)).confirmed.size(), 1u);
    // Its cnum agrees with the first two (|100 - 119| + |100 - 110| = 29):
    // the cell ends, D was the wrong task, cell 1 starts where C2 ended.
    d = chain.Finished(c2.id, 119, 26, at(endC));
    EXPECT_EQ(chain.Stats().endedEarly, 1);
    EXPECT_EQ(d.cancels, std::vector<RunId>{dd.id});
    ASSERT_EQ(d.confirmed.size(), 1u);
    EXPECT_TRUE(d.confirmed[0].endsCell);
    EXPECT_TRUE(same(d.confirmed[0].endState, at(endC)));
    const StartOrder e = only(d);
    EXPECT_EQ(e.task, (RealisationId{1, 0}));
    EXPECT_TRUE(e.certain);
    EXPECT_EQ(e.jump, 0u);
    EXPECT_TRUE(same(e.StartState(), at(endC)));

    // Cell 1: 100, 140, 100 disagree (0 + 40), though three were predicted.
    const StartOrder f = only(chain.Placed(e.id, 11, 10));
    chain.Probed(e.id, 0, true);
    const std::uint64_t endE = endC + draws(11, 10, 26);
    EXPECT_EQ(chain.Finished(e.id, 100, 26, at(endE)).confirmed.size(), 1u);
    const StartOrder g = only(chain.Placed(f.id, 11, 10));
    chain.Probed(f.id, 0, true);
    const std::uint64_t endF = endE + draws(11, 10, 26);
    EXPECT_EQ(chain.Finished(f.id, 140, 26, at(endF)).confirmed.size(), 1u);
    const StartOrder h = only(chain.Placed(g.id, 11, 10));
    const std::uint64_t endG = endF + draws(11, 10, 26);
    EXPECT_EQ(h.task, (RealisationId{2, 0}));
    EXPECT_TRUE(chain.Probed(g.id, 0, true).cancels.empty());
    d = chain.Finished(g.id, 100, 26, at(endG));
    EXPECT_EQ(chain.Stats().endedLate, 1);
    EXPECT_EQ(d.cancels, std::vector<RunId>{h.id});
    const StartOrder i = only(d);
    EXPECT_EQ(i.task, (RealisationId{1, 3}));
    EXPECT_TRUE(same(i.StartState(), at(endG)));
    EXPECT_EQ(chain.Stats().cancelled, 4);
    EXPECT_EQ(chain.HeadTask(), (RealisationId{1, 3}));
    EXPECT_EQ(std::vector<std::int32_t>(chain.HeadCellCnums().begin(), chain.HeadCellCnums().end()),
              (std::vector<std::int32_t>{100, 140, 100}));
    EXPECT_TRUE(same(chain.HeadState(), at(endG)));
}

// After a cell's third realisation, once where it ends is known, idle
// threads run both candidates from that state; the wrong one is cancelled
// once the third's cnum settles it.
TEST(AheadChain, RunsBothCandidatesAfterTheThird) {
    const World w = MakeWorld(7, 6);
    const auto serial = Serial(w, {}, {}, w.origin);
    const PerfectPrediction perfect(serial);
    const SimRecord r = Simulate(w, perfect, {32, true, false});
    ExpectSerial(serial, r, "alternates on 32 threads");
    int pairs = 0;
    for (const StartOrder& a : r.starts) {
        for (const StartOrder& b : r.starts) {
            if (a.task.n == 3 && b.task == RealisationId{a.task.cell + 1, 0}) {
                const MersenneTwister sa = a.StartState();
                const MersenneTwister sb = b.StartState();
                pairs += sa.state == sb.state && sa.position == sb.position;
            }
        }
    }
    EXPECT_GE(pairs, 1);
    // With every prediction right, only the other candidates are thrown away.
    EXPECT_EQ(r.stats.earlyPasses + r.stats.latePasses + r.stats.endedEarly + r.stats.endedLate, 0);
    EXPECT_GE(r.stats.cancelled + r.stats.discarded, 1);
    EXPECT_EQ(r.stats.cancelled + r.stats.discarded, r.stats.started - r.stats.confirmed);
}

TEST(AheadChain, RefusesBadStartsAndEventsOutOfOrder) {
    const SweepAgreement agreement;
    const CapPrediction cap;
    const MersenneTwister mt;
    struct Bad {
        const char* what;
        ChainStart start;
        int threads;
    };
    const Bad bad[] = {
        {"no cells", {{}, {}, {}, mt}, 1},
        {"first cell outside the plan", {{10, 10}, {2, 0}, {}, mt}, 1},
        {"cnum values missing for n = 1", {{10, 10}, {0, 1}, {}, mt}, 1},
        {"a cell without agents", {{10, 0}, {0, 0}, {}, mt}, 1},
        {"no threads", {{10, 10}, {0, 0}, {}, mt}, 0},
    };
    for (const Bad& b : bad) {
        EXPECT_THROW(AheadChain(b.start, {b.threads, true, kProtocol}, agreement, cap), std::invalid_argument)
            << b.what;
    }

    AheadChain chain({{10, 10}, {0, 0}, {}, mt}, {2, true, kProtocol}, agreement, cap);
    const ChainDecisions first = chain.Begin();
    ASSERT_EQ(first.starts.size(), 1u);
    const RunId head = first.starts[0].id;
    EXPECT_THROW(chain.Begin(), std::logic_error);
    EXPECT_THROW(chain.Placed(head + 7, 10, 10), std::invalid_argument);
    EXPECT_THROW(chain.Probed(head, 0, false), std::logic_error) << "a probe before placement";
    EXPECT_THROW(chain.Placed(head, 10, 11), std::invalid_argument) << "more learners than agents";
    chain.Placed(head, 12, 10);
    EXPECT_THROW(chain.Placed(head, 12, 10), std::logic_error);
    EXPECT_THROW(chain.Probed(head, 1000, false), std::logic_error) << "the probe at 0 skipped";
    chain.Probed(head, 0, false);
    EXPECT_THROW(chain.Finished(head, 5, 26, mt), std::logic_error) << "a length its probes ruled out";
    EXPECT_THROW(chain.Finished(head, 5, 1500, mt), std::logic_error) << "a length no probe gives";
}

TEST(AheadChain, PossibleLengthsAndDraws) {
    struct Case {
        int steps, expected;
    };
    for (const Case c : {Case{0, 26}, Case{26, 26}, Case{27, 1026}, Case{1026, 1026}, Case{19026, 19026},
                         Case{19027, kCap}, Case{kCap, kCap}, Case{50000, kCap}}) {
        EXPECT_EQ(PossibleRelaxAtLeast(kProtocol, c.steps), c.expected) << c.steps;
    }
    // A full lattice at the cap: 2 x 360000 x 20100 draws after placement and strategies.
    EXPECT_EQ(RealisationDraws(kProtocol, 4'700'000, 360000, 360000, kCap),
              4'700'000ull + 360000ull + 2ull * 360000ull * 20100ull);
}

}  // namespace
}  // namespace pgg
