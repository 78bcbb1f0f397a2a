// g++ 12 reports false -Wrestrict overlaps for short string concatenations
// inlined into these helpers (GCC bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include "work/realisation_book.hpp"

#include "plan/sweep_plan.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <stdexcept>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pgg {
namespace {

// cnums that the agreement rule accepts as three (|a-b| + |a-c| < 30) and
// that it does not.
constexpr std::int32_t kAgreeing[] = {1000, 1010, 1005};
constexpr std::int32_t kDisagreeing[] = {1000, 1100, 900};

SweepPlan Plan(std::vector<int> ni, std::vector<double> rg, std::vector<int> prates,
               std::optional<int> realisations = std::nullopt) {
    SweepPlan plan;
    plan.streams = StreamMode::Independent;
    plan.ln = {8};
    plan.ni = std::move(ni);
    plan.rg = std::move(rg);
    plan.prates = std::move(prates);
    plan.realisations = realisations;
    return plan;
}

std::string Name(const RealisationTask& t) { return std::to_string(t.cell) + "." + std::to_string(t.n); }

// A book whose hooks log every call as one line: "park c.n", "write c.n
// <series>" (parked: the series text it was handed, empty) and "saved" with
// the pending list.
class LoggedBook {
public:
    explicit LoggedBook(const SweepPlan& plan, const PlanPosition& written = {},
                        std::vector<RealisationOutcome> pending = {}, std::optional<int> before = std::nullopt)
        : waiting_(NamesOf(pending)),
          book_(plan.Points(), plan.realisations,
                {written.Done(plan) ? plan.Cells() : written.Cell(plan), written.cnums, std::move(pending), before},
                Hooks()) {}

    RealisationBook& operator*() { return book_; }
    RealisationBook* operator->() { return &book_; }

    // Every task ready now, in hand-out order, as "c.n c.n ...".
    std::string DrainReady() {
        std::string names;
        while (const auto task = book_.Next()) names += (names.empty() ? "" : " ") + Name(*task);
        return names;
    }

    // Completes a realisation with the given cnum and wall time; its series
    // text names it, so the log shows where it went.
    void Complete(int cell, int n, std::int32_t cnum, double seconds = 0) {
        RealisationOutcome o;
        o.task = {cell, n};
        o.result = {cnum, 1026, true};
        o.seconds = seconds;
        o.transcript = "t" + Name(o.task);
        o.series = "s" + Name(o.task);
        book_.Complete(std::move(o));
    }

    std::vector<std::string> TakeLog() { return std::exchange(log_, {}); }

private:
    static std::vector<std::string> NamesOf(std::vector<RealisationOutcome> list) {
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            return std::make_pair(a.task.cell, a.task.n) < std::make_pair(b.task.cell, b.task.n);
        });
        std::vector<std::string> names;
        for (const RealisationOutcome& o : list) names.push_back(Name(o.task));
        return names;
    }

    RealisationBook::Hooks Hooks() {
        RealisationBook::Hooks hooks;
        hooks.park = [this](const RealisationOutcome& o) { log_.push_back("park " + Name(o.task) + " " + o.series); };
        hooks.write = [this](const RealisationOutcome& o, bool parked) {
            log_.push_back("write " + Name(o.task) + (parked ? " parked" : " " + o.series) + " " + o.transcript +
                           " cnum=" + std::to_string(o.result.cnum));
        };
        // Every list handed over is the one before with the change applied.
        hooks.saved = [this](const std::vector<RealisationOutcome>& pending, const WaitingChange& change) {
            std::string line = "saved";
            std::vector<std::string> now;
            for (const RealisationOutcome& p : pending) {
                line += " " + Name(p.task);
                now.push_back(Name(p.task));
            }
            log_.push_back(line);
            ASSERT_LE(change.written, waiting_.size());
            waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(change.written));
            if (change.kept) {
                ASSERT_LT(*change.kept, now.size());
                waiting_.insert(waiting_.begin() + static_cast<std::ptrdiff_t>(*change.kept), now[*change.kept]);
            }
            EXPECT_EQ(waiting_, now);
            waiting_ = now;
        };
        return hooks;
    }

    std::vector<std::string> log_;
    std::vector<std::string> waiting_;  // the names in the list handed over last
    RealisationBook book_;
};

// Cells in plan order: 0 is density 10, 1 is 30, 2 is 20.
const SweepPlan kThreeCells = Plan({4}, {0.7}, {10, 30, 20});

