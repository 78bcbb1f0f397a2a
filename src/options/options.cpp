#include "options/options.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <set>

namespace pgg {

std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text.append(part);
    return text;
}

namespace {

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
        if (*value > 1000000 || !allowed(static_cast<int>(*value)))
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
    if (*value > 1000000 || !allowed(static_cast<int>(*value))) RefuseOption(option, text, "not allowed", form);
    return static_cast<int>(*value);
}

// The parts A, B and STEP of a range A:B:STEP (text holds a colon); anything
// but exactly three colon-separated parts without commas is refused.
std::array<std::string_view, 3> RangeParts(std::string_view option, std::string_view text, std::string_view form) {
    const std::size_t first = text.find(':');
    const std::size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos || text.find(':', second + 1) != std::string_view::npos ||
        text.find(',') != std::string_view::npos)
        RefuseOption(option, text, "a range needs exactly three parts A:B:STEP", form);
    return {text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)};
}

bool IsLn(int v) { return v >= 0 && v <= 24; }
bool IsNi(int v) { return v == 4 || v == 8 || v == 12 || v == 20 || v == 24; }
bool IsDensity(int v) { return v >= 1 && v <= 100; }
bool IsSize(int v) { return v >= kMinSize && v <= kMaxSize; }

// A comma list of integers in lo..hi, or a range A:B:STEP of them expanded
// in ascending order.
std::vector<int> ParseBoundedList(std::string_view option, std::string_view text, std::string_view form, int lo,
                                  int hi) {
    const auto inRange = [lo, hi](int v) { return v >= lo && v <= hi; };
    if (text.find(':') == std::string_view::npos) return ParseIntList(option, text, form, inRange);
    const auto parts = RangeParts(option, text, form);
    const auto a = ReadDigits(parts[0]);
    const auto b = ReadDigits(parts[1]);
    const auto step = ReadDigits(parts[2]);
    if (!a || !b || !step) RefuseOption(option, text, "A, B and STEP must be whole numbers", form);
    const auto low = static_cast<std::uint64_t>(lo), high = static_cast<std::uint64_t>(hi);
    if (*a < low || *a > high || *b < low || *b > high)
        RefuseOption(option, text, Cat({"A and B must be from ", std::to_string(lo), " to ", std::to_string(hi)}), form);
    if (*a > *b) RefuseOption(option, text, "A must not exceed B", form);
    if (*step < 1) RefuseOption(option, text, "STEP must be at least 1", form);
    std::vector<int> values;
    for (std::uint64_t v = *a; v <= *b; v += *step) values.push_back(static_cast<int>(v));
    return values;
}

}  // namespace

void RefuseOption(std::string_view option, std::string_view text, std::string_view problem, std::string_view form) {
    throw UsageError(Cat({option, " \"", text, "\": ", problem, "; expected ", form}));
}

std::vector<int> ParseLnList(std::string_view text) { return ParseIntList("--ln", text, kLnForm, IsLn); }

std::vector<int> ParseNiList(std::string_view text) { return ParseIntList("--ni", text, kNiForm, IsNi); }

std::vector<int> ParseDensityList(std::string_view text) {
    return ParseBoundedList("--density", text, kDensityForm, 1, 100);
}

std::vector<int> ParseSizeList(std::string_view text) {
    return ParseBoundedList("--size", text, kSizeForm, kMinSize, kMaxSize);
}

int ParseLn(std::string_view text) { return ParseIntValue("--ln", text, kLnValueForm, IsLn); }
int ParseNi(std::string_view text) { return ParseIntValue("--ni", text, kNiValueForm, IsNi); }
int ParseDensity(std::string_view text) { return ParseIntValue("--density", text, kDensityValueForm, IsDensity); }
int ParseSize(std::string_view text) { return ParseIntValue("--size", text, kSizeValueForm, IsSize); }

std::uint32_t ParseSeed(std::string_view text) {
    const auto value = ReadDigits(text);
    if (!value) RefuseOption("--seed", text, "not a whole number", kSeedForm);
    if (*value > 4294967295u) RefuseOption("--seed", text, "too large", kSeedForm);
    return static_cast<std::uint32_t>(*value);
}

namespace {

// What is wrong with text as a positive finite number, or nothing (value set).
std::optional<std::string_view> PositiveProblem(std::string_view text, double& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec == std::errc::invalid_argument || ptr != end) return "not a number";
    if (ec == std::errc::result_out_of_range || !std::isfinite(value)) return "not finite";
    if (!(value > 0)) return "not positive";
    return std::nullopt;
}

}  // namespace

