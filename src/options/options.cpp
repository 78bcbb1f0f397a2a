/*
 * Turns option texts into checked numbers, lists and rules, and refuses bad ones with a UsageError
 * that quotes the input. A text is first read into items that keep their wording beside an
 * optional value, so a malformed number is not an error until a Check function judges it and can
 * quote it. The Parse functions that take a bare string wrap it as a command-line Given and join
 * the same path. Rules that tie several options together are separate checks on values already
 * parsed. A Voice decides whether messages spell an option as on the command line or as a Python
 * keyword.
 */
#include "options/options.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <set>

namespace pgg {

// Callers may pass temporaries such as std::to_string(n): they live until the full expression
// ends, and by then their characters have been copied.
std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text.append(part);
    return text;
}

namespace {

// A Python keyword of an option's key: max-steps is max_steps.
std::string Keyword(std::string_view key) {
    std::string name(key);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

}  // namespace

// The key max-steps gives --max-steps on the command line and max_steps from Python.
std::string OptionName(Voice voice, std::string_view key) {
    return voice == Voice::CommandLine ? Cat({"--", key}) : Keyword(key);
}

// The key relax with the value steps:500 gives --relax steps:500 or relax="steps:500".
std::string OptionWithText(Voice voice, std::string_view key, std::string_view value) {
    return voice == Voice::CommandLine ? Cat({"--", key, " ", value}) : Cat({Keyword(key), "=\"", value, "\""});
}

std::string Given::Subject() const {
    // shown, when it is not empty, stands in for text in messages. The Python form below adds no
    // quotes around it, while the command-line form does.
    const std::string_view value = shown.empty() ? std::string_view(text) : std::string_view(shown);
    return voice == Voice::CommandLine ? Cat({name, " \"", value, "\""}) : Cat({name, "=", value});
}

// Does not return. Callers rely on that: they dereference an optional right after refusing the
// case where it is empty.
void Refuse(const Given& given, std::string_view problem, std::string_view form) {
    throw UsageError(Cat({given.Subject(), ": ", problem, "; expected ", form}));
}

// The same message for callers that hold only an option's name and text; it has the command-line
// form and does not return either.
void RefuseOption(std::string_view option, std::string_view text, std::string_view problem, std::string_view form) {
    throw UsageError(Cat({option, " \"", text, "\": ", problem, "; expected ", form}));
}

namespace {

// A plain decimal integer: digits only, no sign, no spaces. Values too long
// to matter read as 10^13, so they fail the range checks as too large.
std::optional<std::uint64_t> ReadDigits(std::string_view item) {
    // Needed because all_of is true for an empty range, so an empty item would otherwise read as
    // 0.
    if (item.empty()) return std::nullopt;
    if (!std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    // At most 13 digits stay below 10^13 and fit 64 bits, so from_chars below cannot overflow and
    // its result needs no check. Leading zeros count towards the length.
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
        // Empty items are kept so that the checks can refuse them: "1,,2" gives "1", "" and "2", a
        // trailing comma adds an empty item, and an empty text gives one empty item. The items are
        // views into text and must not outlive it.
        items.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) return items;
        start = comma + 1;
    }
}

// A value's range: lo..hi, and the values between that are allowed.
struct Range {
    int lo;
    int hi;
    // Null means that each value from lo to hi is allowed.
    bool (*allowed)(int) = nullptr;
    bool Holds(std::int64_t v) const {
        // The bounds are tested first, so the narrowing to int happens only for a value that fits.
        return v >= lo && v <= hi && (allowed == nullptr || allowed(static_cast<int>(v)));
    }
};

bool IsNi(int v) { return std::find(kNiChoices.begin(), kNiChoices.end(), v) != kNiChoices.end(); }

constexpr Range kLnRange{kMinLn, kMaxNeighbours};
// Taking front and back as the bounds needs kNiChoices in ascending order; IsNi then rules out the
// gaps between the choices.
constexpr Range kNiRange{kNiChoices.front(), kNiChoices.back(), IsNi};
constexpr Range kDensityRange{kMinDensity, kMaxPRate};
constexpr Range kSideRange{kMinSide, kMaxSide};

// A list of integers, each a whole number in range, without repeats.
std::vector<int> CheckIntList(const std::vector<IntItem>& items, const Given& given, std::string_view form,
                              const Range& range) {
    // Returns the values in the order given; the set serves only to find repeats. Each item passes
    // the tests from missing value to range before it is narrowed to int.
    if (items.empty()) Refuse(given, "no value given", form);
    std::vector<int> values;
    std::set<int> seen;
    for (const IntItem& item : items) {
        if (!item.value) Refuse(given, Cat({"\"", item.text, "\" is not a whole number"}), form);
        if (*item.value < 0) Refuse(given, Cat({item.text, " is negative"}), form);
        if (!range.Holds(*item.value)) Refuse(given, Cat({item.text, " is not allowed"}), form);
        const int v = static_cast<int>(*item.value);
        if (!seen.insert(v).second) Refuse(given, Cat({item.text, " is given twice"}), form);
        values.push_back(v);
    }
    return values;
}

// One value of an option that also has a list form.
int CheckIntValue(const IntItem& item, const Given& given, std::string_view form, const Range& range) {
    // The messages here leave out the item's text, since the Given already shows the whole value;
    // the list form has to say which of its items is wrong.
    if (item.text.empty()) Refuse(given, "no value given", form);
    if (!item.value) Refuse(given, "not a whole number", form);
    if (*item.value < 0) Refuse(given, "negative", form);
    if (!range.Holds(*item.value)) Refuse(given, "not allowed", form);
    return static_cast<int>(*item.value);
}

// Whether a decimal text holds a digit other than 0 before its exponent.
bool HasNonZeroDigit(std::string_view text) {
    for (char c : text) {
        // Digits of the exponent do not count: 0e5 is a true zero, while 1e-400 has a nonzero
        // digit and became 0 only by rounding.
        if (c == 'e' || c == 'E') return false;
        if (c >= '1' && c <= '9') return true;
    }
    return false;
}

// What is wrong with a real value, or nothing.
std::optional<std::string_view> PositiveProblem(const RealItem& item) {
    if (!item.value) return "not a number";
    if (!std::isfinite(*item.value)) return "not finite";
    // Must come before the test for positive, which would also catch this zero with a less helpful
    // message: 1e-400 is reported as too small, 0.0 as not positive.
    if (*item.value == 0 && HasNonZeroDigit(item.text)) return "too small: it rounds to 0 and must be positive";
    if (!(*item.value > 0)) return "not positive";
    return std::nullopt;
}

// Whether a number text that from_chars found out of range is too small
// (its decimal exponent is negative) rather than too large: the place of
// its first significant digit, moved by its exponent.
bool TooSmall(std::string_view text) {
    const std::size_t e = text.find_first_of("eE");
    // Without an exponent e is npos, and substr then gives the whole text.
    const std::string_view mantissa = text.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
        // Capped at 1000000 in each round, so an exponent with very many digits cannot overflow;
        // the cap is still far beyond the range of a double.
        for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1000000LL);
        if (negative) exponent = -exponent;
    }
    // A mantissa without a point is treated as if the point stood at its end.
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return true;
    // The power of ten of the first significant digit. In 345.6 the point is at 3 and the digit at
    // 0, giving 2; in 0.05 they are at 1 and 3, giving -2. So 123e400 yields 2 + 400, too large,
    // and 0.05e-400 yields -2 - 400, too small.
    const long long place = first < point ? static_cast<long long>(point - first) - 1
                                          : -static_cast<long long>(first - point);
    return place + exponent < 0;
}

