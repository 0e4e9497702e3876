#pragma once
// Plain typed block values, as the slash commands build them. They carry no
// behaviour; texts are UTF-8 byte strings.

#include <cstdint>
#include <string>
#include <variant>

namespace vorn::blocks {

struct Paragraph {
    std::string text;
};

struct Heading {
    std::int32_t level = 1;
    std::string text;
};

struct Todo {
    bool checked = false;
    std::string text;
};

struct Code {
    std::string language;
    std::string code;
};

struct Quote {
    std::string text;
};

struct Divider {
};

struct Toggle {
    bool open = true;
    std::string text;
};

using Block = std::variant<Paragraph, Heading, Todo, Code, Quote, Divider, Toggle>;

// The model's type name of a block value ("paragraph", "heading", ...).
const char* type_name(const Block& block);

} // namespace vorn::blocks
