// The one refreshing progress line of a long sweep, on standard error: the
// current cell, realisations done, the relaxation step, steps per second and
// a rough time left. Redrawn at most every 0.2 s.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "plan/sweep_plan.hpp"

namespace pgg {

// "1h02m", "3m05s", "12s".
std::string FormatDuration(double seconds);

class ProgressLine {
public:
    // clock: monotonic seconds. On a terminal the line is redrawn in place
    // (carriage return, erase to end of line); elsewhere each refresh is a
    // carriage-return separated record.
    ProgressLine(std::ostream& err, const SweepPlan& plan, const PlanPosition& start, std::function<double()> clock,
                 bool terminal);
    void BeginRealisation(const PlanPosition& position);
    void OnStep(int step);
    void EndRealisation(const PlanPosition& position);
    // For the classic stream run ahead: realisations in flight, the share
    // of the work so far thrown away, and the steps of a confirmed
    // realisation (its steps are not heard one by one).
    void Ahead(int inFlight, double wastedShare);
    void AddSteps(long long steps) { steps_ += steps; }
    // Ends the line.
    void Close();

private:
    // Share of the plan's work done at position, counting a cell's cost as
    // its agents times its group size and three realisations.
    double DoneShare(const PlanPosition& position, double realisationShare) const;
    void Draw(bool force);

    std::ostream& err_;
    const SweepPlan& plan_;
    std::function<double()> clock_;
    bool terminal_;
    double totalWork_ = 0;
    double startShare_ = 0;
    double startTime_ = 0;
    double lastDraw_ = -1;
    long long steps_ = 0;
    PlanPosition position_;
    int step_ = 0;
    bool drawn_ = false;
    bool ahead_ = false;
    int inFlight_ = 0;
    double wasted_ = 0;
};

// The progress line of a run of independent realisations, several at once:
// realisations done of the total known so far (three per cell, five for a
// cell whose first three disagree), agent-steps per second, a rough time left.
class RealisationProgress {
public:
    RealisationProgress(std::ostream& err, std::function<double()> clock, bool terminal);
    // done and known count realisations; agentSteps counts the agent updates
    // this invocation has run so far.
    void Update(int done, int known, long long agentSteps);
    void Close();

private:
    std::ostream& err_;
    std::function<double()> clock_;
    bool terminal_;
    double startTime_ = 0;
    double lastDraw_ = -1;
    int startDone_ = -1;
    bool drawn_ = false;
};

}  // namespace pgg