RealItem RealItemOf(std::string_view text) {
    // Starts without a value, which later reads as "not a number"; the text is kept for the
    // message.
    RealItem item{std::nullopt, std::string(text)};
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The test against end refuses a number followed by anything else, such as 0.5x.
    if (text.empty() || ec == std::errc::invalid_argument || ptr != end) return item;
    if (ec == std::errc::result_out_of_range)
        value = TooSmall(text) ? 0.0 : std::numeric_limits<double>::infinity();
    item.value = value;
    return item;
}

std::vector<IntItem> IntItems(std::string_view text) {
    std::vector<IntItem> items;
    for (std::string_view part : SplitCommas(text)) items.push_back(IntItemOf(part));
    return items;
}

// The parts A, B and STEP of a range A:B:STEP (text holds a colon); anything
// but exactly three colon-separated parts without commas is refused.
std::array<std::string_view, 3> RangeParts(const Given& given, std::string_view form) {
    // The caller has already found a colon, so first is valid. In 20:60:5 the colons are at 2 and
    // 5, and the parts are 20, 60 and 5. The parts are views into given.text.
    const std::string_view text = given.text;
    const std::size_t first = text.find(':');
    const std::size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos || text.find(':', second + 1) != std::string_view::npos ||
        text.find(',') != std::string_view::npos)
        Refuse(given, "a range needs exactly three parts A:B:STEP", form);
    return {text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)};
}

