#pragma once
// Command-line parsing for the programs: options named in a table, each either a flag or an
// option with a value ("--name value" or "--name=value"); anything else, and everything after
// "--", is an operand. Pure parsing, no side effects.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A whole decimal integer or finite decimal number (no hexadecimal, no "inf"), nothing else in
// the text.
std::optional<long> parseInteger(const std::string& text);
std::optional<double> parseNumber(const std::string& text);

template <typename Options>
struct CommandLineTable {
    // Stores the option's value, or answers why it is wrong.
    using ValueSetter = std::function<std::optional<std::string>(Options&, const std::string&)>;
    std::map<std::string, ValueSetter> values;
    std::map<std::string, bool Options::*> flags;
};

// Fills `options` and `operands` from `args` (without the program name); the error text of the
// first bad argument, or nothing.
template <typename Options>
std::optional<std::string> parseCommandLine(const std::vector<std::string>& args, const CommandLineTable<Options>& table,
                                            Options& options, std::vector<std::string>& operands) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (const auto equals = arg.find('='); equals != std::string::npos) {
            name = arg.substr(0, equals);
            inlineValue = arg.substr(equals + 1);
        }
        if (const auto flag = table.flags.find(name); flag != table.flags.end()) {
            if (inlineValue) return name + " takes no value";
            options.*(flag->second) = true;
            continue;
        }
        const auto setter = table.values.find(name);
        if (setter == table.values.end()) return "unknown option " + name;
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return name + " needs a value";
        }
        if (auto error = setter->second(options, value)) return error;
    }
    return std::nullopt;
}

}  // namespace platform
