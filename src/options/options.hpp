// The command-line values of every subcommand: one parser per kind of value,
// the same accepted range for the same option everywhere, and one error
// type. Every message names the option, repeats the value as given and says
// the accepted form, so a user can fix the command from the message alone:
//   --ln "25": 25 is not allowed; expected an integer from 0 to 24, ...
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pgg {

// Bad command-line input or a run that cannot start as asked; exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int kMaxThreads = 1024;
// The lattice sides --size takes: those the engines take (population/lattice_side.hpp).
constexpr int kMinSize = 7;
constexpr int kMaxSize = 2048;
constexpr int kClassicSize = 600;

// The accepted forms, as the help texts and the messages give them.
inline constexpr std::string_view kLnForm = "an integer from 0 to 24, or a comma list of them such as 4,8";
inline constexpr std::string_view kLnValueForm = "an integer from 0 to 24";
inline constexpr std::string_view kNiForm = "a comma list of distinct values from 4, 8, 12, 20, 24 such as 4,8,12,20";
inline constexpr std::string_view kNiValueForm = "one of 4, 8, 12, 20, 24";
inline constexpr std::string_view kDensityForm =
    "distinct integers from 1 to 100 as a comma list such as 5,10,50, or a range A:B:STEP such as 5:100:5";
inline constexpr std::string_view kDensityValueForm = "an integer percentage from 1 to 100";
inline constexpr std::string_view kSizeForm =
    "distinct integers from 7 to 2048 as a comma list such as 100,200,400, or a range A:B:STEP such as "
    "100:1000:100";
inline constexpr std::string_view kSizeValueForm = "an integer from 7 to 2048";
inline constexpr std::string_view kSeedForm = "an integer from 0 to 4294967295";
inline constexpr std::string_view kPositiveForm = "a positive finite number such as 0.7";
inline constexpr std::string_view kPositiveListForm =
    "distinct positive finite numbers as a comma list such as 0.6,0.7, or a range A:B:STEP such as 0.5:0.9:0.1";
inline constexpr std::string_view kStreamsForm = "classic or independent";
inline constexpr std::string_view kRealisationsForm = "an integer from 1 to 1000";
inline constexpr std::string_view kThreadsForm = "an integer from 0 to 1024 (0 means all cores)";
inline constexpr std::string_view kStepsForm = "a comma list of non-negative integers such as 0,10,100,1000";

// Joins message pieces (plain appends keep g++ 12's -Wrestrict quiet).
std::string Cat(std::initializer_list<std::string_view> parts);

// Throws UsageError as `option "text": problem; expected form`.
[[noreturn]] void RefuseOption(std::string_view option, std::string_view text, std::string_view problem,
                               std::string_view form);

// Comma lists refuse empty items and repeats; values are plain decimal digits
// (no sign, spaces or base prefix).
std::vector<int> ParseLnList(std::string_view text);
std::vector<int> ParseNiList(std::string_view text);
// A comma list, or a range A:B:STEP expanded in ascending order.
std::vector<int> ParseDensityList(std::string_view text);

// Lattice sides, kMinSize to kMaxSize: a comma list, or a range A:B:STEP.
std::vector<int> ParseSizeList(std::string_view text);

// Single values of the same options, for commands that take one.
int ParseLn(std::string_view text);
int ParseNi(std::string_view text);
int ParseDensity(std::string_view text);
int ParseSize(std::string_view text);

std::uint32_t ParseSeed(std::string_view text);
// A finite number above zero, as std::from_chars reads it.
double ParsePositive(std::string_view option, std::string_view text);
// A comma list of positive numbers, or a range A:B:STEP of decimals expanded
// in decimal arithmetic, so 0.5:0.9:0.1 gives exactly the doubles 0.5, 0.6,
// 0.7, 0.8 and 0.9 as typed.
std::vector<double> ParsePositiveList(std::string_view option, std::string_view text);
// 0 to kMaxThreads; 0 means one per hardware thread.
unsigned ParseThreads(std::string_view text);
// Whether the environment variable PGG_SPECULATION (value: its text, or
// null when unset) lets the classic stream run realisations ahead on
// several threads: "on" or unset yes, "off" no (one realisation after
// another, every thread inside each step). Throws UsageError otherwise.
bool RunAheadAllowed(const char* value);
// A plain decimal integer from lo to hi, described by form in the message.
int ParseIntInRange(std::string_view option, std::string_view text, int lo, int hi, std::string_view form);
// Step numbers in the order given; repeats are allowed.
std::vector<int> ParseSteps(std::string_view text);

// A list as the options write it: "4,8,12,20".
std::string JoinList(const std::vector<int>& values);
// A list of doubles in their shortest round-trip form: "0.6,0.7".
std::string JoinList(const std::vector<double>& values);
// The shortest text that reads back to the same double (std::to_chars).
std::string FormatShortest(double value);

}  // namespace pgg
