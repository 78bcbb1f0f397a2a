// Small helpers shared by the test suites: whole-file reads and writes,
// scratch directories and whole-directory snapshots, a matcher for the
// message of a thrown exception, and a narrowed CPU affinity.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pgg::testing {

namespace fs = std::filesystem;

// The whole content of a file; empty when it cannot be read.
inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file's content by text.
inline void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Every regular file of a directory, by name, with its content.
inline std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadFile(entry.path());
    return files;
}

// A CSV text without its "seconds" column (found by the header), the one
// column that differs between runs of the same plan.
inline std::string WithoutSeconds(const std::string& csv) {
    std::istringstream lines(csv);
    std::string line, kept;
    int column = -1;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = line.find(',', start);
            fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (column < 0) column = static_cast<int>(std::find(fields.begin(), fields.end(), "seconds") - fields.begin());
        if (column < static_cast<int>(fields.size())) fields.erase(fields.begin() + column);
        for (std::size_t i = 0; i < fields.size(); ++i) kept += (i > 0 ? "," : "") + fields[i];
        kept += "\n";
    }
    return kept;
}

// A fresh, empty directory named after the running test (and tag), removed
// afterwards; several in one test get distinct names.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag = "") {
        static std::atomic<int> counter{0};
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = test != nullptr ? std::string(test->test_suite_name()) + "_" + test->name() : "none";
        path_ = fs::temp_directory_path() / ("pgg_" + std::to_string(::getpid()) + "_" + name + tag + "_" +
                                             std::to_string(counter++));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // The names of the files in the directory, sorted.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

// Matches a callable that throws E whose what() is exactly message.
template <typename E>
auto ThrowsWithMessage(const std::string& message) {
    return ::testing::ThrowsMessage<E>(::testing::StrEq(message));
}

// For its lifetime, narrows the calling thread's CPU affinity to the first
// CPU it may run on (as `taskset -c N` would); `allowed` is the set before,
// restored on destruction.
class OneCpuAffinity {
public:
    OneCpuAffinity() {
        if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) throw std::runtime_error("sched_getaffinity failed");
        int first = 0;
        while (!CPU_ISSET(first, &allowed)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof(one), &one) != 0) throw std::runtime_error("sched_setaffinity failed");
    }
    ~OneCpuAffinity() { sched_setaffinity(0, sizeof(allowed), &allowed); }
    OneCpuAffinity(const OneCpuAffinity&) = delete;
    OneCpuAffinity& operator=(const OneCpuAffinity&) = delete;

    cpu_set_t allowed;
};

}  // namespace pgg::testing
