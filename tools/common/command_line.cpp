// CLI11 around the tools' exit statuses.
#include "tools/common/command_line.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "tools/common/exit_codes.h"
#include "session/version.h"

namespace lumbrisk::tools {

std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv) {
    // The version flag is registered before parsing so that --version is recognized, and it prints
    // the app's name followed by the build's version string.
    app.set_version_flag("--version", std::string(app.get_name()) + " " + version);
    // The same command line everywhere: a path starting with "/" is a path,
    // not a Windows-style option.
    app.allow_windows_style_options(false);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // CLI11 reports help and version requests as exceptions; app.exit prints the requested
        // text, and the tool then ends with status 0.
        app.exit(e);
        return exitSuccess;
    } catch (const CLI::CallForAllHelp& e) {
        app.exit(e);
        return exitSuccess;
    } catch (const CLI::CallForVersion& e) {
        app.exit(e);
        return exitSuccess;
    } catch (const CLI::ParseError& e) {
        // Every other parse error is printed with the tool's name and a pointer to --help, and it
        // ends with status 2 instead of CLI11's own exit code.
        std::fprintf(stderr, "%s: %s (see --help)\n", app.get_name().c_str(), e.what());
        return exitBadInput;
    }
    return std::nullopt;
}

std::optional<double> parseNumberIn(const std::string& text, double min, double max) {
    double v = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars does not depend on the locale, and it accepts no leading whitespace or plus sign.
    const auto [end, error] = std::from_chars(first, last, v, std::chars_format::general);
    // end != last refuses trailing text such as "3x", and isfinite refuses "nan" and "inf", which
    // from_chars parses.
    if (error != std::errc() || end != last || !std::isfinite(v) || v < min || v > max)
        return std::nullopt;
    return v;
}

CLI::Validator numberIn(double min, double max, const std::string& name) {
    char range[96];
    // For example, min 0 and max 1.5 give "must be a number from 0 to 1.5".
    std::snprintf(range, sizeof range, "must be a number from %g to %g", min, max);
    const std::string message = range;
    return CLI::Validator(
        [min, max, message](std::string& text) {
            // An empty string tells CLI11 that the value passed.
            return parseNumberIn(text, min, max) ? std::string() : message;
        },
        name);
}

}  // namespace lumbrisk::tools