// Realisations 0-2 go out at once, the densest cell first; 3 and 4 only
// once all of 0-2 are done and disagree; and everything is written in plan
// order, whatever order the outcomes come in.
TEST(RealisationBook, AgreementRuleHandsOutLateRealisationsOnlyAfterDisagreement) {
    LoggedBook book(kThreeCells);
    EXPECT_EQ(book->Known(), 9);
    EXPECT_EQ(book.DrainReady(), "1.0 1.1 1.2 2.0 2.1 2.2 0.0 0.1 0.2");
    EXPECT_EQ(book.DrainReady(), "");

    // Cell 1 disagrees: nothing more until its third is done too.
    book.Complete(1, 1, kDisagreeing[1]);
    book.Complete(1, 0, kDisagreeing[0]);
    EXPECT_EQ(book.DrainReady(), "");
    EXPECT_EQ(book->Known(), 9);
    book.Complete(1, 2, kDisagreeing[2]);
    EXPECT_EQ(book->Known(), 11);
    EXPECT_EQ(book.DrainReady(), "1.3 1.4");
    EXPECT_EQ(book.DrainReady(), "");
    // Cells 2 and 0 agree: nothing more for them, ever.
    for (int n : {2, 0, 1}) book.Complete(2, n, kAgreeing[n]);
    book.Complete(0, 2, kAgreeing[2]);
    book.Complete(0, 0, kAgreeing[0]);
    EXPECT_EQ(book.DrainReady(), "");
    EXPECT_FALSE(book->Finished());
    book.Complete(0, 1, kAgreeing[1]);
    book.Complete(1, 4, 950);
    EXPECT_EQ(book.DrainReady(), "");
    EXPECT_FALSE(book->Finished());
    book.Complete(1, 3, 1050);
    EXPECT_TRUE(book->Finished());
    EXPECT_EQ(book->Known(), 11);
    EXPECT_EQ(book->Completed(), 11);

    const std::vector<std::string> expected = {
        "park 1.1 s1.1",      "saved 1.1",
        "park 1.0 s1.0",      "saved 1.0 1.1",
        "park 1.2 s1.2",      "saved 1.0 1.1 1.2",
        "park 2.2 s2.2",      "saved 1.0 1.1 1.2 2.2",
        "park 2.0 s2.0",      "saved 1.0 1.1 1.2 2.0 2.2",
        "park 2.1 s2.1",      "saved 1.0 1.1 1.2 2.0 2.1 2.2",
        "park 0.2 s0.2",      "saved 0.2 1.0 1.1 1.2 2.0 2.1 2.2",
        // The frontier's own outcome is written at once, with its series in hand.
        "write 0.0 s0.0 t0.0 cnum=1000", "saved 0.2 1.0 1.1 1.2 2.0 2.1 2.2",
        // Then everything parked behind it, up to the first gap (1.3).
        "write 0.1 s0.1 t0.1 cnum=1010",
        "write 0.2 parked t0.2 cnum=1005",
        "write 1.0 parked t1.0 cnum=1000",
        "write 1.1 parked t1.1 cnum=1100",
        "write 1.2 parked t1.2 cnum=900",
        "saved 2.0 2.1 2.2",
        "park 1.4 s1.4",      "saved 1.4 2.0 2.1 2.2",
        "write 1.3 s1.3 t1.3 cnum=1050",
        "write 1.4 parked t1.4 cnum=950",
        "write 2.0 parked t2.0 cnum=1000",
        "write 2.1 parked t2.1 cnum=1010",
        "write 2.2 parked t2.2 cnum=1005",
        "saved",
    };
    EXPECT_EQ(book.TakeLog(), expected);
}