// A comma list of integers in range, or a range A:B:STEP of them expanded
// in ascending order.
std::vector<int> ParseBoundedList(const Given& given, std::string_view form, const Range& range) {
    // Without this an empty text would become one empty item and be refused as not a whole number,
    // a less clear message.
    if (given.text.empty()) Refuse(given, "no value given", form);
    if (given.text.find(':') == std::string_view::npos) return CheckIntList(IntItems(given.text), given, form, range);
    const auto parts = RangeParts(given, form);
    const auto a = ReadDigits(parts[0]);
    const auto b = ReadDigits(parts[1]);
    const auto step = ReadDigits(parts[2]);
    if (!a || !b || !step) Refuse(given, "A, B and STEP must be whole numbers", form);
    const auto low = static_cast<std::uint64_t>(range.lo), high = static_cast<std::uint64_t>(range.hi);
    // Bounding both ends before the loop keeps the list short and each value within int.
    if (*a < low || *a > high || *b < low || *b > high)
        Refuse(given, Cat({"A and B must be from ", std::to_string(range.lo), " to ", std::to_string(range.hi)}),
               form);
    if (*a > *b) Refuse(given, "A must not exceed B", form);
    if (*step < 1) Refuse(given, "STEP must be at least 1", form);
    std::vector<int> values;
    // B is included only when the steps land on it: 10:35:10 gives 10, 20 and 30. range.allowed is
    // not consulted, so a range with gaps must not be passed here; the density and side ranges
    // have none.
    for (std::uint64_t v = *a; v <= *b; v += *step) values.push_back(static_cast<int>(v));
    return values;
}

Given CommandLine(std::string_view option, std::string_view text) {
    return Given{Voice::CommandLine, std::string(option), std::string(text)};
}

}  // namespace

IntItem IntItemOf(std::string_view text) {
    IntItem item{std::nullopt, std::string(text)};
    // ReadDigits takes no sign, so the minus is split off here. Thus -5 gets a value and can be
    // refused as negative, while a lone minus or --5 stays without one. The magnitude is at most
    // 10^13, so the signed result cannot overflow.
    const bool minus = text.starts_with('-');
    if (const auto digits = ReadDigits(minus ? text.substr(1) : text))
        item.value = minus ? -static_cast<std::int64_t>(*digits) : static_cast<std::int64_t>(*digits);
    return item;
}

std::vector<int> CheckLnList(const std::vector<IntItem>& items, const Given& given) {
    return CheckIntList(items, given, kLnForm, kLnRange);
}
std::vector<int> CheckNiList(const std::vector<IntItem>& items, const Given& given) {
    return CheckIntList(items, given, kNiForm, kNiRange);
}
std::vector<int> CheckDensityList(const std::vector<IntItem>& items, const Given& given) {
    return CheckIntList(items, given, kDensityForm, kDensityRange);
}
std::vector<int> CheckSideList(const std::vector<IntItem>& items, const Given& given) {
    return CheckIntList(items, given, kSideForm, kSideRange);
}

