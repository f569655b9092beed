// Song text cut into lines of tokens, each token remembering its column.
#pragma once

#include <string_view>
#include <vector>

namespace lumbrisk::songc {

struct Token {
    std::string_view text;
    int column = 0;  // 1-based
};

struct TextLine {
    int number = 0;  // 1-based
    std::vector<Token> tokens;
};

// Splits text into non-empty lines. Tokens are separated by white space; '|'
// is always a token of its own; '#' at the start of a token starts a comment.
std::vector<TextLine> splitLines(std::string_view text);

}  // namespace lumbrisk::songc
