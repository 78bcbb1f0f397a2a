#include "dynamics/engine.hpp"

namespace pgg {

std::string_view UpdateRuleName(UpdateRule rule) {
    return rule == UpdateRule::Synchronous ? "synchronous" : "random-sequential";
}

std::optional<UpdateRule> UpdateRuleNamed(std::string_view name) {
    if (name == "synchronous") return UpdateRule::Synchronous;
    if (name == "random-sequential") return UpdateRule::RandomSequential;
    return std::nullopt;
}

}  // namespace pgg