std::vector<double> CheckPositiveList(const std::vector<RealItem>& items, const Given& given) {
    if (items.empty()) Refuse(given, "no value given", kPositiveListForm);
    std::vector<double> values;
    for (const RealItem& item : items) {
        // Runs before the value is dereferenced below: an item without a value always has a
        // problem, and Refuse does not return.
        if (const auto problem = PositiveProblem(item))
            Refuse(given, Cat({"\"", item.text, "\" is ", *problem}), kPositiveListForm);
        // Repeats are found by value, not by wording, so 0.5 and 0.50 count as the same.
        if (std::find(values.begin(), values.end(), *item.value) != values.end())
            Refuse(given, Cat({item.text, " is given twice"}), kPositiveListForm);
        values.push_back(*item.value);
    }
    return values;
}

int CheckLn(const IntItem& item, const Given& given) { return CheckIntValue(item, given, kLnValueForm, kLnRange); }
int CheckNi(const IntItem& item, const Given& given) { return CheckIntValue(item, given, kNiValueForm, kNiRange); }
int CheckDensity(const IntItem& item, const Given& given) {
    return CheckIntValue(item, given, kDensityValueForm, kDensityRange);
}
int CheckSide(const IntItem& item, const Given& given) {
    return CheckIntValue(item, given, kSideValueForm, kSideRange);
}

double CheckPositive(const RealItem& item, const Given& given) {
    if (const auto problem = PositiveProblem(item)) Refuse(given, *problem, kPositiveForm);
    return *item.value;
}

std::uint32_t CheckSeed(const IntItem& item, const Given& given) {
    if (!item.value) Refuse(given, "not a whole number", kSeedForm);
    if (*item.value < 0) Refuse(given, "negative", kSeedForm);
    // 4294967295 is 2^32 - 1, the largest 32-bit seed; without this test 4294967296 would wrap to
    // 0 in the cast.
    if (*item.value > 4294967295) Refuse(given, "too large", kSeedForm);
    return static_cast<std::uint32_t>(*item.value);
}

int CheckIntInRange(const IntItem& item, const Given& given, int lo, int hi, std::string_view form) {
    if (!item.value) Refuse(given, "not a whole number", form);
    // Only when lo excludes all negatives is the sign itself the problem; otherwise a value below
    // lo is reported as out of range.
    if (*item.value < 0 && lo >= 0) Refuse(given, "negative", form);
    if (*item.value < lo || *item.value > hi) Refuse(given, "out of range", form);
    return static_cast<int>(*item.value);
}

unsigned CheckThreads(const IntItem& item, const Given& given) {
    // The lower bound 0 keeps the cast to unsigned from turning a negative into a huge count.
    return static_cast<unsigned>(CheckIntInRange(item, given, 0, kMaxThreads, kThreadsForm));
}

int CheckRealisationCount(const IntItem& item, const Given& given) {
    return CheckIntInRange(item, given, 1, kMaxRealisationCount, kRealisationsForm);
}

// Takes a comma list only. There is no A:B:STEP form here or for NI, so 1:5:1 is refused as not a
// whole number.
std::vector<int> ParseLnList(const Given& given) {
    if (given.text.empty()) Refuse(given, "no value given", kLnForm);
    return CheckLnList(IntItems(given.text), given);
}
std::vector<int> ParseNiList(const Given& given) {
    if (given.text.empty()) Refuse(given, "no value given", kNiForm);
    return CheckNiList(IntItems(given.text), given);
}
// Densities and sides go through the bounded parser and so may also be given as A:B:STEP.
std::vector<int> ParseDensityList(const Given& given) { return ParseBoundedList(given, kDensityForm, kDensityRange); }
std::vector<int> ParseSideList(const Given& given) { return ParseBoundedList(given, kSideForm, kSideRange); }

std::vector<int> ParseLnList(std::string_view text) { return ParseLnList(CommandLine("--ln", text)); }
std::vector<int> ParseNiList(std::string_view text) { return ParseNiList(CommandLine("--ni", text)); }
std::vector<int> ParseDensityList(std::string_view text) { return ParseDensityList(CommandLine("--density", text)); }
// The user knows the side of the lattice as --size, so messages must use that name.
std::vector<int> ParseSideList(std::string_view text) { return ParseSideList(CommandLine("--size", text)); }

