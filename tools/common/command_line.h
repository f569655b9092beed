// Command-line parsing shared by the tools: --help and --version, and usage
// errors that end with exit status 2 rather than CLI11's own codes.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>

namespace lumbrisk::tools {

// Adds --version to `app`, then parses. nullopt: go on; otherwise the tool
// ends with the status returned (0 after --help or --version, 2 after a
// usage error, which is reported on stderr).
std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv);

// A decimal number from `min` to `max`, both included; NaN, infinities and
// anything with other characters around the number are refused (CLI11's own
// Range lets NaN through, as every comparison with it is false).
std::optional<double> parseNumberIn(const std::string& text, double min, double max);
// The same as a CLI11 check: "must be a number from MIN to MAX".
CLI::Validator numberIn(double min, double max, const std::string& name = "NUMBER");

}  // namespace lumbrisk::tools
