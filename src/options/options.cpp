#include "options/options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <set>
#include <thread>

namespace pgg {

namespace {

// Joins message pieces (plain appends keep g++ 12's -Wrestrict quiet).
std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text.append(part);
    return text;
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
    if (text.empty()) RefuseOption(option, text, "no value given", form);
    std::vector<int> values;
    std::set<int> seen;
    for (std::string_view item : SplitCommas(text)) {
        const auto value = ReadDigits(item);
        if (!value) RefuseOption(option, text, Cat({"\"", item, "\" is not a whole number"}), form);
        if (*value > 1000 || !allowed(static_cast<int>(*value)))
            RefuseOption(option, text, Cat({item, " is not allowed"}), form);
        const int v = static_cast<int>(*value);
        if (!seen.insert(v).second) RefuseOption(option, text, Cat({item, " is given twice"}), form);
        values.push_back(v);
    }
    return values;
}

// One value of an option that also has a list form.
template <typename Allowed>
int ParseIntValue(std::string_view option, std::string_view text, std::string_view form, Allowed allowed) {
    if (text.empty()) RefuseOption(option, text, "no value given", form);
    const auto value = ReadDigits(text);
    if (!value) RefuseOption(option, text, "not a whole number", form);
    if (*value > 1000 || !allowed(static_cast<int>(*value))) RefuseOption(option, text, "not allowed", form);
    return static_cast<int>(*value);
}

bool IsLn(int v) { return v >= 0 && v <= 24; }
bool IsNi(int v) { return v == 4 || v == 8 || v == 12 || v == 20 || v == 24; }
bool IsDensity(int v) { return v >= 1 && v <= 100; }

}  // namespace

void RefuseOption(std::string_view option, std::string_view text, std::string_view problem, std::string_view form) {
    throw UsageError(Cat({option, " \"", text, "\": ", problem, "; expected ", form}));
}

std::vector<int> ParseLnList(std::string_view text) { return ParseIntList("--ln", text, kLnForm, IsLn); }

std::vector<int> ParseNiList(std::string_view text) { return ParseIntList("--ni", text, kNiForm, IsNi); }

std::vector<int> ParseDensityList(std::string_view text) {
    if (text.find(':') == std::string_view::npos) return ParseIntList("--density", text, kDensityForm, IsDensity);
    const std::size_t first = text.find(':');
    const std::size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos || text.find(':', second + 1) != std::string_view::npos ||
        text.find(',') != std::string_view::npos)
        RefuseOption("--density", text, "a range needs exactly three parts A:B:STEP", kDensityForm);
    const auto a = ReadDigits(text.substr(0, first));
    const auto b = ReadDigits(text.substr(first + 1, second - first - 1));
    const auto step = ReadDigits(text.substr(second + 1));
    if (!a || !b || !step) RefuseOption("--density", text, "A, B and STEP must be whole numbers", kDensityForm);
    if (*a < 1 || *a > 100 || *b < 1 || *b > 100)
        RefuseOption("--density", text, "A and B must be from 1 to 100", kDensityForm);
    if (*a > *b) RefuseOption("--density", text, "A must not exceed B", kDensityForm);
    if (*step < 1) RefuseOption("--density", text, "STEP must be at least 1", kDensityForm);
    std::vector<int> values;
    for (std::uint64_t v = *a; v <= *b; v += *step) values.push_back(static_cast<int>(v));
    return values;
}

int ParseLn(std::string_view text) { return ParseIntValue("--ln", text, kLnValueForm, IsLn); }
int ParseNi(std::string_view text) { return ParseIntValue("--ni", text, kNiValueForm, IsNi); }
int ParseDensity(std::string_view text) { return ParseIntValue("--density", text, kDensityValueForm, IsDensity); }

std::uint32_t ParseSeed(std::string_view text) {
    const auto value = ReadDigits(text);
    if (!value) RefuseOption("--seed", text, "not a whole number", kSeedForm);
    if (*value > 4294967295u) RefuseOption("--seed", text, "too large", kSeedForm);
    return static_cast<std::uint32_t>(*value);
}

double ParsePositive(std::string_view option, std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec == std::errc::invalid_argument || ptr != end)
        RefuseOption(option, text, "not a number", kPositiveForm);
    if (ec == std::errc::result_out_of_range || !std::isfinite(value))
        RefuseOption(option, text, "not finite", kPositiveForm);
    if (!(value > 0)) RefuseOption(option, text, "not positive", kPositiveForm);
    return value;
}

unsigned ParseThreads(std::string_view text) {
    return static_cast<unsigned>(ParseIntInRange("--threads", text, 0, kMaxThreads, kThreadsForm));
}

int ParseIntInRange(std::string_view option, std::string_view text, int lo, int hi, std::string_view form) {
    const auto value = ReadDigits(text);
    if (!value) RefuseOption(option, text, "not a whole number", form);
    if (*value < static_cast<std::uint64_t>(std::max(lo, 0)) || *value > static_cast<std::uint64_t>(hi))
        RefuseOption(option, text, "out of range", form);
    return static_cast<int>(*value);
}

std::vector<int> ParseSteps(std::string_view text) {
    std::vector<int> steps;
    for (std::string_view item : SplitCommas(text)) {
        const auto value = ReadDigits(item);
        if (!value) RefuseOption("--steps", text, Cat({"\"", item, "\" is not a whole number"}), kStepsForm);
        if (*value > 2147483647u) RefuseOption("--steps", text, Cat({item, " is too large"}), kStepsForm);
        steps.push_back(static_cast<int>(*value));
    }
    return steps;
}

std::string JoinList(const std::vector<int>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ',';
        text += std::to_string(values[i]);
    }
    return text;
}

unsigned ResolveThreads(unsigned threads) {
    return threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace pgg