// The single-value forms do not split at commas, so 4,8 is refused as not a whole number.
int ParseLn(std::string_view text) { return CheckLn(IntItemOf(text), CommandLine("--ln", text)); }
int ParseNi(std::string_view text) { return CheckNi(IntItemOf(text), CommandLine("--ni", text)); }
int ParseDensity(std::string_view text) { return CheckDensity(IntItemOf(text), CommandLine("--density", text)); }
int ParseSide(std::string_view text) { return CheckSide(IntItemOf(text), CommandLine("--size", text)); }

std::uint32_t ParseSeed(std::string_view text) { return CheckSeed(IntItemOf(text), CommandLine("--seed", text)); }

double ParsePositive(std::string_view option, std::string_view text) {
    return CheckPositive(RealItemOf(text), CommandLine(option, text));
}

namespace {

// A decimal A, B or STEP of a range: digits with at most one point, as an
// integer count of 10^-decimals.
struct Decimal {
    // 0.05 is held as units 5 with decimals 2, and 1.50 as units 150 with decimals 2; trailing
    // zeros are kept.
    std::uint64_t units = 0;
    int decimals = 0;
};

std::optional<Decimal> ReadDecimal(std::string_view item) {
    const std::size_t point = item.find('.');
    const std::string_view whole = item.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : item.substr(point + 1);
    // At most 6 digits before the point and 9 after it keep units below 10^15, and still below it
    // after scaling to 9 decimals, so 64-bit arithmetic is exact. Either side of the point may be
    // empty, as in .5 or 5., but not both.
    if ((whole.empty() && fraction.empty()) || fraction.size() > 9 || whole.size() > 6) return std::nullopt;
    const auto digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // A second point ends up in fraction and is refused here, as are signs and exponents.
    if (!digits(whole) || !digits(fraction)) return std::nullopt;
    Decimal d;
    for (char c : whole) d.units = d.units * 10 + static_cast<std::uint64_t>(c - '0');
    for (char c : fraction) d.units = d.units * 10 + static_cast<std::uint64_t>(c - '0');
    d.decimals = static_cast<int>(fraction.size());
    return d;
}

// Brings d to a common number of decimals, which must not be below its own: 0.1, units 1 with 1
// decimal, becomes 10 at 2 decimals.
std::uint64_t Scale(const Decimal& d, int decimals) {
    std::uint64_t units = d.units;
    for (int i = d.decimals; i < decimals; ++i) units *= 10;
    return units;
}

// The double nearest to units * 10^-decimals, read from its decimal text.
double FromUnits(std::uint64_t units, int decimals) {
    const std::string digits = std::to_string(units);
    const std::size_t places = static_cast<std::size_t>(decimals);
    // Pads so that at least one digit stands before the point. For units 5 and 2 places, 2 zeros
    // give 005, which is split into 0.05; units 150 need none and give 1.50.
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
    // Reading the text gives the same double as the value typed in a comma list, which repeated
    // floating-point addition of the step would not ensure.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::vector<double> ParseDecimalRange(const Given& given) {
    const auto parts = RangeParts(given, kPositiveListForm);
    const auto a = ReadDecimal(parts[0]);
    const auto b = ReadDecimal(parts[1]);
    const auto step = ReadDecimal(parts[2]);
    if (!a || !b || !step) Refuse(given, "A, B and STEP must be plain decimals such as 0.05", kPositiveListForm);
    // All three parts are counted in the finest unit among them. For 0.1:0.3:0.05 that is
    // hundredths, so from, to and by are 10, 30 and 5, and the loop yields 0.1, 0.15, 0.2, 0.25
    // and 0.3, reaching B exactly.
    const int decimals = std::max({a->decimals, b->decimals, step->decimals});
    const std::uint64_t from = Scale(*a, decimals), to = Scale(*b, decimals), by = Scale(*step, decimals);
    if (from == 0) Refuse(given, "A must be positive", kPositiveListForm);
    if (from > to) Refuse(given, "A must not exceed B", kPositiveListForm);
    if (by == 0) Refuse(given, "STEP must be positive", kPositiveListForm);
    // The range holds (to - from) / by + 1 values, so a quotient of 999 passes with 1000 of them.
    // The tests above must come first: they keep the unsigned difference from wrapping and the
    // divisor from being 0.
    if ((to - from) / by >= 1000) Refuse(given, "the range holds more than 1000 values", kPositiveListForm);
    std::vector<double> values;
    for (std::uint64_t v = from; v <= to; v += by) values.push_back(FromUnits(v, decimals));
    return values;
}

}  // namespace

