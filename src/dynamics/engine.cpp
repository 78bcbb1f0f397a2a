#include "dynamics/engine.hpp"

#include <vector>

namespace pgg {

std::int32_t Engine::CountCooperatorsOn(const SimState& state, std::span<const std::int32_t> sites) const {
    std::vector<std::uint8_t> strategies(static_cast<std::size_t>(state.agentCount));
    Strategies(state, strategies);
    std::int32_t total = 0;
    for (const std::int32_t site : sites)
        total += strategies[static_cast<std::size_t>(state.lattice[static_cast<std::size_t>(site)])];
    return total;
}

std::string_view UpdateRuleName(UpdateRule rule) {
    return rule == UpdateRule::Synchronous ? "synchronous" : "random-sequential";
}

std::optional<UpdateRule> UpdateRuleNamed(std::string_view name) {
    if (name == "synchronous") return UpdateRule::Synchronous;
    if (name == "random-sequential") return UpdateRule::RandomSequential;
    return std::nullopt;
}

}  // namespace pgg
