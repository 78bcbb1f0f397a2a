// What a realisation's steps cost on this machine, for an engine that shares
// its process's spare threads: how many threads a step is worth. A step on
// T threads has one thread draw the next step's whole block (two draws per
// learner) while the others decide, so it gains on one thread's step only
// when that step costs more than drawing the block: a step is worth
// 1 + (one thread's step) / (the block) threads, rounded down. Both are
// timed as the realisation runs: the block from the least time per draw
// seen (the strategy draws of a Build, the same generator code), the step
// from the least time per visited learner of its recent one-thread steps
// (a descheduled step only looks slower). Timing changes the speed only,
// never a result.
#pragma once

#include <algorithm>
#include <cstdint>

namespace pgg::fast {

class StepCosts {
public:
    // One-thread steps kept for the estimate.
    static constexpr int kKept = 4;

    // `draws` draws took `seconds`.
    void AddDraws(double seconds, std::int64_t draws) {
        if (draws <= 0) return;
        const double each = seconds / static_cast<double>(draws);
        if (perDraw_ == 0.0 || each < perDraw_) perDraw_ = each;
    }
    // A one-thread step that visited `visited` learners took `seconds`.
    void AddSerialStep(double seconds, std::int64_t visited) {
        perVisit_[next_] = seconds / static_cast<double>(std::max<std::int64_t>(visited, 1));
        next_ = (next_ + 1) % kKept;
    }
    // Forgets the steps (a new realisation), keeping the draws.
    void ForgetSteps() { std::fill(perVisit_, perVisit_ + kKept, 0.0); }

    // The threads a step that visits `visited` learners and draws `draws`
    // numbers is worth, at most `most`; 1 until a draw and a step are timed.
    unsigned ThreadsWorth(std::int64_t visited, std::int64_t draws, unsigned most) const {
        double perVisit = 0.0;
        for (double v : perVisit_)
            if (v > 0.0 && (perVisit == 0.0 || v < perVisit)) perVisit = v;
        if (perVisit == 0.0 || perDraw_ == 0.0 || draws <= 0) return 1;
        const double ratio = perVisit * static_cast<double>(visited) / (perDraw_ * static_cast<double>(draws));
        return static_cast<unsigned>(std::clamp(1.0 + ratio, 1.0, static_cast<double>(most)));
    }

private:
    double perDraw_ = 0.0;          // seconds a draw, the least seen; 0 before any
    double perVisit_[kKept] = {};   // seconds a visited learner; 0 for none
    int next_ = 0;
};

}  // namespace pgg::fast
