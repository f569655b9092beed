// Reading `section` lines of song text, and the sections file beside an image.
#include "songtext/sections.h"

#include <algorithm>

#include "songtext/values.h"

namespace lumbrisk::songc {

namespace {

// Bounds a sections file from outside cannot go beyond.
constexpr std::size_t maxSections = 4096;
// Names longer than this are refused by isSectionName, so neither song text nor a sections file
// can bring in a longer one.
constexpr std::size_t maxSectionName = 64;

// A name is 1 to 64 characters: a letter or '_' first, then letters, digits, '_' or '-'. "verse-2"
// passes, while "2nd" fails on its first character.
bool isSectionName(std::string_view s) {
    if (s.empty() || s.size() > maxSectionName) return false;
    auto alpha = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!alpha(s[0])) return false;
    return std::all_of(s.begin(), s.end(),
                       [&](char c) { return alpha(c) || c == '-' || (c >= '0' && c <= '9'); });
}

// Keeps messages short by showing at most the first 40 characters, in single quotes. A
// 50-character name prints as its first 40 characters followed by "...'".
std::string quoted(std::string_view s) {
    std::string q = "'";
    q.append(s.substr(0, 40));
    q.append(s.size() > 40 ? "...'" : "'");
    return q;
}

}  // namespace

// Keeps the last section whose tick is at or before the given one, so it depends on orderSections
// having run first. With sections at 0 and 960, tick 500 gives the first, 960 the second, and any
// tick before the first section gives nullptr.
const SongSection* SongSections::at(std::uint32_t tick) const {
    const SongSection* found = nullptr;
    for (const SongSection& s : sections)
        if (s.tick <= tick) found = &s;
    return found;
}

// The match is exact and case-sensitive, so "Verse" and "verse" are two names.
const SongSection* SongSections::named(std::string_view name) const {
    for (const SongSection& s : sections)
        if (s.name == name) return &s;
    return nullptr;
}

// Takes the first section with a larger tick, which is the next one only when the list is sorted.
// Sections sharing s's tick are passed over. With sections at 0 and 960 and a song length of 800,
// the first ends at min(960, 800) = 800.
std::uint32_t SongSections::endOf(const SongSection& s, std::uint32_t songLength) const {
    for (const SongSection& next : sections)
        if (next.tick > s.tick) return std::min(next.tick, songLength);
    return songLength;
}

// The checks run in a fixed order: name present, well formed, not taken, position present, no
// extra tokens, room for another section. Only after all of them is `position` called, so it never
// sees a rejected line. The section is appended unsorted.
std::optional<SectionProblem> readSectionLine(
    const TextLine& line, const std::function<std::int64_t(const Token&)>& position,
    SongSections& into) {
    const Token& keyword = line.tokens[0];
    // One column past the keyword and a space, where the missing name would start.
    const int after = keyword.column + static_cast<int>(keyword.text.size()) + 1;
    if (line.tokens.size() < 2) return SectionProblem{after, "expected a section name"};
    const Token& name = line.tokens[1];
    if (!isSectionName(name.text))
        return SectionProblem{name.column,
                              "expected a section name (letters, digits, '_' and '-', not "
                              "starting with a digit), found " +
                                  quoted(name.text)};
    if (into.named(name.text) != nullptr)
        return SectionProblem{name.column,
                              "there is already a section called " + quoted(name.text)};
    if (line.tokens.size() < 3)
        return SectionProblem{name.column + static_cast<int>(name.text.size()) + 1,
                              "expected where the section starts (bar:beat[:tick] or a tick)"};
    if (line.tokens.size() > 3)
        return SectionProblem{line.tokens[3].column, "unexpected " + quoted(line.tokens[3].text)};
    if (into.sections.size() >= maxSections)
        return SectionProblem{keyword.column, "a song has at most 4096 sections"};
    const std::int64_t tick = position(line.tokens[2]);
    // readSectionsFile's converter returns -1 for a tick it cannot use, so such a tick is reported
    // here too.
    if (tick < 0)
        return SectionProblem{line.tokens[2].column, "a section cannot start before the song"};
    into.sections.push_back({std::string(name.text), static_cast<std::uint32_t>(tick)});
    return std::nullopt;
}

// A stable sort keeps sections with equal ticks in written order.
void orderSections(SongSections& sections) {
    std::stable_sort(sections.sections.begin(), sections.sections.end(),
                     [](const SongSection& a, const SongSection& b) { return a.tick < b.tick; });
}

// Ticks are written as plain integers, the only position form readSectionsFile's converter
// accepts.
std::string writeSectionsFile(const SongSections& sections) {
    std::string text = "beatsPerBar " + std::to_string(sections.beatsPerBar) + "\n";
    for (const SongSection& s : sections.sections)
        text += "section " + s.name + " " + std::to_string(s.tick) + "\n";
    return text;
}

// Stops at the first bad line and sets `why` to "line N: message", dropping the column. A repeated
// beatsPerBar line overrides the earlier one. Positions must be integers from 0 to UINT32_MAX.
std::optional<SongSections> readSectionsFile(std::string_view text, std::string& why) {
    SongSections out;
    for (const TextLine& line : splitLines(text)) {
        auto problem = [&](const std::string& what) {
            why = "line " + std::to_string(line.number) + ": " + what;
            return std::nullopt;
        };
        const std::string_view first = line.tokens[0].text;
        if (first == "beatsPerBar") {
            auto n = line.tokens.size() == 2 ? parseInteger(line.tokens[1].text) : std::nullopt;
            if (!n || *n < 1 || *n > 255) return problem("expected beatsPerBar 1 ... 255");
            out.beatsPerBar = static_cast<int>(*n);
        } else if (first == "section") {
            auto tick = [](const Token& t) -> std::int64_t {
                auto v = parseInteger(t.text);
                return v && *v >= 0 && *v <= UINT32_MAX ? *v : -1;
            };
            if (auto p = readSectionLine(line, tick, out)) return problem(p->message);
        } else {
            return problem("expected 'beatsPerBar' or 'section', found " + quoted(first));
        }
    }
    // Sorting after all lines are read lets the file list sections in any order.
    orderSections(out);
    return out;
}

}  // namespace lumbrisk::songc
