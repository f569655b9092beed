// The version the tools print for --version.
#pragma once

namespace lumbrisk::tools {

constexpr const char* version = "0.1.0";

}  // namespace lumbrisk::tools