std::vector<double> ParsePositiveList(const Given& given) {
    if (given.text.empty()) Refuse(given, "no value given", kPositiveListForm);
    // A colon anywhere selects the range form; a text that mixes it with commas is then refused by
    // RangeParts.
    if (given.text.find(':') != std::string_view::npos) return ParseDecimalRange(given);
    std::vector<RealItem> items;
    for (std::string_view part : SplitCommas(given.text)) items.push_back(RealItemOf(part));
    return CheckPositiveList(items, given);
}

std::vector<double> ParsePositiveList(std::string_view option, std::string_view text) {
    return ParsePositiveList(CommandLine(option, text));
}

unsigned ParseThreads(std::string_view text) { return CheckThreads(IntItemOf(text), CommandLine("--threads", text)); }

// A null pointer stands for a variable that is not set. When both names are set the new one wins;
// the old one alone still counts, with a note.
bool RunAheadAllowed(const char* value, const char* oldValue, std::ostream& notices) {
    const char* name = kRunAheadVariable;
    if (oldValue != nullptr && value != nullptr) {
        notices << "note: " << kOldRunAheadVariable << " is ignored: it is now called " << kRunAheadVariable
                << ", which is set" << std::endl;
    } else if (oldValue != nullptr) {
        notices << "note: " << kOldRunAheadVariable << " is now called " << kRunAheadVariable
                << "; its value is read as that" << std::endl;
        value = oldValue;
        // A bad value is then reported under the name the user actually set.
        name = kOldRunAheadVariable;
    }
    // With neither variable set, running ahead is allowed.
    if (value == nullptr) return true;
    const std::string_view text = value;
    // Only the exact words are accepted: ON, or a variable set to an empty text, ends in the error
    // below.
    if (text == "on") return true;
    if (text == "off") return false;
    throw UsageError(Cat({name, " \"", text, "\": expected on or off"}));
}

bool RunAheadFromEnvironment(std::ostream& notices) {
    return RunAheadAllowed(std::getenv(kRunAheadVariable), std::getenv(kOldRunAheadVariable), notices);
}

int ParseIntInRange(std::string_view option, std::string_view text, int lo, int hi, std::string_view form) {
    const IntItem item = IntItemOf(text);
    if (!item.value) RefuseOption(option, text, "not a whole number", form);
    // Refuses a negative even when lo is below 0, unlike CheckIntInRange.
    if (*item.value < 0) RefuseOption(option, text, "negative", form);
    if (*item.value < lo || *item.value > hi) RefuseOption(option, text, "out of range", form);
    return static_cast<int>(*item.value);
}

std::vector<int> ParseSteps(std::string_view text) {
    std::vector<int> steps;
    std::set<int> seen;
    // Keeps the order given. An empty text yields one empty item, which is refused as not a whole
    // number.
    for (std::string_view item : SplitCommas(text)) {
        const IntItem step = IntItemOf(item);
        if (!step.value) RefuseOption("--steps", text, Cat({"\"", item, "\" is not a whole number"}), kStepsForm);
        if (*step.value < 0) RefuseOption("--steps", text, Cat({item, " is negative"}), kStepsForm);
        // The largest 32-bit int; tested before the casts below, which would otherwise change the
        // value.
        if (*step.value > 2147483647) RefuseOption("--steps", text, Cat({item, " is too large"}), kStepsForm);
        if (!seen.insert(static_cast<int>(*step.value)).second)
            RefuseOption("--steps", text, Cat({item, " is given twice"}), kStepsForm);
        steps.push_back(static_cast<int>(*step.value));
    }
    return steps;
}

