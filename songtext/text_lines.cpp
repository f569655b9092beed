// Cutting song text into tokens.
#include "songtext/text_lines.h"

namespace lumbrisk::songc {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::vector<TextLine> splitLines(std::string_view text) {
    std::vector<TextLine> lines;
    int number = 0;
    std::size_t start = 0;
    // The `<=` lets empty text and a final line after the last '\n' be read; such lines yield no
    // tokens and are dropped, and the loop leaves through the break at the end of the body.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        ++number;
        TextLine out;
        out.number = number;
        std::size_t i = 0;
        while (i < line.size()) {
            if (isSpace(line[i])) {
                ++i;
                continue;
            }
            // '#' ends the line only where a token would start: in `a#b` it is inside a token and
            // stays part of it.
            if (line[i] == '#') break;
            const std::size_t tokenStart = i;
            // A '|' is cut off even inside a word, so `a|b` gives three tokens, `a`, `|` and `b`.
            if (line[i] == '|') {
                ++i;
            } else {
                while (i < line.size() && !isSpace(line[i]) && line[i] != '|')
                    ++i;
            }
            // Columns count bytes from 1, so a tab counts as one column.
            out.tokens.push_back(
                {line.substr(tokenStart, i - tokenStart), static_cast<int>(tokenStart) + 1});
        }
        if (!out.tokens.empty()) lines.push_back(std::move(out));
        if (end == text.size()) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace lumbrisk::songc
