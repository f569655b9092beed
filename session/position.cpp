// Bar and beat positions.
#include "session/position.h"

#include <charconv>

#include "session/session.h"

namespace lumbrisk {

namespace {

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Only a whole run of decimal digits counts: empty text, a sign, any other character or a
    // value past 64 bits gives nullopt.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

std::string quoted(std::string_view text) {
    std::string s(1, '\'');
    s.append(text);
    s.push_back('\'');
    return s;
}

}  // namespace

PositionContext positionContext(const SongSource& source) {
    PositionContext context;
    context.sections = source.sections();
    context.ticksPerBeat = static_cast<int>(source.tempo().start().ticksPerBeat);
    context.songLength = source.tempo().songLength();
    return context;
}

std::optional<std::uint32_t> parsePosition(std::string_view text, const PositionContext& context,
                                           std::string& error, PositionEdge edge) {
    // Section names are tried first, so a section named "2" hides bar 2; a section's end comes
    // from endOf and the song's length.
    if (const songc::SongSection* s = context.sections.named(text))
        return edge == PositionEdge::start ? s->tick : context.sections.endOf(*s, context.songLength);
    const int beatsPerBar = context.sections.beatsPerBar;
    const std::size_t colon = text.find(':');
    const auto bar = number(text.substr(0, colon));
    // Without a colon the position is the bar's first beat, and as an end it takes in the whole
    // bar.
    std::optional<std::uint64_t> beat = 1;
    if (colon != std::string_view::npos) beat = number(text.substr(colon + 1));
    if (!bar || !beat) {
        error = quoted(text) + " is not a position BAR or BAR:BEAT, nor a section of the song";
        return std::nullopt;
    }
    if (*bar < 1 || *beat < 1 || *beat > static_cast<std::uint64_t>(beatsPerBar)) {
        error = quoted(text) + ": bars count from 1, beats from 1 to " +
                std::to_string(beatsPerBar);
        return std::nullopt;
    }
    // An end takes in what it names: the whole bar, or the whole beat.
    std::uint64_t beats = (*bar - 1) * beatsPerBar + (*beat - 1);
    // With 4 beats per bar and 4 ticks per beat, "3:2" starts at beat 9, tick 36, and ends at beat
    // 10, tick 40; "3" ends at beat 12, tick 48.
    if (edge == PositionEdge::end) beats += colon == std::string_view::npos ? beatsPerBar : 1;
    // Bars past UINT32_MAX go straight to the out-of-range error without being multiplied; any
    // smaller position whose tick passes UINT32_MAX is refused the same way.
    const std::uint64_t tick = *bar > UINT32_MAX ? UINT64_MAX : beats * context.ticksPerBeat;
    if (tick > UINT32_MAX) {
        error = quoted(text) + " lies beyond any song";
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(tick);
}

}  // namespace lumbrisk