namespace {

// Values as voice writes them: "100,200" on the command line; 100 or
// [100, 200] from Python.
std::string ValuesAs(Voice voice, const std::vector<int>& values) {
    if (voice == Voice::CommandLine || values.size() == 1) return JoinList(values);
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// `--size 100,200` or `size=[100, 200]`.
std::string OptionWithValues(Voice voice, std::string_view key, const std::vector<int>& values) {
    // The key is printed as it stands in both voices, so it must hold no hyphen; the callers here
    // pass size and density.
    return voice == Voice::CommandLine ? Cat({"--", key, " ", ValuesAs(voice, values)})
                                       : Cat({key, "=", ValuesAs(voice, values)});
}

}  // namespace

void CheckSidesForStream(const std::vector<int>& sides, StreamMode streams, Voice voice) {
    // The classic stream accepts exactly one list, the single side kSide. A list such as 600,300
    // is refused as a whole and the message shows both values.
    if (streams == StreamMode::Independent || sides == std::vector<int>{kSide}) return;
    throw UsageError(Cat({OptionWithValues(voice, "size", sides), ": a side other than 600 is allowed only with ",
                          OptionWithText(voice, "streams", "independent"),
                          ": the classic stream replays the classic program, whose lattice is 600 x 600"}));
}

void CheckCellsPlace(const std::vector<int>& sides, const std::vector<int>& prates, Voice voice) {
    // Tries each pair of side and density and reports the first that rounds down to no agent. Side
    // 9 at density 1 has 81 sites and 81 / 100 gives 0; side 10 gives exactly 1.
    for (int side : sides)
        for (int prate : prates)
            if (AgentCount(prate, side) < 1)
                throw UsageError(Cat({OptionWithValues(voice, "size", {side}), " with ",
                                      OptionWithValues(voice, "density", {prate}), ": ", std::to_string(prate),
                                      " % of the ", std::to_string(side * side),
                                      " sites is no agent (density * side^2 / 100 rounds down to 0); expected a "
                                      "side of at least 10, or a higher density"}));
}

// Looks at no value: on the classic stream the option is refused even when it asks for three, so
// call this only when the option was given.
void CheckRealisationsForStream(StreamMode streams, Voice voice) {
    if (streams == StreamMode::Independent) return;
    throw UsageError(Cat({OptionName(voice, "realisations"), " is allowed only with ",
                          OptionWithText(voice, "streams", "independent"),
                          ": the classic stream runs three realisations per cell, or five when the third disagrees"}));
}

RelaxRule ParseRelaxRule(const Given& given) {
    RelaxRule rule;
    const std::string_view text = given.text;
    // A default-constructed rule is the probe rule, so nothing needs to be set.
    if (text == "probe") return rule;
    if (text == "drift" || text == "drift:1") {
        rule.kind = RelaxRule::Kind::Drift;
        // Plain drift means the current kDriftVersion, while drift:1 stays with version 1 whatever
        // that constant is.
        rule.driftVersion = text == "drift" ? kDriftVersion : 1;
        return rule;
    }
    // substr accepts a text shorter than six characters and returns what there is, so short texts
    // are refused here too. What follows the colon is N: steps:500 gives 500.
    if (text.substr(0, 6) != "steps:") Refuse(given, "not a relaxation rule", kRelaxForm);
    const IntItem steps = IntItemOf(text.substr(6));
    if (!steps.value) Refuse(given, "N is not a whole number", kRelaxForm);
    if (*steps.value < 0) Refuse(given, "N is negative", kRelaxForm);
    // Only the fixed ceiling is tested here; the cap set by max-steps is compared in
    // CheckProtocolForStream, where both options are known.
    if (*steps.value > kMaxRelaxSteps) Refuse(given, "N is too large", kRelaxForm);
    rule.kind = RelaxRule::Kind::Steps;
    rule.steps = static_cast<int>(*steps.value);
    return rule;
}

int CheckMaxSteps(const IntItem& item, const Given& given) {
    return CheckIntInRange(item, given, 1, kMaxRelaxSteps, kMaxStepsForm);
}

int CheckSamples(const IntItem& item, const Given& given) {
    return CheckIntInRange(item, given, 1, kMaxSamples, kSamplesForm);
}

UpdateRule ParseUpdateRule(const Given& given) {
    const std::optional<UpdateRule> rule = UpdateRuleNamed(given.text);
    if (!rule) Refuse(given, "not an update rule", kUpdateForm);
    return *rule;
}

namespace {

// why must be a clause that completes the sentence, such as "whose updates are synchronous".
[[noreturn]] void RefuseOnClassic(Voice voice, std::string_view what, std::string_view why) {
    throw UsageError(Cat({what, " is allowed only with ", OptionWithText(voice, "streams", "independent"),
                          ": the classic stream replays the classic program, ", why}));
}

}  // namespace

void CheckProtocolForStream(const std::optional<RelaxRule>& relax, std::optional<int> maxSteps,
                            std::optional<int> samples, std::optional<UpdateRule> update, StreamMode streams,
                            Voice voice) {
    // Applies to both stream modes, so it stands before the early return. Without max-steps the
    // default cap of RelaxRule is used; N equal to the cap is accepted.
    if (relax && relax->kind == RelaxRule::Kind::Steps && relax->steps > maxSteps.value_or(RelaxRule{}.maxSteps))
        throw UsageError(Cat({OptionWithText(voice, "relax", RelaxRuleName(*relax)), ": N is beyond the cap of ",
                              std::to_string(maxSteps.value_or(RelaxRule{}.maxSteps)), " steps; expected N at most ",
                              OptionName(voice, "max-steps"), " (default 200000)"}));
    if (streams == StreamMode::Independent) return;
    if (relax && relax->kind != RelaxRule::Kind::Probe)
        RefuseOnClassic(voice, OptionWithText(voice, "relax", RelaxRuleName(*relax)),
                        "whose realisations relax until its probe passes, at most 20000 steps");
    // An empty optional means the option was not given. Once given, max-steps is refused whatever
    // its value, while the samples and update tests below let through the value the classic stream
    // uses anyway.
    if (maxSteps) RefuseOnClassic(voice, OptionName(voice, "max-steps"), "whose probe stops at 20000 steps");
    if (samples && *samples != kSampleSteps)
        RefuseOnClassic(voice, OptionName(voice, "samples"), "whose realisations sample 100 steps");
    if (update && *update != UpdateRule::Synchronous)
        RefuseOnClassic(voice, OptionWithText(voice, "update", UpdateRuleName(*update)),
                        "whose updates are synchronous");
}

double LargestRg(int NI) {
    // Held as a double so that the square below is computed in floating point. With a group of NI
    // + 1 members, NI 4 gives a limit of kPayoffCeiling / 25.
    const double members = GroupSize(NI);
    return kPayoffCeiling / (members * members);
}

void CheckRgForNi(const std::vector<double>& rgs, const std::vector<int>& nis, Voice voice) {
    // max_element of an empty list returns its end, which must not be dereferenced.
    if (nis.empty()) return;
    const int ni = *std::max_element(nis.begin(), nis.end());  // the tightest bound
    // The limit falls as NI grows, so passing at the largest NI means passing at the others. An
    // r/G equal to the limit is accepted.
    for (double rg : rgs)
        if (rg > LargestRg(ni))
            throw UsageError(Cat({OptionName(voice, "rg"), voice == Voice::CommandLine ? " " : "=",
                                  FormatShortest(rg), ": too large at NI ", std::to_string(ni),
                                  ", where the payoffs, up to r/G x (NI + 1)^2, would overflow; expected r/G up to ",
                                  FormatShortest(LargestRg(ni)), " at NI ", std::to_string(ni), " (",
                                  FormatShortest(kPayoffCeiling), " / (NI + 1)^2)"}));
}

std::string JoinList(const std::vector<int>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ',';
        text += std::to_string(values[i]);
    }
    return text;
}

// Goes through FormatShortest, so each number in the joined text reads back to the same double.
std::string JoinList(const std::vector<double>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ',';
        text += FormatShortest(values[i]);
    }
    return text;
}

std::string FormatShortest(double value) {
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so to_chars cannot run out of room here.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating null, so the length has to come from result.ptr.
    return std::string(buffer, result.ptr);
}

}  // namespace pgg
