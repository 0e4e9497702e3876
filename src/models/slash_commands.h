#pragma once
// The built-in slash commands: what the user types after "/", the menu text,
// and the block each command makes.

#include "block_values.h"

#include <functional>
#include <string>
#include <vector>

namespace vorn::commands {

struct SlashCommand {
    std::string trigger;
    std::string label;
    std::string description;
    std::string icon;
    std::function<blocks::Block()> factory;
};

// Built before main runs and only read afterwards.
extern const std::vector<SlashCommand> BUILTIN_COMMANDS;

// The rows whose trigger or label contains the filter (one leading "/"
// dropped, ASCII case ignored), in table order; every row for an empty filter.
std::vector<SlashCommand> filter_commands(const std::string& filter);

} // namespace vorn::commands
