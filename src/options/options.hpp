// The values of every front end: one check per kind of value, the same
// accepted range for the same option everywhere, and one error type. The
// command line hands its text to the parsers below; Python hands typed
// values (items) to the same checks. Every message names the option as the
// user wrote it, repeats the value as given and says the accepted form, so
// a user can fix the call from the message alone:
//   --ln "25": 25 is not allowed; expected an integer from 0 to 24, ...
//   ln=[4, 25]: 25 is not allowed; expected an integer from 0 to 24, ...
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dynamics/engine.hpp"
#include "population/lattice_side.hpp"
#include "population/param_point.hpp"
#include "population/sim_state.hpp"
#include "protocol/realisation.hpp"
#include "streams/stream_key.hpp"

namespace pgg {

// Bad input or a run that cannot start as asked; exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The values the command line and Python take for the structural limits of
// population/ (kMaxNeighbours, kMaxPRate, kMinSide..kMaxSide), which the
// library itself takes more widely. LN: 0 to kMaxNeighbours, as the classic
// program's prompt takes it. NI: only the neighbourhoods that the offset
// list is made of (von Neumann, Moore and the three rings beyond), each
// closed under negation, so that every agent's groups are those of its own
// neighbours; the library runs any NI from 0 to kMaxNeighbours, and its
// tests run the prefixes in between. Density: 1 to kMaxPRate percent.
inline constexpr std::array<int, 5> kNiChoices = {4, 8, 12, 20, 24};
inline constexpr int kMinLn = 0;
inline constexpr int kMinDensity = 1;
static_assert(kNiChoices.back() == kMaxNeighbours);

constexpr int kMaxThreads = 1024;
constexpr int kMaxRealisationCount = 1000;

// Who gave the values: options on the command line, keywords from Python.
enum class Voice { CommandLine, Python };

// The name of the option `key` (ln, ni, density, size, ...) as voice writes
// it: "--ln", or "ln".
std::string OptionName(Voice voice, std::string_view key);
// The option with a text value as voice writes it: `--streams independent`,
// or `streams="independent"`.
std::string OptionWithText(Voice voice, std::string_view key, std::string_view value);

// A value as it was given, the subject of every message about it: the
// option's name as the user wrote it ("--ln", or the keyword "ln"), and
// the value's text as typed or as Python's repr shows it.
struct Given {
    Voice voice = Voice::CommandLine;
    std::string name;
    std::string text;
    // How messages show the value when that is not its text (a Python str
    // is shown quoted, as its repr: density='5:100').
    std::string shown = {};
    // `--ln "4,x"` or `ln=[4, 30]`.
    std::string Subject() const;
};

// One item of an integer list as given: its value, or nothing when its text
// is no whole number (a sign, a space, a point); its text for messages.
struct IntItem {
    std::optional<std::int64_t> value;
    std::string text;
};
// One item of a list of reals as given: its value (an infinity for a text
// too large for a double, 0 for one too small, which rounds to zero), or
// nothing when its text is no number.
struct RealItem {
    std::optional<double> value;
    std::string text;
};

// The accepted forms, as the help texts and the messages give them.
inline constexpr std::string_view kLnForm = "an integer from 0 to 24, or a comma list of them such as 4,8";
inline constexpr std::string_view kLnValueForm = "an integer from 0 to 24";
inline constexpr std::string_view kNiForm = "a comma list of distinct values from 4, 8, 12, 20, 24 such as 4,8,12,20";
inline constexpr std::string_view kNiValueForm = "one of 4, 8, 12, 20, 24";
inline constexpr std::string_view kDensityForm =
    "distinct integers from 1 to 100 as a comma list such as 5,10,50, or a range A:B:STEP such as 5:100:5";
inline constexpr std::string_view kDensityValueForm = "an integer percentage from 1 to 100";
inline constexpr std::string_view kSideForm =
    "distinct integers from 7 to 2048 as a comma list such as 100,200,400, or a range A:B:STEP such as "
    "100:1000:100";
inline constexpr std::string_view kSideValueForm = "an integer from 7 to 2048";
inline constexpr std::string_view kSeedForm = "an integer from 0 to 4294967295";
inline constexpr std::string_view kPositiveForm = "a positive finite number such as 0.7";
inline constexpr std::string_view kPositiveListForm =
    "distinct positive finite numbers as a comma list such as 0.6,0.7, or a range A:B:STEP such as 0.5:0.9:0.1";
inline constexpr std::string_view kStreamsForm = "classic or independent";
inline constexpr std::string_view kRealisationsForm = "an integer from 1 to 1000";
inline constexpr std::string_view kThreadsForm = "an integer from 0 to 1024 (0 means every CPU this process may run on)";
inline constexpr std::string_view kStepsForm = "a comma list of distinct non-negative integers such as 0,10,100,1000";
inline constexpr std::string_view kRelaxForm =
    "probe (the classic probe), drift (until the cooperator fraction stops drifting, on all agents and on the "
    "largest cluster), drift:1 (the first drift rule, on all agents alone) or steps:N (exactly N steps, N from 0 to "
    "100000000)";
inline constexpr std::string_view kMaxStepsForm = "an integer from 1 to 100000000";
inline constexpr std::string_view kSamplesForm = "an integer from 1 to 1000000";
inline constexpr std::string_view kUpdateForm = "synchronous or random-sequential";

constexpr int kMaxRelaxSteps = 100000000;
constexpr int kMaxSamples = 1000000;
// The forms above spell the ranges out; a range changed must change its form.
static_assert(kMinLn == 0 && kMaxNeighbours == 24 && kNiChoices == std::array<int, 5>{4, 8, 12, 20, 24} &&
              kMinDensity == 1 && kMaxPRate == 100 && kMinSide == 7 && kMaxSide == 2048 && kMaxThreads == 1024 &&
              kMaxRealisationCount == 1000 && kMaxRelaxSteps == 100000000 && kMaxSamples == 1000000);

// Joins message pieces (plain appends keep g++ 12's -Wrestrict quiet).
std::string Cat(std::initializer_list<std::string_view> parts);

// Throws UsageError as `subject: problem; expected form`.
[[noreturn]] void Refuse(const Given& given, std::string_view problem, std::string_view form);
// The same for an option of the command line: `option "text": problem; expected form`.
[[noreturn]] void RefuseOption(std::string_view option, std::string_view text, std::string_view problem,
                               std::string_view form);

// The checks of typed values. Lists refuse items that are no whole number,
// out of range or repeated, each message naming the item's text.
std::vector<int> CheckLnList(const std::vector<IntItem>& items, const Given& given);
std::vector<int> CheckNiList(const std::vector<IntItem>& items, const Given& given);
std::vector<int> CheckDensityList(const std::vector<IntItem>& items, const Given& given);
// Lattice sides, kMinSide to kMaxSide.
std::vector<int> CheckSideList(const std::vector<IntItem>& items, const Given& given);
// Finite numbers above zero, without repeats.
std::vector<double> CheckPositiveList(const std::vector<RealItem>& items, const Given& given);
// A single value of the options above.
int CheckLn(const IntItem& item, const Given& given);
int CheckNi(const IntItem& item, const Given& given);
int CheckDensity(const IntItem& item, const Given& given);
int CheckSide(const IntItem& item, const Given& given);
double CheckPositive(const RealItem& item, const Given& given);
std::uint32_t CheckSeed(const IntItem& item, const Given& given);
// A whole number from lo to hi, described by form in the message.
int CheckIntInRange(const IntItem& item, const Given& given, int lo, int hi, std::string_view form);
// 0 to kMaxThreads; 0 means one per CPU this process may run on.
unsigned CheckThreads(const IntItem& item, const Given& given);
// 1 to kMaxRealisationCount.
int CheckRealisationCount(const IntItem& item, const Given& given);

// The parsers of the command line's text: comma lists refuse empty items
// and repeats; values are plain decimal digits (no sign, spaces or base
// prefix). Each parses text as given.text and checks it as above.
std::vector<int> ParseLnList(const Given& given);
std::vector<int> ParseNiList(const Given& given);
// A comma list, or a range A:B:STEP expanded in ascending order.
std::vector<int> ParseDensityList(const Given& given);
// Lattice sides: a comma list, or a range A:B:STEP.
std::vector<int> ParseSideList(const Given& given);
// A comma list of positive numbers, or a range A:B:STEP of decimals expanded
// in decimal arithmetic, so 0.5:0.9:0.1 gives exactly the doubles 0.5, 0.6,
// 0.7, 0.8 and 0.9 as typed.
std::vector<double> ParsePositiveList(const Given& given);
// The same, with the command line's names: ParseLnList("4,8") reads --ln.
std::vector<int> ParseLnList(std::string_view text);
std::vector<int> ParseNiList(std::string_view text);
std::vector<int> ParseDensityList(std::string_view text);
std::vector<int> ParseSideList(std::string_view text);
std::vector<double> ParsePositiveList(std::string_view option, std::string_view text);

// Single values of the same options, for commands that take one.
int ParseLn(std::string_view text);
int ParseNi(std::string_view text);
int ParseDensity(std::string_view text);
int ParseSide(std::string_view text);

std::uint32_t ParseSeed(std::string_view text);
// A finite number above zero, as std::from_chars reads it.
double ParsePositive(std::string_view option, std::string_view text);
// 0 to kMaxThreads; 0 means one per CPU this process may run on.
unsigned ParseThreads(std::string_view text);
// The environment variable that lets the classic stream run realisations
// ahead on several threads, and the name it had before, still read.
inline constexpr const char* kRunAheadVariable = "PGG_RUN_AHEAD";
inline constexpr const char* kOldRunAheadVariable = "PGG_SPECULATION";
// Whether PGG_RUN_AHEAD (value: its text, or null when unset) lets the
// classic stream run realisations ahead: "on" or unset yes, "off" no (one
// realisation after another, every thread inside each step). When it is
// unset, oldValue, that of PGG_SPECULATION, is read in its place with a
// one-line notice on notices; when both are set, PGG_RUN_AHEAD counts and
// the notice says so. Throws UsageError, naming the variable, for any other text.
bool RunAheadAllowed(const char* value, const char* oldValue, std::ostream& notices);
// RunAheadAllowed on this process's environment.
bool RunAheadFromEnvironment(std::ostream& notices);
// A plain decimal integer from lo to hi, described by form in the message.
int ParseIntInRange(std::string_view option, std::string_view text, int lo, int hi, std::string_view form);
// Distinct step numbers, in the order given.
std::vector<int> ParseSteps(std::string_view text);
// The item a text is: its value when it is plain decimal digits.
IntItem IntItemOf(std::string_view text);

// A relaxation rule: probe, drift or steps:N (its cap left at the default).
RelaxRule ParseRelaxRule(const Given& given);
// The cap of the drift and fixed-length rules, 1 to kMaxRelaxSteps.
int CheckMaxSteps(const IntItem& item, const Given& given);
// The sampled steps behind cnum, 1 to kMaxSamples.
int CheckSamples(const IntItem& item, const Given& given);
// synchronous or random-sequential.
UpdateRule ParseUpdateRule(const Given& given);

// The rules between options, the same for every front end; each message
// names the options as voice writes them.
// Throws UsageError unless every side is the classic 600 or the streams are
// independent: the classic stream replays the classic program, at 600.
void CheckSidesForStream(const std::vector<int>& sides, StreamMode streams, Voice voice);
// Throws UsageError unless every side holds at least one agent at every
// density: density * side^2 / 100 is 0 below 100 sites per percent.
void CheckCellsPlace(const std::vector<int>& sides, const std::vector<int>& prates, Voice voice);
// Throws UsageError unless a fixed realisation count comes with the
// independent streams: the classic stream runs the agreement rule.
void CheckRealisationsForStream(StreamMode streams, Voice voice);
// The protocol and update rule as given (each one empty when left out):
// throws UsageError for any of them on the classic stream, which replays the
// classic program's probe, 100 samples and synchronous updates, and for a
// fixed length beyond the cap.
void CheckProtocolForStream(const std::optional<RelaxRule>& relax, std::optional<int> maxSteps,
                            std::optional<int> samples, std::optional<UpdateRule> update, StreamMode streams,
                            Voice voice);

// The largest r/G whose payoffs stay finite at interaction size NI. A
// group of n + 1 members with S cooperators pays each S * r/G * G / (n + 1),
// computed through S * r/G * G, and an agent's payoff adds NI + 1 such
// shares, so every value on the way stays within (NI + 1)^2 * r/G (plus
// the costs): the bound is kPayoffCeiling / (NI + 1)^2, which leaves
// room for the roundings below the largest double (1.8e308).
inline constexpr double kPayoffCeiling = 1e308;
double LargestRg(int NI);
// Throws UsageError unless every r/G of rgs is at most LargestRg of every
// NI of nis; the message names the value, the NI and the bound.
void CheckRgForNi(const std::vector<double>& rgs, const std::vector<int>& nis, Voice voice);

// A list as the options write it: "4,8,12,20".
std::string JoinList(const std::vector<int>& values);
// A list of doubles in their shortest round-trip form: "0.6,0.7".
std::string JoinList(const std::vector<double>& values);
// The shortest text that reads back to the same double (std::to_chars).
std::string FormatShortest(double value);

}  // namespace pgg