// A fixed count: all n of every cell are ready at once, and disagreement adds nothing.
TEST(RealisationBook, FixedCountHandsOutExactlyThatMany) {
    struct Case {
        int count;
        const char* ready;
    };
    const Case cases[] = {
        {1, "1.0 2.0 0.0"},
        {2, "1.0 1.1 2.0 2.1 0.0 0.1"},
        {4, "1.0 1.1 1.2 1.3 2.0 2.1 2.2 2.3 0.0 0.1 0.2 0.3"},
        {7, "1.0 1.1 1.2 1.3 1.4 1.5 1.6 2.0 2.1 2.2 2.3 2.4 2.5 2.6 0.0 0.1 0.2 0.3 0.4 0.5 0.6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        SweepPlan plan = kThreeCells;
        plan.realisations = c.count;
        LoggedBook book(plan);
        EXPECT_EQ(book->Known(), 3 * c.count);
        EXPECT_EQ(book.DrainReady(), c.ready);
        // Completed in reverse plan order, every cnum far from the others.
        for (int cell = 2; cell >= 0; --cell)
            for (int n = c.count - 1; n >= 0; --n) {
                EXPECT_FALSE(book->Finished());
                book.Complete(cell, n, 1000 + 200 * n);
                EXPECT_EQ(book.DrainReady(), "");
            }
        EXPECT_TRUE(book->Finished());
        EXPECT_EQ(book->Known(), 3 * c.count);
        std::vector<std::string> writes;
        for (const std::string& line : book.TakeLog())
            if (line.rfind("write", 0) == 0) writes.push_back(line.substr(6, 3));
        std::vector<std::string> planOrder;
        for (int cell = 0; cell < 3; ++cell)
            for (int n = 0; n < c.count; ++n) planOrder.push_back(Name({cell, n}));
        EXPECT_EQ(writes, planOrder);
    }
}

// Before any timing the predicted cost is agents times group size; once
// realisations of an (NI, LN) have been timed, their seconds per agent
// decide, so a slow small group can overtake a fast large one. Equal
// predictions go in plan order.
TEST(RealisationBook, LongestPredictedFirst) {
    // Cells: NI 4 then 20, r/G 0.6 then 0.7, density 10 then 20:
    // 0 = (4, 0.6, 10), 1 = (4, 0.6, 20), ..., 7 = (20, 0.7, 20).
    const SweepPlan plan = Plan({4, 20}, {0.6, 0.7}, {10, 20});
    LoggedBook book(plan);
    EXPECT_EQ(book.DrainReady(),
              "5.0 5.1 5.2 7.0 7.1 7.2 4.0 4.1 4.2 6.0 6.1 6.2 1.0 1.1 1.2 3.0 3.1 3.2 0.0 0.1 0.2 2.0 2.1 2.2");
    // NI 4 takes a millisecond per agent, NI 20 a microsecond; all disagree.
    for (int cell = 0; cell < 8; ++cell) {
        const double perAgent = plan.PointAt(cell).NI == 4 ? 1e-3 : 1e-6;
        for (int n = 0; n < 3; ++n)
            book.Complete(cell, n, kDisagreeing[n], perAgent * plan.PointAt(cell).Agents());
    }
    EXPECT_EQ(book.DrainReady(), "1.3 1.4 3.3 3.4 0.3 0.4 2.3 2.4 5.3 5.4 7.3 7.4 4.3 4.4 6.3 6.4");
}

// A resumed book hands out neither what is written nor what finished ahead
// of its turn, and writes the finished ones when their turn comes.
TEST(RealisationBook, ResumedBookSkipsWhatIsDone) {
    // Cell 0 written; cell 1's first three written and disagreeing; 1.4 and
    // 2.1 finished but not yet written.
    PlanPosition written;
    written.prateIndex = 1;
    for (std::int32_t cnum : kDisagreeing) {
        written.agreement.Add(cnum);
        written.cnums.push_back(cnum);
    }
    std::vector<RealisationOutcome> pending = {{{1, 4}, {950, 1026, true}, 0.5, "t1.4"},
                                               {{2, 1}, {1010, 2026, false}, 0.25, "t2.1"}};
    LoggedBook book(kThreeCells, written, pending);
    EXPECT_EQ(book.DrainReady(), "1.3 2.0 2.2");
    book.Complete(2, 2, kAgreeing[2]);
    book.Complete(1, 3, 1050);
    EXPECT_FALSE(book->Finished());
    book.Complete(2, 0, kAgreeing[0]);
    EXPECT_TRUE(book->Finished());
    const std::vector<std::string> expected = {
        "park 2.2 s2.2",
        "saved 1.4 2.1 2.2",
        "write 1.3 s1.3 t1.3 cnum=1050",
        "write 1.4 parked t1.4 cnum=950",
        "saved 2.1 2.2",
        "write 2.0 s2.0 t2.0 cnum=1000",
        "write 2.1 parked t2.1 cnum=1010",
        "write 2.2 parked t2.2 cnum=1005",
        "saved",
    };
    EXPECT_EQ(book.TakeLog(), expected);
    EXPECT_THROW(book.Complete(0, 0, 1), std::logic_error);
}

// The counts of a resumed book take the written cells as they were: cell 0
// had five realisations here, not the three a fresh cell is counted with.
TEST(RealisationBook, ResumedBookCountsTheWrittenCellsAsWritten) {
    PlanPosition written;
    written.prateIndex = 1;
    for (std::int32_t cnum : kDisagreeing) {
        written.agreement.Add(cnum);
        written.cnums.push_back(cnum);
    }
    std::vector<RealisationOutcome> pending = {{{2, 1}, {1010, 2026, false}, 0.25, "t2.1"}};
    LoggedBook book(kThreeCells, written, pending, 5);
    EXPECT_EQ(book->Known(), 5 + 5 + 3);
    EXPECT_EQ(book->Completed(), 5 + 3 + 1);
}

}  // namespace
}  // namespace pgg
