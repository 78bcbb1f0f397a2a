// The independent streams of `pgg sweep`: every realisation draws from its
// own keyed generator, so the realisations run in parallel on the threads
// (and ranks) of the group, and a book hands them out and passes them on to
// the writer in plan order; realisations finished ahead of their turn wait
// in the checkpoint, their series rows parked in files of their own.
#pragma once

#include <vector>

#include "plan/checkpoint.hpp"
#include "protocol/realisation.hpp"
#include "work/process_group.hpp"

namespace pgg {

struct Session;
class SweepWriter;

// Runs the plan from the session's position, as many realisations at once
// as the group has worker slots, written in plan order. pending: what a
// resumed run found finished ahead of its turn, parked the digests of their
// series files. Returns false when stopped before the plan's end.
bool RunIndependentStreams(Session& session, SweepWriter& writer, ProcessGroup& group,
                           std::vector<RealisationOutcome> pending, std::vector<FileLength> parked = {});

}  // namespace pgg
