/*
 * Redraws one console line in place with progress, speed and an estimate of the time left, for a
 * sweep plan or for a plain count of realisations. ProgressLine's event methods store the newest
 * position or counts and then go through Draw, which limits the redraw rate and extrapolates from
 * the weighted share DoneShare computes. RealisationProgress does the same from counts alone in
 * Update. Both start timing at construction, and Close ends a drawn line.
 */
#include "report/progress_line.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>

namespace pgg {

namespace {

constexpr double kRedrawEvery = 0.2;
constexpr double kTypicalRealisations = 3;

// A relative weight, used only in ratios: prate 50 with NI 4 weighs 250. The +1 keeps a sweep with
// NI 0 from weighing nothing.
double CellWork(const SweepPlan& plan, int sweep, int prateIndex) {
    return static_cast<double>(plan.PRateAt(prateIndex)) * (plan.SweepNi(sweep) + 1);
}

}  // namespace

std::string FormatDuration(double seconds) {
    // Rounding comes before the split into units, so 59.6 gives "1m00s" and not "60s"; 3725 gives
    // "1h02m", and negative input "0s".
    const long long s = std::llround(std::max(0.0, seconds));
    std::ostringstream text;
    text.fill('0');
    if (s >= 3600) {
        text << s / 3600 << "h";
        // The width holds for the next output only, while the fill character stays set.
        text.width(2);
        text << s / 60 % 60 << "m";
    } else if (s >= 60) {
        text << s / 60 << "m";
        text.width(2);
        text << s % 60 << "s";
    } else {
        text << s << "s";
    }
    return text.str();
}

ProgressLine::ProgressLine(std::ostream& err, const SweepPlan& plan, const PlanPosition& start,
                           std::function<double()> clock, bool terminal)
    : err_(err), plan_(plan), clock_(std::move(clock)), terminal_(terminal), position_(start) {
    for (int s = 0; s < plan.Sweeps(); ++s)
        for (int d = 0; d < plan.PRateCount(); ++d) totalWork_ += CellWork(plan, s, d);
    // Needs the finished total, since DoneShare returns 1 while it is 0. A resumed plan starts
    // above 0, and Draw subtracts that share.
    startShare_ = DoneShare(start, 0);
    startTime_ = clock_();
}

double ProgressLine::DoneShare(const PlanPosition& position, double realisationShare) const {
    if (position.Done(plan_) || totalWork_ <= 0) return 1;
    double done = 0;
    for (int s = 0; s <= position.sweep; ++s)
        for (int d = 0; d < (s < position.sweep ? plan_.PRateCount() : position.prateIndex); ++d)
            done += CellWork(plan_, s, d);
    // Two finished realisations count as 2/3 of the cell. From the third on it counts as full, so
    // the share stands still if the density goes on to five.
    const double inCell = std::min(1.0, (position.agreement.n + realisationShare) / kTypicalRealisations);
    done += inCell * CellWork(plan_, position.sweep, position.prateIndex);
    return done / totalWork_;
}

void ProgressLine::BeginRealisation(const PlanPosition& position) {
    position_ = position;
    step_ = 0;
    Draw(false);
}

void ProgressLine::OnStep(int step) {
    step_ = step;
    // Runs on across realisations to give the speed, while step_ starts again at 0 for each.
    ++steps_;
    Draw(false);
}

void ProgressLine::EndRealisation(const PlanPosition& position) {
    position_ = position;
    step_ = 0;
    Draw(false);
}

void ProgressLine::Ahead(int inFlight, double wastedShare) {
    // Stays set from here on: Draw then shows the work in flight instead of the step.
    ahead_ = true;
    inFlight_ = inFlight;
    wasted_ = wastedShare;
    Draw(false);
}

void ProgressLine::Close() {
    if (ahead_) Draw(true);  // the last share of wasted work
    if (drawn_) err_ << std::endl;
    drawn_ = false;
}

void ProgressLine::Draw(bool force) {
    const double t = clock_();
    // A negative lastDraw_ marks that nothing has been drawn yet.
    if (!force && lastDraw_ >= 0 && t - lastDraw_ < kRedrawEvery) return;
    lastDraw_ = t;
    const double elapsed = t - startTime_;
    std::ostringstream line;
    if (position_.Done(plan_)) {
        line << "done";
    } else {
        const int cells = plan_.Sweeps() * plan_.PRateCount();
        // Counted from 1 across sweeps: with 20 prates, sweep 1 and prateIndex 4 give cell 25.
        const int cell = position_.sweep * plan_.PRateCount() + position_.prateIndex + 1;
        line << "NI=" << plan_.SweepNi(position_.sweep) << " LN=" << plan_.SweepLn(position_.sweep)
             << " PRate=" << plan_.PRateAt(position_.prateIndex) << " | cell " << cell << "/" << cells << " | "
             << position_.agreement.n << " realisations done";
        if (!ahead_) line << " | step " << step_;
    }
    if (ahead_) line << " | " << inFlight_ << " in flight, " << std::llround(100 * wasted_) << "% wasted";
    if (elapsed > 0) line << " | " << std::llround(static_cast<double>(steps_) / elapsed) << " steps/s";
    const double share = DoneShare(position_, 0);
    // Only progress since the start sets the pace: going from share 0.2 to 0.6 in 100 s leaves 100
    // * 0.4 / 0.4 = 100 s. No growth yet would divide by zero.
    if (share > startShare_ && elapsed > 0)
        line << " | about " << FormatDuration(elapsed * (1 - share) / (share - startShare_)) << " left";
    err_ << '\r' << line.str() << (terminal_ ? "\x1b[K" : "") << std::flush;
    drawn_ = true;
}

RealisationProgress::RealisationProgress(std::ostream& err, std::function<double()> clock, bool terminal)
    : err_(err), clock_(std::move(clock)), terminal_(terminal), startTime_(clock_()) {}

void RealisationProgress::Update(int done, int known, long long agentSteps) {
    // The first call is taken to report one realisation finished here, so a first done of 41 sets
    // the baseline to 40.
    if (startDone_ < 0) startDone_ = done - 1;
    const double t = clock_();
    // The last update, with done equal to known, is drawn however recent the previous one was.
    if (done < known && lastDraw_ >= 0 && t - lastDraw_ < kRedrawEvery) return;
    lastDraw_ = t;
    const double elapsed = t - startTime_;
    std::ostringstream line;
    line << "realisations " << done << "/" << known;
    if (elapsed > 0) {
        line.precision(3);
        line << " | " << static_cast<double>(agentSteps) / elapsed << " agent-steps/s";
        const int doneHere = done - startDone_;
        if (doneHere > 0 && done < known)
            line << " | about " << FormatDuration(elapsed * (known - done) / doneHere) << " left";
    }
    err_ << '\r' << line.str() << (terminal_ ? "\x1b[K" : "") << std::flush;
    drawn_ = true;
}

void RealisationProgress::Close() {
    if (drawn_) err_ << std::endl;
    drawn_ = false;
}

}  // namespace pgg
