/*
 * Holds the table of slash commands, picks the rows that fit what has been typed, and names the
 * type of a block value. filter_commands hands back copies of the matching rows, and calling a
 * row's factory then makes a new block with its starting values. type_name works apart from the
 * table, on a block already made.
 */
#include "slash_commands.h"

#include <algorithm>

namespace vorn::blocks {

const char* type_name(const Block& block)
{
    // std::visit needs a call for every alternative of Block, so a type added to the variant does
    // not compile until it is named here.
    struct Names {
        const char* operator()(const Paragraph&) const { return "paragraph"; }
        const char* operator()(const Heading&) const { return "heading"; }
        const char* operator()(const Todo&) const { return "todo"; }
        const char* operator()(const Code&) const { return "code"; }
        const char* operator()(const Quote&) const { return "quote"; }
        const char* operator()(const Divider&) const { return "divider"; }
        const char* operator()(const Toggle&) const { return "toggle"; }
    };
    return std::visit(Names{}, block);
}

} // namespace vorn::blocks

namespace vorn::commands {

namespace {

std::string ascii_lower(std::string text)
{
    // Plain range checks, not tolower: the locale plays no part, and bytes from 0x80 up pass
    // unchanged, which keeps UTF-8 sequences whole.
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

} // namespace

const std::vector<SlashCommand> BUILTIN_COMMANDS = {
    {"/text", "Text", "Plain text paragraph", "text", [] { return blocks::Block{blocks::Paragraph{}}; }},
    {"/h1", "Heading 1", "Large heading", "heading-1", [] { return blocks::Block{blocks::Heading{1, {}}}; }},
    {"/h2", "Heading 2", "Medium heading", "heading-2", [] { return blocks::Block{blocks::Heading{2, {}}}; }},
    {"/h3", "Heading 3", "Small heading", "heading-3", [] { return blocks::Block{blocks::Heading{3, {}}}; }},
    {"/todo", "To-do", "Checkbox item", "checkbox", [] { return blocks::Block{blocks::Todo{false, {}}}; }},
    {"/code", "Code", "Code block", "code", [] { return blocks::Block{blocks::Code{}}; }},
    {"/quote", "Quote", "Block quote", "quote", [] { return blocks::Block{blocks::Quote{}}; }},
    {"/divider", "Divider", "Horizontal line", "minus", [] { return blocks::Block{blocks::Divider{}}; }},
    {"/toggle", "Toggle", "Collapsible content", "chevron-right", [] { return blocks::Block{blocks::Toggle{true, {}}}; }},
};

std::vector<SlashCommand> filter_commands(const std::string& filter)
{
    std::string needle = filter;
    // Both "" and "/" end up empty and offer the whole table.
    if (!needle.empty() && needle.front() == '/')
        needle.erase(0, 1);
    if (needle.empty())
        return BUILTIN_COMMANDS;
    needle = ascii_lower(needle);
    std::vector<SlashCommand> offered;
    for (const SlashCommand& command : BUILTIN_COMMANDS) {
        if (ascii_lower(command.trigger).find(needle) != std::string::npos
            || ascii_lower(command.label).find(needle) != std::string::npos)
            offered.push_back(command);
    }
    return offered;
}

} // namespace vorn::commands