double ParsePositive(std::string_view option, std::string_view text) {
    double value = 0;
    if (const auto problem = PositiveProblem(text, value)) RefuseOption(option, text, *problem, kPositiveForm);
    return value;
}

namespace {

// A decimal A, B or STEP of a range: digits with at most one point, as an
// integer count of 10^-decimals.
struct Decimal {
    std::uint64_t units = 0;
    int decimals = 0;
};

std::optional<Decimal> ReadDecimal(std::string_view item) {
    const std::size_t point = item.find('.');
    const std::string_view whole = item.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : item.substr(point + 1);
    if ((whole.empty() && fraction.empty()) || fraction.size() > 9 || whole.size() > 6) return std::nullopt;
    const auto digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(whole) || !digits(fraction)) return std::nullopt;
    Decimal d;
    for (char c : whole) d.units = d.units * 10 + static_cast<std::uint64_t>(c - '0');
    for (char c : fraction) d.units = d.units * 10 + static_cast<std::uint64_t>(c - '0');
    d.decimals = static_cast<int>(fraction.size());
    return d;
}

std::uint64_t Scale(const Decimal& d, int decimals) {
    std::uint64_t units = d.units;
    for (int i = d.decimals; i < decimals; ++i) units *= 10;
    return units;
}

// The double nearest to units * 10^-decimals, read from its decimal text.
double FromUnits(std::uint64_t units, int decimals) {
    const std::string digits = std::to_string(units);
    const std::size_t places = static_cast<std::size_t>(decimals);
    const std::size_t zeros = digits.size() <= places ? places + 1 - digits.size() : 0;
    std::string text(zeros, '0');
    text.append(digits);
    if (places > 0) {
        const std::string fraction = text.substr(text.size() - places);
        text.resize(text.size() - places);
        text.push_back('.');
        text.append(fraction);
    }
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

std::vector<double> ParsePositiveList(std::string_view option, std::string_view text) {
    if (text.empty()) RefuseOption(option, text, "no value given", kPositiveListForm);
    std::vector<double> values;
    if (text.find(':') == std::string_view::npos) {
        for (std::string_view item : SplitCommas(text)) {
            double value = 0;
            if (const auto problem = PositiveProblem(item, value))
                RefuseOption(option, text, Cat({"\"", item, "\" is ", *problem}), kPositiveListForm);
            if (std::find(values.begin(), values.end(), value) != values.end())
                RefuseOption(option, text, Cat({item, " is given twice"}), kPositiveListForm);
            values.push_back(value);
        }
        return values;
    }
    const auto parts = RangeParts(option, text, kPositiveListForm);
    const auto a = ReadDecimal(parts[0]);
    const auto b = ReadDecimal(parts[1]);
    const auto step = ReadDecimal(parts[2]);
    if (!a || !b || !step)
        RefuseOption(option, text, "A, B and STEP must be plain decimals such as 0.05", kPositiveListForm);
    const int decimals = std::max({a->decimals, b->decimals, step->decimals});
    const std::uint64_t from = Scale(*a, decimals), to = Scale(*b, decimals), by = Scale(*step, decimals);
    if (from == 0) RefuseOption(option, text, "A must be positive", kPositiveListForm);
    if (from > to) RefuseOption(option, text, "A must not exceed B", kPositiveListForm);
    if (by == 0) RefuseOption(option, text, "STEP must be positive", kPositiveListForm);
    if ((to - from) / by >= 1000) RefuseOption(option, text, "the range holds more than 1000 values", kPositiveListForm);
    for (std::uint64_t v = from; v <= to; v += by) values.push_back(FromUnits(v, decimals));
    return values;
}

unsigned ParseThreads(std::string_view text) {
    return static_cast<unsigned>(ParseIntInRange("--threads", text, 0, kMaxThreads, kThreadsForm));
}

bool RunAheadAllowed(const char* value) {
    if (value == nullptr) return true;
    const std::string_view text = value;
    if (text == "on") return true;
    if (text == "off") return false;
    throw UsageError(Cat({"PGG_SPECULATION \"", text, "\": expected on or off"}));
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

std::string JoinList(const std::vector<double>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ',';
        text += FormatShortest(values[i]);
    }
    return text;
}

std::string FormatShortest(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace pgg
