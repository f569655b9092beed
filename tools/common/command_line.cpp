// CLI11 around the tools' exit statuses.
#include "tools/common/command_line.h"

#include <cstdio>

#include "tools/common/exit_codes.h"
#include "session/version.h"

namespace lumbrisk::tools {

std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv) {
    app.set_version_flag("--version", std::string(app.get_name()) + " " + version);
    // The same command line everywhere: a path starting with "/" is a path,
    // not a Windows-style option.
    app.allow_windows_style_options(false);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        app.exit(e);
        return exitSuccess;
    } catch (const CLI::CallForAllHelp& e) {
        app.exit(e);
        return exitSuccess;
    } catch (const CLI::CallForVersion& e) {
        app.exit(e);
        return exitSuccess;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s: %s (see --help)\n", app.get_name().c_str(), e.what());
        return exitBadInput;
    }
    return std::nullopt;
}

}  // namespace lumbrisk::tools
