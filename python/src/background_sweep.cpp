#include "background_sweep.hpp"

#include <exception>
#include <utility>

#include "options/exit_status.hpp"
#include "protocol/console_texts.hpp"
#include "rundir/run_directory.hpp"

namespace pgg::python {

BackgroundSweep::Forward::int_type BackgroundSweep::Forward::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) pending_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
}

std::streamsize BackgroundSweep::Forward::xsputn(const char* s, std::streamsize n) {
    pending_.append(s, static_cast<std::size_t>(n));
    return n;
}

int BackgroundSweep::Forward::sync() {
    if (!lines_) {
        if (!pending_.empty()) owner_.Push(TranscriptText{std::exchange(pending_, {})});
        return 0;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
        owner_.Push(MessageLine{pending_.substr(start, end - start)});
    pending_.erase(0, start);
    return 0;
}

namespace {

// The kind of error that ended a run, as ErrorKind names it.
std::string KindOf(const std::exception& e) {
    if (const auto* directory = dynamic_cast<const DirectoryError*>(&e)) {
        switch (directory->Problem()) {
            case DirectoryProblem::Unusable: return "unusable";
            case DirectoryProblem::Busy: return "busy";
            case DirectoryProblem::Unfinished: return "unfinished";
            case DirectoryProblem::NothingToResume: return "nothing to resume";
            case DirectoryProblem::FinishedRun: return "finished run";
        }
    }
    if (dynamic_cast<const UsageError*>(&e) != nullptr) return "value";
    if (dynamic_cast<const OutputError*>(&e) != nullptr) return "output";
    return "";
}

}  // namespace

BackgroundSweep::BackgroundSweep(SweepRequest request, Durability durability, std::string version)
    : thread_([this, r = std::move(request), durability, v = std::move(version)]() mutable {
          Body(std::move(r), durability, std::move(v));
      }) {}

BackgroundSweep::~BackgroundSweep() {
    Stop();
    if (thread_.joinable()) thread_.join();
}

void BackgroundSweep::Push(SweepEvent event) {
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(event));
    }
    said_.notify_one();
}

void BackgroundSweep::Body(SweepRequest request, Durability durability, std::string version) {
    int status = kExitFailed;
    try {
        SweepHooks hooks;
        hooks.durability = durability;
        hooks.stop = stop_.get_token();
        hooks.onRealisation = [this](const RealisationRecord& row) { Push(row); };
        hooks.onCell = [this](const CellRecord& row) { Push(row); };
        hooks.onProgress = [this](const SweepProgress& progress) { Push(progress); };
        hooks.onError = [this](const std::exception& e) {
            const std::lock_guard lock(mutex_);
            errorKind_ = KindOf(e);
        };
        request.progress = false;
        const SweepConsole console{transcript_, messages_, false};
        SingleProcess alone;
        status = RunSweep(request, version, TextsForCodeset("UTF-8"), console, hooks, alone);
    } catch (const std::exception& e) {
        messages_ << "error: " << e.what() << std::endl;
    }
    transcript_.flush();
    messages_.flush();
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
        status_ = status;
    }
    said_.notify_one();
}

std::vector<SweepEvent> BackgroundSweep::Take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    said_.wait_for(lock, wait, [this] { return ended_ || !queue_.empty(); });
    std::vector<SweepEvent> events(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return events;
}

bool BackgroundSweep::Done() {
    const std::lock_guard lock(mutex_);
    return ended_ && queue_.empty();
}

std::string BackgroundSweep::ErrorKind() {
    const std::lock_guard lock(mutex_);
    return errorKind_;
}

int BackgroundSweep::Join() {
    if (thread_.joinable()) thread_.join();
    const std::lock_guard lock(mutex_);
    return status_;
}

}  // namespace pgg::python
