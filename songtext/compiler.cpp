// The song compiler: song text in, a validated song image out, or diagnostics
// that name the line, the column and what was expected.
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/image_writer.h"
#include "engine/song.h"
#include "engine/song_data.h"
#include "engine/unit_type.h"
#include "engine/validator.h"
#include "songtext/sections.h"
#include "songtext/song_text.h"
#include "songtext/static_data.h"
#include "songtext/text_lines.h"
#include "songtext/pattern_reuse.h"
#include "songtext/values.h"
#include "songtext/warnings.h"

namespace lumbrisk::songc {

std::string Diagnostic::text() const {
    std::string s = file;
    if (line > 0) s += ":" + std::to_string(line) + ":" + std::to_string(column);
    return s + ": " + message;
}

namespace {

// Bounds that keep any input, however large its numbers, cheap to compile.
// One mistake gives one error, so a screenful is plenty.
constexpr std::size_t maxDiagnostics = 20;
// A preset body is replayed once for every `use` of it, so nested uses multiply. The counter in
// applyBody adds up every replayed statement across all machines and stops the compile once it
// passes this total (2^20).
constexpr std::size_t maxReplayedStatements = std::size_t{1} << 20;
// Bounds the patterns one `play` line expands to, and also the song's total event count kept in
// eventCount_.
constexpr std::size_t maxEvents = maxSongEvents;
// Limits both a `rows N` declaration and the growth from `N:` row prefixes, so a row number must
// be at most one less than this.
constexpr std::size_t maxRowsPerPattern = 65535;
// Bounds each `xN` on its own and also the product of chained repeats such as `x3 x5`.
constexpr std::int64_t maxRepeat = 65535;

// The words that can start a top-level line. parseTopLevel uses them to decide whether a failed
// line was a known statement or a misspelt keyword. The unknown-statement error also uses them for
// its "did you mean" hint. `end` is handled separately.
const std::array<std::string_view, 10> topKeywords{"machine", "preset",      "pattern",
                                                   "sequence", "tempo",      "output",
                                                   "length",  "header",      "beatsPerBar",
                                                   "section"};

// Thrown by fail, failLine and need, and caught by guard, which turns it into a Diagnostic
// carrying this line and column.
struct Failure {
    int line;
    int column;
    std::string message;
};

// Accepts an ASCII letter or '_' first, then letters, digits and '_', for at most 64 characters.
// For example, "lead_2" passes, while "2lead", "" and "a-b" fail.
bool isIdentifier(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    auto alpha = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!alpha(s[0])) return false;
    return std::all_of(s.begin(), s.end(),
                       [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

// Keeps messages short: a token longer than 40 characters is cut to its first 40 and followed by
// "..." inside the quotes.
std::string quoted(std::string_view s) {
    if (s.size() > 40) return "'" + std::string(s.substr(0, 40)) + "...'";
    return "'" + std::string(s) + "'";
}

// One parsed setting waiting to be placed in a parameter block: a width of 1 or 2 bytes at offset,
// stored little-endian.
struct ByteWrite {
    std::uint16_t offset;
    std::uint8_t width;
    std::uint32_t value;
};

// Does no bounds check, so callers must keep base + offset + width inside the block; findParam and
// fillNoChange only pass parameters that fit. For example, value 0x1234 with width 2 stores 0x34
// and then 0x12.
void applyWrite(std::vector<std::uint8_t>& block, std::size_t base, const ByteWrite& w) {
    block[base + w.offset] = static_cast<std::uint8_t>(w.value & 0xFF);
    if (w.width == 2) block[base + w.offset + 1] = static_cast<std::uint8_t>(w.value >> 8);
}

// Fills a block (or one track's part) with the no-change marker of every field.
void fillNoChange(std::vector<std::uint8_t>& block, std::size_t base, std::size_t size,
                  std::span<const ParamInfo> params) {
    for (const ParamInfo& p : params) {
        // Parameters that do not fit the block, or whose width is not 1 or 2, are skipped. The
        // bytes they would cover keep the 0xFF that every caller assigns first.
        if (p.width < 1 || p.width > 2 || p.offset + p.width > size) continue;
        applyWrite(block, base, {p.offset, p.width, p.noChange});
    }
}

// One statement of a machine or preset body, checked against its type.
struct Statement {
    // Kind decides which of the fields below carry meaning: writes for global and track, name for
    // use and input, and so on.
    enum class Kind { global, track, use, input, envelope, program, data } kind;
    const TextLine* line = nullptr;
    std::vector<ByteWrite> writes;
    // A `*` selector sets allTracks. Otherwise firstTrack..lastTrack is an inclusive range, with
    // both ends equal for a single track number.
    bool allTracks = false;
    std::int64_t firstTrack = 0, lastTrack = 0;
    Token name;  // use: the base; input: the machine
    // gain keeps 1.0 when an `input` line gives no gain, and inputByte keeps 0 without `byte N`.
    float gain = 1.0f;
    std::uint8_t inputByte = 0;
    // The slot among the type's static envelopes that this statement replaces.
    std::size_t envelopeIndex = 0;
    Envelope envelope;
    SampleProgram program;
    std::vector<std::uint8_t> data;
};

// A parsed but not yet applied machine or preset. Its statements are replayed later by applyBody,
// so a `use` can copy a base's settings into the machine at the point where it appears.
struct Body {
    const TextLine* header = nullptr;
    std::string name;
    const UnitDescriptor* type = nullptr;
    std::vector<Statement> statements;
};

// inputNames and inputStatements are gathered only from the machine's own body, never from bases
// it uses, and stay index-aligned. patternNames is indexed like data.patterns.
struct MachineBuild {
    Body body;
    std::uint16_t trackCount = 0;
    MachineData data;
    std::vector<std::string> inputNames;
    std::vector<const Statement*> inputStatements;
    std::vector<std::string> patternNames;
};

// The header and every inner line up to the block's closing `end`. That `end` itself is left out,
// but the headers and `end`s of nested blocks are kept.
struct BlockLines {
    const TextLine* header = nullptr;
    std::vector<const TextLine*> lines;
};

// Holds all state of one compile. Each instance is built and run once by compileSongText.
class Compiler {
  public:
    Compiler(std::string_view text, std::string_view fileName)
        : fileName_(fileName), lines_(splitLines(text)) {}

    // Runs three phases: parse the top level, build the song, then read the sections. Each later
    // phase runs only if no diagnostic has been recorded yet, so one early mistake does not set
    // off a cascade. Only an error-free compile is written to an image and validated.
    CompileResult run() {
        CompileResult result;
        try {
            guard([&] { parseTopLevel(); });
            if (diagnostics_.empty()) guard([&] { buildSong(); });
            if (diagnostics_.empty()) readSections();
        } catch (const TooMany&) {
            // TooMany is thrown once guard has stored maxDiagnostics entries, so this note makes
            // the list one longer than the limit.
            diagnostics_.push_back({std::string(fileName_), 0, 0,
                                    "too many errors; stopping after " +
                                        std::to_string(maxDiagnostics)});
        }
        if (diagnostics_.empty()) {
            // Validation is a last check on the writer's output. A problem here becomes a
            // whole-file diagnostic, and no image is returned.
            std::vector<std::uint8_t> image = writeImage(song_);
            if (auto problem = validateImage(image)) {
                diagnostics_.push_back({std::string(fileName_), 0, 0,
                                        "the compiled image is not valid: " + problem->text()});
            } else {
                result.image = std::move(image);
                // Index 0 is the master and index k is the machine that machineIndex_ numbers k,
                // so these names match the machine numbers in the image.
                result.machineNames.push_back("master");
                for (const MachineBuild& m : machines_)
                    result.machineNames.push_back(m.body.name);
                result.patternNames.push_back(masterPatternNames_);
                for (const MachineBuild& m : machines_)
                    result.patternNames.push_back(m.patternNames);
                // Warnings are collected only for a compile that succeeded. A failed compile
                // returns its errors alone.
                result.warnings = collectWarnings();
                result.sections = std::move(sections_);
            }
        }
        // Returned in every case. An empty list means result.image holds a validated song.
        result.diagnostics = std::move(diagnostics_);
        return result;
    }

  private:
    // ---- diagnostics -------------------------------------------------------

    [[noreturn]] void fail(const TextLine& line, const Token& token, std::string message) const {
        // Never returns: the throw unwinds to the nearest guard, which records the position of the
        // given token.
        throw Failure{line.number, token.column, std::move(message)};
    }
    [[noreturn]] void failLine(const TextLine& line, std::string message) const {
        // Reports at the line's first token, or at column 1 if the line has no tokens.
        throw Failure{line.number, line.tokens.empty() ? 1 : line.tokens[0].column,
                      std::move(message)};
    }
    // Returns false when f failed, so callers can skip lines or mark names as broken. A diagnostic
    // is stored only while the list is under maxDiagnostics. Reaching the limit throws TooMany,
    // which no inner guard catches because it is not a Failure, so it unwinds straight to run.
    template <typename F>
    bool guard(F&& f) {
        try {
            f();
            return true;
        } catch (const Failure& failure) {
            if (diagnostics_.size() < maxDiagnostics)
                diagnostics_.push_back(
                    {std::string(fileName_), failure.line, failure.column, failure.message});
            if (diagnostics_.size() >= maxDiagnostics) throw TooMany{};
            return false;
        }
    }
    struct TooMany {};

    void warn(const TextLine& line, const Token& token, std::string message) const {
        // An empty message means no warning. Helpers such as markerValueWarning or curveWarning
        // can return "" to stay silent, and callers pass their result through unchecked.
        if (!message.empty())
            warnings_.push_back({std::string(fileName_), line.number, token.column, message});
    }

    // The warnings of parsing and those about the song as a whole, in line order.
    std::vector<Diagnostic> collectWarnings() {
        // Builds parallel tables indexed by machine number, with 0 for the master, for
        // songWarnings. The master has a default spot, and each machine's spot is its name token.
        // That token exists because parseBodyBlock required it before adding the machine.
        SongSources sources;
        sources.file = fileName_;
        sources.machineNames.push_back("master");
        sources.machineSpots.push_back({});
        for (const MachineBuild& m : machines_) {
            sources.machineNames.push_back(m.body.name);
            sources.machineSpots.push_back({m.body.header->number, m.body.header->tokens[1].column});
        }
        sources.patternNames.resize(machines_.size() + 1);
        sources.patternSpots.resize(machines_.size() + 1);
        sources.patternIsSource.resize(machines_.size() + 1);
        sources.patternNames[0] = masterPatternNames_;
        for (std::size_t m = 0; m < machines_.size(); ++m)
            sources.patternNames[m + 1] = machines_[m].patternNames;
        // Owners with no patterns keep the empty vectors that resize gave them.
        for (auto& [machine, spots] : patternSpots_)
            sources.patternSpots[machine] = spots;
        for (auto& [machine, used] : patternIsSource_)
            sources.patternIsSource[machine] = used;
        std::vector<Diagnostic> all = std::move(warnings_);
        for (Diagnostic& d : songWarnings(song_, sources))
            all.push_back(std::move(d));
        // The stable sort orders by line, then column. At equal positions, parse warnings stay
        // ahead of song warnings because they were added first.
        std::stable_sort(all.begin(), all.end(), [](const Diagnostic& a, const Diagnostic& b) {
            return a.line != b.line ? a.line < b.line : a.column < b.column;
        });
        return all;
    }

    // Relies on the line having at least one token. When token i is missing, the error points one
    // column past the end of the last token. For example, if "tempo" is the last token, at column
    // 1, the error is at column 7.
    const Token& need(const TextLine& line, std::size_t i, const char* what) const {
        if (i >= line.tokens.size()) {
            const Token& last = line.tokens.back();
            throw Failure{line.number, last.column + static_cast<int>(last.text.size()) + 1,
                          std::string("expected ") + what};
        }
        return line.tokens[i];
    }
    void noMore(const TextLine& line, std::size_t i) const {
        // Any token at index i or after is an error, reported at the first extra token.
        if (i < line.tokens.size())
            fail(line, line.tokens[i], "unexpected " + quoted(line.tokens[i].text));
    }
    // Both bounds are inclusive, and the message shows them. For example, "300" for ticks per beat
    // gives "expected ticks per beat (1 ... 254), found '300'".
    std::int64_t integer(const TextLine& line, const Token& t, std::int64_t lo, std::int64_t hi,
                         const char* what) const {
        auto v = parseInteger(t.text);
        if (!v || *v < lo || *v > hi)
            fail(line, t,
                 std::string("expected ") + what + " (" + std::to_string(lo) + " ... " +
                     std::to_string(hi) + "), found " + quoted(t.text));
        return *v;
    }

    // ---- block structure ---------------------------------------------------

    // What a line inside a block opens: nested blocks close with `end`.
    enum class Context { flat, body, program, step, envelope };

    // Tells which nested block a line opens inside the given context. In a body, `envelope` and
    // `program` open blocks. In a program, step kinds marked as blocks open one. In a step, a lone
    // word naming an envelope field of any step kind opens an envelope. Pattern and sequence
    // blocks are flat and open nothing, so their first lone `end` closes them.
    static std::optional<Context> opens(Context context, const TextLine& line) {
        const std::string_view first = line.tokens[0].text;
        switch (context) {
            case Context::body:
                if (first == "envelope") return Context::envelope;
                if (first == "program") return Context::program;
                return std::nullopt;
            case Context::program:
                if (const StepKind* kind = stepKindByName(first);
                    kind != nullptr && stepIsBlock(*kind))
                    return Context::step;
                return std::nullopt;
            case Context::step:
                if (line.tokens.size() == 1)
                    for (const StepKind& kind : stepKinds())
                        for (const StepField& f : kind.fields)
                            if (f.kind == FieldKind::envelope && fieldNamed(f, first))
                                return Context::envelope;
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }

    // Collects the lines of a block up to its `end`, following nested blocks.
    // A top-level keyword ends the block early, with a diagnostic.
    BlockLines collectBlock(std::size_t& i, Context context) {
        BlockLines block;
        block.header = &lines_[i];
        ++i;
        std::vector<Context> stack{context};
        while (i < lines_.size()) {
            const TextLine& line = lines_[i];
            const std::string_view first = line.tokens[0].text;
            // Only a lone `end` closes a block. A line such as "end 3" is kept as an ordinary
            // line.
            if (first == "end" && line.tokens.size() == 1) {
                stack.pop_back();
                if (stack.empty()) {
                    ++i;
                    return block;
                }
            } else if (first == "machine" || first == "preset" || first == "pattern" ||
                       first == "sequence") {
                // Only block keywords end a block early: words such as `length`
                // also name fields inside blocks.
                guard([&] {
                    // The error is reported at the block's header. The next block's keyword line
                    // is not consumed, so parseTopLevel reads it as a new block.
                    failLine(*block.header, "missing 'end' for " +
                                                quoted(block.header->tokens[0].text) + " (line " +
                                                std::to_string(line.number) +
                                                " starts the next block)");
                });
                return block;
            } else if (auto inner = opens(stack.back(), line)) {
                // A nested block's header is pushed here and still kept in block.lines below. The
                // parsing functions walk the nesting again themselves.
                stack.push_back(*inner);
            } else if (stack.back() == Context::program && stepKindByName(first) == nullptr &&
                       first != "step" && i + 1 < lines_.size() &&
                       lines_[i + 1].tokens[0].column > line.tokens[0].column) {
                // A misspelt step with lines indented below it: its block, so
                // that one mistake does not unbalance the rest.
                stack.push_back(Context::step);
            }
            // Every line that does not close the outer block is kept, including nested `end`s.
            block.lines.push_back(&line);
            ++i;
        }
        // The text ended without the outer `end`. The lines collected so far are still returned
        // and parsed, so their own errors are reported as well.
        guard([&] {
            failLine(*block.header, "missing 'end' for " + quoted(block.header->tokens[0].text));
        });
        return block;
    }

    // Where the statement at `at` ends when it failed: past the `end` of the
    // block it opens, if it opens one, so the block's lines are not read as
    // statements of their own (one mistake, one error).
    static std::size_t skipNested(const std::vector<const TextLine*>& lines, std::size_t at,
                                  Context context) {
        // If the failed statement opens no block, it takes one line. Otherwise this skips to just
        // past the matching `end`, following deeper blocks. For example, a failed `envelope` line
        // followed by three segment lines and `end` makes the result at + 5.
        auto inner = opens(context, *lines[at]);
        if (!inner) return at + 1;
        std::vector<Context> stack{*inner};
        std::size_t i = at + 1;
        while (i < lines.size() && !stack.empty()) {
            const TextLine& line = *lines[i++];
            if (line.tokens[0].text == "end" && line.tokens.size() == 1)
                stack.pop_back();
            else if (auto deeper = opens(stack.back(), line))
                stack.push_back(*deeper);
        }
        return i;
    }

    // After a line that named no step: the lines indented below it and the
    // `end` in line with it, which belonged to the step it meant.
    static std::size_t skipIndented(const std::vector<const TextLine*>& lines, std::size_t at) {
        // For example, an unknown step at column 5, followed by two lines at column 9 and a lone
        // `end` at column 5, skips all four lines. The `end` is taken only if at least one
        // indented line came first and it sits at the step's column.
        const int column = lines[at]->tokens[0].column;
        std::size_t i = at + 1;
        while (i < lines.size() && lines[i]->tokens[0].column > column)
            ++i;
        if (i > at + 1 && i < lines.size() && lines[i]->tokens[0].column == column &&
            lines[i]->tokens[0].text == "end" && lines[i]->tokens.size() == 1)
            ++i;
        return i;
    }

    // ---- top level ---------------------------------------------------------

    void parseTopLevel() {
        // A single pass. Machine and preset bodies are parsed as soon as they are collected, so a
        // `use` can only find a base defined earlier in the file. Pattern and sequence blocks are
        // only stored here, and buildSong parses them once every machine is known.
        std::size_t i = 0;
        while (i < lines_.size()) {
            const TextLine& line = lines_[i];
            const std::string_view first = line.tokens[0].text;
            if (first == "machine" || first == "preset") {
                BlockLines block = collectBlock(i, Context::body);
                // A body that failed as a whole is not reported again by
                // every `use` of it.
                if (!guard([&] { parseBodyBlock(block, first == "machine"); }) &&
                    line.tokens.size() > 1)
                    brokenNames_.insert(std::string(line.tokens[1].text));
            } else if (first == "pattern" && line.tokens.size() > 3 &&
                       line.tokens[3].text == "from") {
                // A pattern made from another is one line, without `end`.
                patternBlocks_.push_back(BlockLines{&line, {}});
                // The `from` form is a single line with no block, so only this line is consumed.
                ++i;
            } else if (first == "pattern") {
                patternBlocks_.push_back(collectBlock(i, Context::flat));
            } else if (first == "sequence") {
                sequenceBlocks_.push_back(collectBlock(i, Context::flat));
            } else {
                // Lines of any other word are parsed on the spot. known is true for the top-level
                // words and for `end`.
                const bool known = std::find(topKeywords.begin(), topKeywords.end(), first) !=
                                       topKeywords.end() ||
                                   first == "end";
                ++i;
                // A misspelt block keyword: its indented lines and its `end`
                // go with it rather than each giving an error of its own.
                if (!guard([&] { parseTopStatement(line); }) && !known) {
                    // Recovery applies only to unknown words. After a misspelt block keyword such
                    // as `machnie`, the lines indented below it are skipped, and so is a lone
                    // `end` right after them (at any column). A known statement that fails takes
                    // only its own line.
                    const std::size_t from = i;
                    while (i < lines_.size() && lines_[i].tokens[0].column > line.tokens[0].column)
                        ++i;
                    if (i > from && i < lines_.size() && lines_[i].tokens.size() == 1 &&
                        lines_[i].tokens[0].text == "end")
                        ++i;
                }
            }
        }
    }

    // Only tempo, beatsPerBar and header are parsed here. Output, length and section lines are
    // only recorded, and are read once the machines, patterns and tempo are known.
    void parseTopStatement(const TextLine& line) {
        const std::string_view first = line.tokens[0].text;
        if (first == "tempo") {
            // A second tempo line is an error, and the first one stays in force.
            if (tempoLine_ != nullptr)
                fail(line, line.tokens[0],
                     "the tempo is already set on line " + std::to_string(tempoLine_->number));
            tempoLine_ = &line;
            // Beats per minute must lie in 1..65534 and ticks per beat in 1..254.
            song_.master.beatsPerMinute = static_cast<std::uint16_t>(
                integer(line, need(line, 1, "beats per minute"), 1, 65534, "beats per minute"));
            song_.master.ticksPerBeat = static_cast<std::uint8_t>(
                integer(line, need(line, 2, "ticks per beat"), 1, 254, "ticks per beat"));
            std::size_t k = 3;
            // An optional `unused N` pair may follow the two numbers.
            if (k < line.tokens.size() && line.tokens[k].text == "unused") {
                song_.master.unused = static_cast<std::uint16_t>(
                    integer(line, need(line, k + 1, "a number"), 0, 65535, "a number"));
                k += 2;
            }
            noMore(line, k);
            // The product is checked after both numbers are parsed and is reported at the
            // beats-per-minute token. For example, `tempo 120 4` gives 480, which must not exceed
            // maxTempoProduct.
            const std::uint64_t product =
                std::uint64_t{song_.master.beatsPerMinute} * song_.master.ticksPerBeat;
            if (product > static_cast<std::uint64_t>(maxTempoProduct))
                fail(line, line.tokens[1],
                     "beats per minute x ticks per beat must be at most " +
                         std::to_string(maxTempoProduct));
        } else if (first == "beatsPerBar") {
            // A later line overwrites an earlier one, since no duplicate check is made. position
            // and `N bars` lengths read it only after parsing ends, so its place in the file does
            // not matter.
            beatsPerBar_ = integer(line, need(line, 1, "beats per bar"), 1, 255, "beats per bar");
            noMore(line, 2);
        } else if (first == "output") {
            outputLines_.push_back(&line);
        } else if (first == "length") {
            // Only the first length line is kept. parseLength reads its contents after the
            // sequences have set playEnd_.
            if (lengthLine_ != nullptr)
                fail(line, line.tokens[0],
                     "the length is already set on line " + std::to_string(lengthLine_->number));
            lengthLine_ = &line;
        } else if (first == "section") {
            sectionLines_.push_back(&line);
        } else if (first == "header") {
            // Two signed 32-bit numbers stored as the song's header fields.
            song_.header0 = static_cast<std::int32_t>(
                integer(line, need(line, 1, "a number"), INT32_MIN, INT32_MAX, "a 32-bit number"));
            song_.header1 = static_cast<std::int32_t>(
                integer(line, need(line, 2, "a number"), INT32_MIN, INT32_MAX, "a 32-bit number"));
            noMore(line, 3);
        } else if (first == "end") {
            // collectBlock consumes the `end` of every block it collects, so any `end` reaching
            // the top level closes nothing.
            fail(line, line.tokens[0], "'end' without a block to close");
        } else {
            // The hint is added only when closestName suggests one.
            std::string hint = closestName(first, topKeywords);
            fail(line, line.tokens[0],
                 "unknown statement " + quoted(first) +
                     " (expected machine, preset, pattern, sequence, "
                     "tempo, output, length, header, beatsPerBar or section" +
                     (hint.empty() ? std::string(")") : "; did you mean '" + hint + "'?)"));
        }
    }

    // Sections are read once the tempo and the bar are known, whatever the
    // order of the lines.
    void readSections() {
        // Runs only when parsing and building succeeded, so the tempo is set. readSectionLine
        // turns each position through position() and returns its own problem with a column. That
        // problem becomes a Failure through a token with empty text at that column. orderSections
        // then sorts whatever was read.
        sections_.beatsPerBar = static_cast<int>(beatsPerBar_);
        for (const TextLine* line : sectionLines_) {
            guard([&] {
                auto tick = [&](const Token& t) { return position(*line, t); };
                if (auto problem = readSectionLine(*line, tick, sections_))
                    fail(*line, Token{{}, problem->column}, problem->message);
            });
        }
        orderSections(sections_);
    }

    // ---- machine and preset bodies -----------------------------------------

    void checkNewName(const TextLine& line, const Token& t) {
        // Machines and presets share one namespace. 'master' is reserved, and a reused name
        // reports the line of its first definition.
        if (!isIdentifier(t.text))
            fail(line, t,
                 "expected a name (letters, digits and '_', not starting with a digit), found " +
                     quoted(t.text));
        if (t.text == "master") fail(line, t, "'master' is the name of machine 0");
        if (names_.count(std::string(t.text)))
            fail(line, t,
                 quoted(t.text) + " is already defined on line " +
                     std::to_string(names_[std::string(t.text)]));
    }

    const UnitDescriptor* parseType(const TextLine& line, const Token& t) {
        const UnitDescriptor* d = unitDescriptorByName(t.text);
        // The master's own type cannot be declared. The list in the message covers type numbers
        // 1..unitTypeCount-1, which leaves the master out.
        if (d == nullptr || d->type == UnitType::master) {
            std::vector<std::string_view> typeNames;
            for (int k = 1; k < unitTypeCount; ++k)
                typeNames.push_back(unitTypeName(static_cast<std::uint8_t>(k)));
            std::string hint = closestName(t.text, typeNames);
            std::string all;
            for (std::string_view n : typeNames)
                all += (all.empty() ? "" : ", ") + std::string(n);
            fail(line, t,
                 "unknown unit type " + quoted(t.text) + " (expected one of " + all + ")" +
                     (hint.empty() ? "" : "; did you mean '" + hint + "'?"));
        }
        return d;
    }

    // Reads `machine NAME TYPE [tracks N]` or `preset NAME TYPE`. Only machines accept `tracks`,
    // so a preset with it fails in noMore. A header error throws out of this function, and the
    // body's statements are then never read.
    void parseBodyBlock(const BlockLines& block, bool isMachine) {
        const TextLine& header = *block.header;
        const Token& nameToken = need(header, 1, isMachine ? "a machine name" : "a preset name");
        checkNewName(header, nameToken);
        Body body;
        body.header = &header;
        body.name = std::string(nameToken.text);
        body.type = parseType(header, need(header, 2, "a unit type"));
        std::size_t k = 3;
        std::uint16_t trackCount = 0;
        if (isMachine) {
            if (k < header.tokens.size() && header.tokens[k].text == "tracks") {
                // A type with no track bytes accepts any count up to 65535. Its rows still hold no
                // track cells, because parseRow reads tracks only when trackSize > 0.
                const std::int64_t maxTracks =
                    body.type->trackSize > 0 ? body.type->maxTracks : 65535;
                trackCount = static_cast<std::uint16_t>(integer(
                    header, need(header, k + 1, "a track count"), 0, maxTracks, "a track count"));
                k += 2;
            }
            // Only machines must be creatable in this build. A preset of such a type still parses.
            if (body.type->create == nullptr)
                fail(header, header.tokens[2],
                     "unit type " + std::string(body.type->name) +
                         " is not available in this build");
        }
        noMore(header, k);
        // The name is recorded only after the header passes, so a failed header does not also
        // produce a "defined on line" error later.
        names_[body.name] = header.number;
        std::size_t i = 0;
        while (i < block.lines.size()) {
            const std::size_t at = i;
            // parseBodyStatement may already have moved i past several lines, for example
            // consecutive `data` lines. Taking the larger of that and skipNested's result keeps
            // the loop from reading any line twice.
            if (!guard([&] { parseBodyStatement(body, block.lines, i, isMachine); }))
                i = std::max(i, skipNested(block.lines, at, Context::body));
        }
        if (isMachine) {
            MachineBuild m;
            m.body = std::move(body);
            m.trackCount = trackCount;
            machines_.push_back(std::move(m));
            // Machine numbers count from 1, because 0 is the master. The value stored is therefore
            // the vector's size after the push.
            machineIndex_[machines_.back().body.name] = machines_.size();
        } else {
            presets_[body.name] = std::move(body);
        }
    }

    // Parses `name value` pairs into writes against `params` of a block of `size` bytes.
    std::vector<ByteWrite> parsePairs(const TextLine& line, std::size_t from,
                                      std::span<const ParamInfo> params, std::size_t size,
                                      const UnitDescriptor& type, const char* blockWhat) {
        // Tokens from index from alternate between names and values. For example, "cutoff 40 res
        // 10" gives two writes. A line with no pairs reports "expected a parameter name", and a
        // name without a value reports "expected a value".
        std::vector<ByteWrite> writes;
        if (from >= line.tokens.size()) need(line, from, "a parameter name");
        for (std::size_t k = from; k < line.tokens.size(); k += 2) {
            const Token& nameToken = line.tokens[k];
            const ParamInfo param = findParam(line, nameToken, params, size, type, blockWhat);
            const Token& valueToken = need(line, k + 1, "a value");
            writes.push_back(paramWrite(line, valueToken, param));
        }
        return writes;
    }

    ParamInfo findParam(const TextLine& line, const Token& t, std::span<const ParamInfo> params,
                        std::size_t size, const UnitDescriptor& type, const char* blockWhat) const {
        // `@N` addresses raw byte N of the block, from 0 to size-1, as a one-byte parameter whose
        // no-change value is 0xFF.
        if (!t.text.empty() && t.text[0] == '@') {
            auto offset = parseInteger(t.text.substr(1));
            if (!offset || *offset < 0 || static_cast<std::size_t>(*offset) >= size)
                fail(line, t,
                     quoted(t.text) + " names no byte of the " + blockWhat + " (" +
                         std::to_string(size) + " bytes)");
            return ParamInfo{.name = t.text,
                             .offset = static_cast<std::uint16_t>(*offset),
                             .width = 1,
                             .noChange = 0xFF};
        }
        // A named parameter matches only if it fits within size. A parameter that does not fit is
        // treated as unknown.
        for (const ParamInfo& p : params)
            if (p.name == t.text && p.offset + p.width <= size) return p;
        std::vector<std::string_view> names;
        for (const ParamInfo& p : params)
            names.push_back(p.name);
        std::string hint = closestName(t.text, names);
        std::string message =
            "unknown parameter " + quoted(t.text) + " for " + std::string(type.name);
        // Types without named parameters in this block get advice to use @N instead of a name
        // hint.
        if (params.empty())
            message += " (" + std::string(type.name) + " has no named " + blockWhat +
                       " parameters; write @N for byte N)";
        else if (!hint.empty())
            message += " (did you mean '" + hint + "'?)";
        fail(line, t, message);
    }

    ByteWrite paramWrite(const TextLine& line, const Token& valueToken,
                         const ParamInfo& param) const {
        std::string expected;
        // parseParamValue fills expected with a description of what it wanted when it rejects the
        // text.
        auto value = parseParamValue(param, valueToken.text, expected);
        if (!value)
            fail(line, valueToken,
                 "bad value " + quoted(valueToken.text) + " for " + std::string(param.name) +
                     ": expected " + expected);
        // A number that happens to be the marker is written on purpose in no
        // song; `@N` bytes are raw and left alone.
        if (!param.name.starts_with("@") && parseInteger(valueToken.text))
            warn(line, valueToken, markerValueWarning(param, *value));
        return {param.offset, param.width, *value};
    }

    // Consumes line i, and for envelope, program and data statements also the lines that follow.
    // The statement is stored, not applied: any line starting with an unknown word is read as
    // global `name value` pairs.
    void parseBodyStatement(Body& body, const std::vector<const TextLine*>& lines, std::size_t& i,
                            bool isMachine) {
        const TextLine& line = *lines[i];
        ++i;
        const UnitDescriptor& type = *body.type;
        const std::string_view first = line.tokens[0].text;
        Statement s;
        s.line = &line;
        if (first == "use") {
            s.kind = Statement::Kind::use;
            s.name = need(line, 1, "a preset or machine name");
            noMore(line, 2);
            // The statement is dropped entirely, so applyBody never tries to replay a broken base.
            if (brokenNames_.count(std::string(s.name.text))) return;  // already reported
            const Body* base = findBase(line, s.name);
            // The base must already be defined, as a preset or an earlier machine, and must be of
            // the same unit type. A machine cannot use itself because its index is set only after
            // its body is parsed.
            if (base->type != body.type)
                fail(line, s.name,
                     quoted(s.name.text) + " is a " + std::string(base->type->name) + ", not a " +
                         std::string(type.name));
        } else if (first == "input") {
            // The machine name is not looked up here. resolveInputs does that after every machine
            // is known, so an input may name a machine defined later in the file.
            if (!isMachine) fail(line, line.tokens[0], "a preset has no inputs");
            s.kind = Statement::Kind::input;
            s.name = need(line, 1, "a machine name");
            std::size_t k = 2;
            // Any token other than `byte` at this place is read as the gain.
            if (k < line.tokens.size() && line.tokens[k].text != "byte") {
                auto g = parseFloat(line.tokens[k].text);
                if (!g)
                    fail(line, line.tokens[k],
                         "expected a gain such as 0.8, found " + quoted(line.tokens[k].text));
                s.gain = *g;
                ++k;
            }
            if (k < line.tokens.size() && line.tokens[k].text == "byte") {
                s.inputByte = static_cast<std::uint8_t>(
                    integer(line, need(line, k + 1, "a byte"), 0, 255, "a byte"));
                k += 2;
            }
            noMore(line, k);
        } else if (first == "track") {
            // The track selector's range is checked later, in applyBody, because a preset has no
            // track count of its own.
            if (type.trackSize == 0)
                fail(line, line.tokens[0], std::string(type.name) + " has no tracks");
            s.kind = Statement::Kind::track;
            const Token& which = need(line, 1, "a track number, a range such as 0-3, or *");
            parseTrackSelector(line, which, s);
            s.writes = parsePairs(line, 2, type.trackParams, type.trackSize, type, "track");
        } else if (first == "envelope") {
            if (type.staticForm != StaticForm::envelopes)
                fail(line, line.tokens[0], std::string(type.name) + " has no envelopes");
            s.kind = Statement::Kind::envelope;
            // The envelope is read up to its own `end`, and i is left past it. A warning is raised
            // if the envelope holds only a start.
            s.envelopeIndex = envelopeIndex(line, need(line, 1, "an envelope name"), type);
            noMore(line, 2);
            s.envelope = parseEnvelope(line, lines, i);
            warn(line, line.tokens[0], startOnlyWarning(s.envelope, false));
        } else if (first == "program") {
            if (type.staticForm != StaticForm::sampleProgram)
                fail(line, line.tokens[0], std::string(type.name) + " has no sample program");
            s.kind = Statement::Kind::program;
            noMore(line, 1);
            s.program = parseProgram(line, lines, i);
        } else if (first == "data") {
            s.kind = Statement::Kind::data;
            for (std::size_t k = 1; k < line.tokens.size(); ++k) {
                // Each byte must be exactly two characters that parse as hex once "0x" is put in
                // front. For example, "7f" gives 127, and "7" or "7fa" fail.
                auto b = parseInteger("0x" + std::string(line.tokens[k].text));
                if (line.tokens[k].text.size() != 2 || !b)
                    fail(line, line.tokens[k],
                         "expected a byte as two hex digits, found " + quoted(line.tokens[k].text));
                s.data.push_back(static_cast<std::uint8_t>(*b));
            }
            // Consecutive data lines make one block.
            while (i < lines.size() && lines[i]->tokens[0].text == "data") {
                const TextLine& more = *lines[i++];
                for (std::size_t k = 1; k < more.tokens.size(); ++k) {
                    auto b = parseInteger("0x" + std::string(more.tokens[k].text));
                    if (more.tokens[k].text.size() != 2 || !b)
                        fail(more, more.tokens[k],
                             "expected a byte as two hex digits, found " +
                                 quoted(more.tokens[k].text));
                    s.data.push_back(static_cast<std::uint8_t>(*b));
                }
                if (s.data.size() > 65535)
                    fail(more, more.tokens[0], "static data is limited to 65535 bytes");
            }
        } else {
            s.kind = Statement::Kind::global;
            s.writes = parsePairs(line, 0, type.globalParams, type.globalSize, type, "global");
        }
        body.statements.push_back(std::move(s));
    }

    const Body* findBase(const TextLine& line, const Token& t) const {
        // Presets are searched first, so a preset and a machine cannot share a name anyway, given
        // checkNewName. machineIndex_ numbers from 1, hence the - 1.
        if (auto p = presets_.find(std::string(t.text)); p != presets_.end()) return &p->second;
        if (auto m = machineIndex_.find(std::string(t.text)); m != machineIndex_.end())
            return &machines_[m->second - 1].body;
        fail(line, t, "no preset or earlier machine is called " + quoted(t.text));
    }

    void parseTrackSelector(const TextLine& line, const Token& t, Statement& s) const {
        // Accepts `*`, an inclusive range "a-b" with a <= b, or one number, all below 65536. For
        // example, "2-5" selects tracks 2 to 5. A dash in first place is not read as a range.
        if (t.text == "*") {
            s.allTracks = true;
            return;
        }
        const std::size_t dash = t.text.find('-');
        if (dash != std::string_view::npos && dash > 0) {
            auto a = parseInteger(t.text.substr(0, dash));
            auto b = parseInteger(t.text.substr(dash + 1));
            if (a && b && *a >= 0 && *b >= *a && *b < 65536) {
                s.firstTrack = *a;
                s.lastTrack = *b;
                return;
            }
        } else if (auto a = parseInteger(t.text); a && *a >= 0 && *a < 65536) {
            s.firstTrack = s.lastTrack = *a;
            return;
        }
        fail(line, t,
             "expected a track number, a range such as 0-3, or *, found " + quoted(t.text));
    }

    std::size_t envelopeIndex(const TextLine& line, const Token& t,
                              const UnitDescriptor& type) const {
        // Names are tried first, and only names within staticEnvelopeCount count. A plain number
        // from 0 to staticEnvelopeCount-1 also selects a slot.
        for (std::size_t k = 0; k < type.envelopeNames.size() && k < type.staticEnvelopeCount; ++k)
            if (type.envelopeNames[k] == t.text) return k;
        if (auto n = parseInteger(t.text); n && *n >= 0 && *n < type.staticEnvelopeCount)
            return static_cast<std::size_t>(*n);
        std::string all;
        for (std::size_t k = 0; k < type.envelopeNames.size() && k < type.staticEnvelopeCount; ++k)
            all += (all.empty() ? "" : ", ") + std::string(type.envelopeNames[k]);
        std::string hint = closestName(t.text, type.envelopeNames);
        fail(line, t,
             "unknown envelope " + quoted(t.text) + " for " + std::string(type.name) +
                 " (expected " + (all.empty() ? "" : all + " or ") + "a number 0 ... " +
                 std::to_string(type.staticEnvelopeCount - 1) + ")" +
                 (hint.empty() ? "" : "; did you mean '" + hint + "'?"));
    }

    // ---- envelopes and sample programs -------------------------------------

    // Reads envelope lines up to the block's `end` (consumed).
    Envelope parseEnvelope(const TextLine& header, const std::vector<const TextLine*>& lines,
                           std::size_t& i) {
        // Reads up to the envelope's lone `end`. Each line is guarded, so one bad segment gives
        // one error and reading goes on. `constant` must be the whole envelope, and `start` must
        // come before every segment. Without a start line, the first segment line first pushes a
        // default start segment.
        Envelope envelope;
        bool haveStart = false;
        bool isConstant = false;
        while (true) {
            // Running out of lines is not guarded here, so the failure reaches the caller's guard.
            if (i >= lines.size()) failLine(header, "missing 'end' for the envelope");
            const TextLine& line = *lines[i++];
            const std::string_view first = line.tokens[0].text;
            if (first == "end" && line.tokens.size() == 1) break;
            guard([&] {
                if (first == "constant") {
                    if (!envelope.segments.empty())
                        fail(line, line.tokens[0],
                             "'constant' stands alone: it is the whole envelope");
                    const std::uint16_t held = level(line, need(line, 1, "a level"));
                    noMore(line, 2);
                    envelope = constantEnvelope(held);
                    isConstant = true;
                } else if (isConstant) {
                    fail(line, line.tokens[0],
                         "'constant' stands alone: it is the whole envelope");
                } else if (first == "start") {
                    if (haveStart)
                        fail(line, line.tokens[0], "the envelope already has a start level");
                    if (!envelope.segments.empty())
                        fail(line, line.tokens[0], "'start' must come before the segments");
                    envelope.segments.push_back(parseStart(line));
                    haveStart = true;
                } else {
                    if (envelope.segments.empty()) envelope.segments.push_back({});
                    // The start segment counts toward maxEnvelopeSegments, so the message offers
                    // one fewer segment.
                    if (envelope.segments.size() >= maxEnvelopeSegments)
                        fail(line, line.tokens[0],
                             "an envelope holds at most " +
                                 std::to_string(maxEnvelopeSegments - 1) + " segments");
                    envelope.segments.push_back(parseSegment(line));
                }
            });
        }
        return envelope;
    }

    std::uint16_t time(const TextLine& line, const Token& t) const {
        std::string_view text = t.text;
        // An optional "ms" suffix is dropped. For example, "250ms" and "250" both give 250. "ms"
        // alone is left whole and fails.
        if (text.size() > 2 && text.substr(text.size() - 2) == "ms") text.remove_suffix(2);
        auto v = parseInteger(text);
        if (!v || *v < 0 || *v > 65535)
            fail(line, t, "expected a time in milliseconds (0 ... 65535), found " + quoted(t.text));
        return static_cast<std::uint16_t>(*v);
    }
    std::int64_t signedTime(const TextLine& line, const Token& t) const {
        std::string_view text = t.text;
        if (text.size() > 2 && text.substr(text.size() - 2) == "ms") text.remove_suffix(2);
        auto v = parseInteger(text);
        // B times are read as signed values within ±200000 ms. delta then checks them against the
        // A time.
        if (!v || *v < -200000 || *v > 200000)
            fail(line, t, "expected a time in milliseconds, found " + quoted(t.text));
        return *v;
    }
    std::uint16_t level(const TextLine& line, const Token& t) const {
        auto v = parseLevel(t.text);
        if (!v) fail(line, t, "expected a level from 0 to 1, found " + quoted(t.text));
        return *v;
    }
    // `ramp`: the curve shapes a segment (the start line's curve is unread).
    double curve(const TextLine& line, const Token& t, bool ramp = true) const {
        auto v = parseDouble(t.text);
        if (!v) fail(line, t, "expected a curve such as 0.99, found " + quoted(t.text));
        // Only segment curves warn. The start line's curve is stored but not used to shape
        // anything, so it is not checked.
        if (ramp) warn(line, t, curveWarning(*v));
        return *v;
    }
    std::int16_t delta(const TextLine& line, const Token& t, std::int64_t timeA,
                       std::int64_t timeB) const {
        // The B time is stored as its difference from the A time, which must fit in 16 signed
        // bits. For example, A at 100 and B at 300 store 200.
        const std::int64_t d = timeB - timeA;
        if (d < -32768 || d > 32767)
            fail(line, t, "the B time must lie within 32767 ms of the A time");
        return static_cast<std::int16_t>(d);
    }
    std::size_t parseMarker(const TextLine& line, std::size_t k, std::int8_t& marker) const {
        // Returns the index after the marker words it consumed, or k itself when the word is no
        // marker, so callers can tell an unknown word. `loop` stores 1, `release` stores 2, and
        // `marker N` stores any value from -128 to 127.
        const Token& t = line.tokens[k];
        if (t.text == "loop")
            marker = 1;
        else if (t.text == "release")
            marker = 2;
        else if (t.text == "marker") {
            marker = static_cast<std::int8_t>(
                integer(line, need(line, k + 1, "a marker number"), -128, 127, "a marker"));
            return k + 2;
        } else
            return k;
        return k + 1;
    }

    // Optional words may come in any order, and a repeated word overwrites the earlier one. levelB
    // starts equal to the start level.
    EnvelopeSegment parseStart(const TextLine& line) {
        EnvelopeSegment s;
        s.levelA = s.levelB = level(line, need(line, 1, "a start level"));
        std::size_t k = 2;
        std::int64_t timeB = 0;
        bool haveTimeB = false;
        while (k < line.tokens.size()) {
            const Token& t = line.tokens[k];
            if (t.text == "b") {
                s.levelB = level(line, need(line, k + 1, "the B start level"));
                k += 2;
            } else if (t.text == "time") {
                s.timeA = time(line, need(line, k + 1, "a time"));
                k += 2;
            } else if (t.text == "btime") {
                timeB = signedTime(line, need(line, k + 1, "a time"));
                haveTimeB = true;
                k += 2;
            } else if (t.text == "curve") {
                s.curve = curve(line, need(line, k + 1, "a curve"), false);
                k += 2;
            } else {
                const std::size_t next = parseMarker(line, k, s.marker);
                if (next == k)
                    fail(line, t,
                         "unexpected " + quoted(t.text) +
                             " (expected b, time, btime, curve, loop, release or marker)");
                k = next;
            }
        }
        // The delta is computed after the loop, so `btime` may come before `time`. For example,
        // "start 0 btime 30 time 10" stores 20.
        if (haveTimeB) s.timeDelta = delta(line, line.tokens[0], s.timeA, timeB);
        return s;
    }

    EnvelopeSegment parseSegment(const TextLine& line) {
        EnvelopeSegment s;
        // A segment reads as `TIME LEVEL CURVE`, optionally followed by `b BTIME BLEVEL` and
        // markers. levelB defaults to the target level.
        s.timeA = time(line, line.tokens[0]);
        s.levelA = s.levelB = level(line, need(line, 1, "a target level"));
        s.curve = curve(line, need(line, 2, "a curve"));
        std::size_t k = 3;
        while (k < line.tokens.size()) {
            const Token& t = line.tokens[k];
            if (t.text == "b") {
                const std::int64_t timeB = signedTime(line, need(line, k + 1, "the B time"));
                // need has already checked that token k + 1 exists.
                s.timeDelta = delta(line, line.tokens[k + 1], s.timeA, timeB);
                s.levelB = level(line, need(line, k + 2, "the B level"));
                k += 3;
            } else {
                const std::size_t next = parseMarker(line, k, s.marker);
                if (next == k)
                    fail(line, t,
                         "unexpected " + quoted(t.text) + " (expected b, loop, release or marker)");
                k = next;
            }
        }
        return s;
    }

    // Reads steps up to the program's lone `end`. Named steps that are blocks read field lines up
    // to their own `end`. A lone envelope field name inside such a block opens a nested envelope.
    SampleProgram parseProgram(const TextLine& header, const std::vector<const TextLine*>& lines,
                               std::size_t& i) {
        SampleProgram program;
        while (true) {
            if (i >= lines.size()) failLine(header, "missing 'end' for the program");
            const TextLine& line = *lines[i++];
            const std::string_view first = line.tokens[0].text;
            if (first == "end" && line.tokens.size() == 1) break;
            // The step cap is checked before each step, raw `step N` lines included.
            if (program.steps.size() >= maxProgramSteps)
                fail(line, line.tokens[0],
                     "a program holds at most " + std::to_string(maxProgramSteps) + " steps");
            if (first == "step") {
                const std::int64_t opcode =
                    integer(line, need(line, 1, "an opcode"), -128, 127, "an opcode");
                noMore(line, 2);
                // A raw opcode is allowed only when no named step kind uses it.
                if (stepKindByOpcode(static_cast<std::int8_t>(opcode)) != nullptr)
                    fail(line, line.tokens[1],
                         "opcode " + std::to_string(opcode) + " is the " +
                             std::string(stepKindByOpcode(static_cast<std::int8_t>(opcode))->name) +
                             " step; write it by name");
                program.steps.push_back(newStep(static_cast<std::int8_t>(opcode)));
                continue;
            }
            const StepKind* kind = stepKindByName(first);
            if (kind == nullptr) {
                guard([&] { unknownStep(line); });
                // i has already moved past the unknown line, so i - 1 is that line. Its indented
                // lines and `end` are skipped with it.
                i = skipIndented(lines, i - 1);
                continue;
            }
            ProgramStep step = newStep(kind->opcode);
            // Guarded, so an error on the step's own line still lets its block be read, and the
            // block's `end` is still found.
            guard([&] { parseStepFields(line, 1, *kind, step); });
            // Written as a loop that leaves at the block's `end`. Steps that are not blocks skip
            // it entirely.
            while (stepIsBlock(*kind)) {
                if (i >= lines.size())
                    failLine(line, "missing 'end' for the " + std::string(kind->name) + " step");
                const TextLine& field = *lines[i++];
                if (field.tokens[0].text == "end" && field.tokens.size() == 1) break;
                guard([&] {
                    // Field lines have no leading keyword, so fields are read from token 0.
                    std::size_t at = 0;
                    if (field.tokens.size() == 1) {
                        for (std::size_t f = 0; f < kind->fields.size(); ++f) {
                            if (kind->fields[f].kind == FieldKind::envelope &&
                                fieldNamed(kind->fields[f], field.tokens[0].text)) {
                                // parseEnvelope consumes through the envelope's own `end`. This
                                // loop then goes on until the step's `end`.
                                step.values[f].envelope = parseEnvelope(field, lines, i);
                                warn(field, field.tokens[0],
                                     startOnlyWarning(step.values[f].envelope, true));
                                return;
                            }
                        }
                    }
                    parseStepFields(field, at, *kind, step);
                });
            }
            program.steps.push_back(std::move(step));
        }
        return program;
    }

    // The listed kinds each end with ", ", so the message reads "expected a, b, or step N".
    [[noreturn]] void unknownStep(const TextLine& line) const {
        const std::string_view first = line.tokens[0].text;
        std::vector<std::string_view> kindNames;
        std::string all;
        for (const StepKind& k : stepKinds()) {
            kindNames.push_back(k.name);
            all += std::string(k.name) + ", ";
        }
        std::string hint = closestName(first, kindNames);
        fail(line, line.tokens[0],
             "unknown step " + quoted(first) + " (expected " + all + "or step N)" +
                 (hint.empty() ? "" : "; did you mean '" + hint + "'?"));
    }

    // Reads fields as `name value` pairs, except that a wave field takes every remaining token as
    // points. A u16 or i8 field accepts one of the field's valueNames or a number in range;
    // fieldValueByName returns a negative number when the text names none.
    void parseStepFields(const TextLine& line, std::size_t from, const StepKind& kind,
                         ProgramStep& step) {
        for (std::size_t k = from; k < line.tokens.size();) {
            const Token& t = line.tokens[k];
            std::size_t f = 0;
            while (f < kind.fields.size() && !fieldNamed(kind.fields[f], t.text))
                ++f;
            if (f == kind.fields.size()) {
                std::vector<std::string_view> names;
                for (const StepField& sf : kind.fields)
                    names.push_back(sf.name);
                std::string hint = closestName(t.text, names);
                fail(line, t,
                     "unknown field " + quoted(t.text) + " of the " + std::string(kind.name) +
                         " step" + (hint.empty() ? "" : " (did you mean '" + hint + "'?)"));
            }
            const StepField& field = kind.fields[f];
            StepValue& v = step.values[f];
            switch (field.kind) {
                case FieldKind::envelope:
                    // fail does not return, so this case never falls through to the next one.
                    fail(line, t,
                         "an envelope field stands alone on its line, followed by the envelope and "
                         "'end'");
                case FieldKind::wave: {
                    // Naming the wave field twice replaces the points instead of adding to them.
                    v.wave.clear();
                    for (++k; k < line.tokens.size(); ++k) {
                        v.wave.push_back(static_cast<std::int8_t>(
                            integer(line, line.tokens[k], -128, 127, "a wave point")));
                        if (v.wave.size() > 65535)
                            fail(line, line.tokens[k], "a wave holds at most 65535 points");
                    }
                    break;
                }
                case FieldKind::u16:
                case FieldKind::i8: {
                    const Token& value = need(line, k + 1, "a value");
                    const bool wide = field.kind == FieldKind::u16;
                    std::int64_t n = fieldValueByName(field, value.text);
                    if (n < 0) {
                        auto parsed = parseInteger(value.text);
                        const std::int64_t lo = wide ? 0 : -128, hi = wide ? 65535 : 127;
                        if (!parsed || *parsed < lo || *parsed > hi) {
                            std::string names;
                            for (std::string_view vn : field.valueNames)
                                names += std::string(vn) + ", ";
                            fail(line, value,
                                 "bad value " + quoted(value.text) + " for " +
                                     std::string(field.name) + ": expected " + names + "a number " +
                                     std::to_string(lo) + " ... " + std::to_string(hi));
                        }
                        n = *parsed;
                    }
                    v.number = static_cast<std::int32_t>(n);
                    k += 2;
                    break;
                }
            }
        }
    }

    // ---- building the song -------------------------------------------------

    void buildSong() {
        // The order matters. Static data and defaults come first, then outputs and inputs. Cycles
        // can be checked only once inputs are resolved, and patterns need each machine's input
        // count for their gain columns. Sequences refer to patterns, and the length may use the
        // end of the last play.
        if (tempoLine_ == nullptr) {
            diagnostics_.push_back(
                {std::string(fileName_), 1, 1,
                 "the song sets no tempo (expected a line such as 'tempo 120 4')"});
            return;
        }
        for (MachineBuild& m : machines_)
            guard([&] { buildMachine(m); });
        for (const TextLine* line : outputLines_)
            guard([&] { parseOutput(*line); });
        for (MachineBuild& m : machines_)
            resolveInputs(m);
        // Stops before cycle checking. checkCycles needs inputs and inputStatements to line up
        // index by index, and that holds only when no input failed.
        if (!diagnostics_.empty()) return;
        checkCycles();
        for (const BlockLines& block : patternBlocks_)
            guard([&] { parsePattern(block); });
        if (!diagnostics_.empty()) return;
        for (const BlockLines& block : sequenceBlocks_)
            guard([&] { parseSequence(block); });
        if (!diagnostics_.empty()) return;
        guard([&] { parseLength(); });
        // Each machine's data, patterns included, moves into the song last. After this,
        // machines_[k].data is left moved-from.
        song_.machines.clear();
        for (MachineBuild& m : machines_)
            song_.machines.push_back(std::move(m.data));
    }

    // Static data is built up across a body and the bases it uses. Whichever of raw `data`,
    // envelopes or program is set last decides the result.
    struct StaticState {
        bool raw = false;
        std::vector<std::uint8_t> rawBytes;
        std::vector<Envelope> envelopes;
        SampleProgram program;
        const TextLine* line = nullptr;  // the last statement that set static data
    };

    void buildMachine(MachineBuild& m) {
        const UnitDescriptor& type = *m.body.type;
        m.data.type = static_cast<std::uint8_t>(type.type);
        m.data.trackCount = m.trackCount;
        // Every default byte starts at 0xFF, then each fitting parameter gets its own no-change
        // value. For tracks, each of the trackCount slots of trackSize bytes is filled the same
        // way.
        m.data.defaultGlobal.assign(type.globalSize, 0xFF);
        fillNoChange(m.data.defaultGlobal, 0, type.globalSize, type.globalParams);
        if (type.trackSize > 0) {
            m.data.defaultTrack.assign(std::size_t{type.trackSize} * m.trackCount, 0xFF);
            for (std::size_t t = 0; t < m.trackCount; ++t)
                fillNoChange(m.data.defaultTrack, t * type.trackSize, type.trackSize,
                             type.trackParams);
        }
        StaticState state;
        state.envelopes.resize(type.staticForm == StaticForm::envelopes ? type.staticEnvelopeCount
                                                                        : 0);
        // own is true, so only this body's `input` lines are gathered.
        applyBody(m, m.body, state, true, 0);
        // Raw bytes replace the structured form whatever the type's static form.
        if (state.raw) {
            m.data.staticData = state.rawBytes;
        } else if (type.staticForm == StaticForm::envelopes) {
            for (const Envelope& e : state.envelopes)
                encodeEnvelope(m.data.staticData, e);
        } else if (type.staticForm == StaticForm::sampleProgram) {
            encodeProgram(m.data.staticData, state.program);
        }
        // The size is checked on the encoded form, whichever form produced it.
        if (m.data.staticData.size() > 65535)
            failLine(*m.body.header, "the static data is larger than 65535 bytes");
        // The unit's own check of its static data, reported where it was written.
        if (type.checkStatic != nullptr) {
            // The unit's own check is reported at the last statement that set static data, or at
            // the header if none did.
            if (auto problem = type.checkStatic(m.data.staticData))
                failLine(state.line != nullptr ? *state.line : *m.body.header,
                         std::string(type.name) + " static data: " + problem->message);
        }
    }

    // Replays statements in order, descending into a used base at the point of its `use`. A later
    // statement therefore overrides earlier ones, including the base's. For example, `use base`
    // followed by `cutoff 10` keeps the base's other settings but cutoff 10. Each statement is
    // guarded, so a failing one reports once and the rest still apply.
    void applyBody(MachineBuild& m, const Body& body, StaticState& state, bool own, int depth) {
        const UnitDescriptor& type = *m.body.type;
        // replayed_ is never reset, so the limit covers the whole song.
        replayed_ += body.statements.size();
        if (replayed_ > maxReplayedStatements)
            failLine(*body.header, "presets are used too many times over (more than " +
                                       std::to_string(maxReplayedStatements) +
                                       " settings replayed)");
        for (const Statement& s : body.statements) {
            guard([&] {
                switch (s.kind) {
                    case Statement::Kind::global:
                        for (const ByteWrite& w : s.writes)
                            applyWrite(m.data.defaultGlobal, 0, w);
                        break;
                    case Statement::Kind::track: {
                        std::int64_t first = s.firstTrack, last = s.lastTrack;
                        if (s.allTracks) {
                            first = 0;
                            // With zero tracks, `*` gives first 0 and last -1, so no byte is
                            // written and no error is raised.
                            last = static_cast<std::int64_t>(m.trackCount) - 1;
                        } else if (last >= m.trackCount) {
                            fail(*s.line, s.line->tokens[1],
                                 "machine " + m.body.name + " has " + std::to_string(m.trackCount) +
                                     " tracks (0 ... " +
                                     std::to_string(static_cast<int>(m.trackCount) - 1) + ")");
                        }
                        for (std::int64_t t = first; t <= last; ++t)
                            for (const ByteWrite& w : s.writes)
                                applyWrite(m.data.defaultTrack,
                                           static_cast<std::size_t>(t) * type.trackSize, w);
                        break;
                    }
                    case Statement::Kind::use: {
                        // The depth counts nested uses, from 0 for the machine's own body. Past 64
                        // levels, the `use` fails.
                        if (depth > 64) fail(*s.line, s.name, "presets nest too deeply");
                        applyBody(m, *findBase(*s.line, s.name), state, false, depth + 1);
                        break;
                    }
                    case Statement::Kind::input:
                        if (own) {
                            m.inputNames.push_back(std::string(s.name.text));
                            m.inputStatements.push_back(&s);
                        }
                        break;
                    case Statement::Kind::envelope:
                        state.line = s.line;
                        // Returning to envelopes after a `data` line clears every slot, so
                        // envelopes set before that data do not come back.
                        if (state.raw) {
                            state.raw = false;
                            state.envelopes.assign(state.envelopes.size(), Envelope{});
                        }
                        state.envelopes[s.envelopeIndex] = s.envelope;
                        break;
                    case Statement::Kind::program:
                        state.line = s.line;
                        state.raw = false;
                        state.program = s.program;
                        break;
                    case Statement::Kind::data:
                        state.line = s.line;
                        state.raw = true;
                        state.rawBytes = s.data;
                        break;
                }
            });
        }
    }

    void resolveInputs(MachineBuild& m) {
        // Names are looked up once all machines exist. Each input stores the 1-based machine
        // number, its gain and its byte, in the order of the machine's own `input` lines. An
        // unknown name skips that input.
        for (std::size_t k = 0; k < m.inputStatements.size(); ++k) {
            const Statement& s = *m.inputStatements[k];
            guard([&] {
                auto it = machineIndex_.find(std::string(s.name.text));
                if (it == machineIndex_.end()) {
                    fail(*s.line, s.name,
                         "no machine is called " + quoted(s.name.text) +
                             suggestMachine(s.name.text));
                }
                if (m.data.inputs.size() >= static_cast<std::size_t>(maxInputs))
                    fail(*s.line, s.name, "a machine has at most 64 inputs");
                m.data.inputs.push_back(
                    {static_cast<std::int32_t>(it->second), s.gain, s.inputByte});
            });
        }
    }

    std::string suggestMachine(std::string_view name) const {
        std::vector<std::string_view> names;
        for (const MachineBuild& m : machines_)
            names.push_back(m.body.name);
        std::string hint = closestName(name, names);
        return hint.empty() ? "" : " (did you mean '" + hint + "'?)";
    }

    // An iterative depth-first search. Each stack entry holds a machine number and the next input
    // to follow. Meeting a machine still on the path means a loop, which is reported at the
    // `input` statement that closes it. For example, if A takes from B and B from A, the second
    // edge is reported. A machine naming itself as an input is caught the same way. Only the first
    // loop found is reported.
    void checkCycles() {
        // Depth-first search over inputs: 0 unvisited, 1 on the path, 2 done.
        std::vector<int> state(machines_.size() + 1, 0);
        std::vector<std::pair<std::size_t, std::size_t>> stack;
        for (std::size_t start = 1; start <= machines_.size(); ++start) {
            if (state[start] != 0) continue;
            stack.push_back({start, 0});
            state[start] = 1;
            while (!stack.empty()) {
                const std::size_t node = stack.back().first;
                std::size_t& next = stack.back().second;
                const MachineData& data = machines_[node - 1].data;
                if (next == data.inputs.size()) {
                    state[node] = 2;
                    stack.pop_back();
                    continue;
                }
                const std::size_t k = next++;
                const auto input = static_cast<std::size_t>(data.inputs[k].machine);
                if (state[input] == 1) {
                    const Statement& s = *machines_[node - 1].inputStatements[k];
                    guard([&] {
                        fail(*s.line, s.name,
                             "this input closes a loop in the machine graph (" +
                                 machines_[input - 1].body.name + " already takes its sound from " +
                                 machines_[node - 1].body.name + ")");
                    });
                    return;
                }
                if (state[input] == 0) {
                    state[input] = 1;
                    stack.push_back({input, 0});
                }
            }
        }
    }

    void parseOutput(const TextLine& line) {
        // Reads `output NAME [LEFT [RIGHT]]`. A single gain sets both sides, and any fifth token
        // fails in noMore.
        const Token& name = need(line, 1, "a machine name");
        auto it = machineIndex_.find(std::string(name.text));
        if (it == machineIndex_.end())
            fail(line, name,
                 "no machine is called " + quoted(name.text) + suggestMachine(name.text));
        OutputData o;
        o.machine = static_cast<std::int32_t>(it->second);
        if (line.tokens.size() > 2) {
            auto left = parseFloat(line.tokens[2].text);
            if (!left)
                fail(line, line.tokens[2],
                     "expected a left gain such as 0.8, found " + quoted(line.tokens[2].text));
            o.gainLeft = o.gainRight = *left;
        }
        if (line.tokens.size() > 3) {
            auto right = parseFloat(line.tokens[3].text);
            if (!right)
                fail(line, line.tokens[3],
                     "expected a right gain such as 0.8, found " + quoted(line.tokens[3].text));
            o.gainRight = *right;
        }
        noMore(line, 4);
        if (song_.master.outputs.size() >= static_cast<std::size_t>(maxOutputs))
            fail(line, line.tokens[0], "the master has at most 64 outputs");
        song_.master.outputs.push_back(o);
    }

    // ---- patterns ----------------------------------------------------------

    void parsePattern(const BlockLines& block) {
        // Owner 0 is the master, and otherwise the owner is the machine's number. Names are unique
        // per owner. A `from` pattern copies an earlier one. Any other pattern is read line by
        // line: `rows`, `flag`, `columns` or a row.
        const TextLine& header = *block.header;
        const Token& machineToken = need(header, 1, "a machine name");
        const Token& nameToken = need(header, 2, "a pattern name");
        const bool derived = header.tokens.size() > 3 && header.tokens[3].text == "from";
        // A `from` header has further words, which derivedPattern checks.
        if (!derived) noMore(header, 3);
        const bool master = machineToken.text == "master";
        MachineBuild* m = nullptr;
        if (!master) {
            auto it = machineIndex_.find(std::string(machineToken.text));
            if (it == machineIndex_.end())
                fail(header, machineToken,
                     "no machine is called " + quoted(machineToken.text) +
                         suggestMachine(machineToken.text));
            m = &machines_[it->second - 1];
        }
        if (!isIdentifier(nameToken.text))
            fail(header, nameToken, "expected a pattern name, found " + quoted(nameToken.text));
        std::vector<std::string>& patternNames = master ? masterPatternNames_ : m->patternNames;
        std::map<std::string, std::size_t>& patternIndex =
            patternIndex_[master ? 0 : m - machines_.data() + 1];
        if (patternIndex.count(std::string(nameToken.text)))
            fail(header, nameToken,
                 (master ? std::string("master") : m->body.name) + " already has a pattern " +
                     quoted(nameToken.text));
        if (patternNames.size() >= 65535)
            fail(header, nameToken, "a machine has at most 65535 patterns");

        const UnitDescriptor& type = master ? *unitDescriptor(0) : *m->body.type;
        const std::uint16_t trackCount = master ? 0 : m->trackCount;
        const std::size_t trackSize = type.trackSize;
        const std::span<const ParamInfo> globalParams =
            master ? masterRowParams() : type.globalParams;
        // The master's row uses masterRowParams over a fixed 5-byte global block.
        const std::size_t globalSize = master ? 5 : type.globalSize;
        const std::size_t inputCount = master ? 0 : m->data.inputs.size();

        // The row that changes nothing.
        RowData empty;
        // A gain of -1 per input is the no-change marker, the same value applyChange refuses to
        // set.
        empty.gains.assign(inputCount, -1);
        empty.global.assign(globalSize, 0xFF);
        fillNoChange(empty.global, 0, globalSize, globalParams);
        if (trackSize > 0 && trackCount > 0) {
            empty.track.assign(trackSize * trackCount, 0xFF);
            for (std::size_t t = 0; t < trackCount; ++t)
                fillNoChange(empty.track, t * trackSize, trackSize, type.trackParams);
        }
        // This cost is charged to imageBytes_ for every row made, copied or padded.
        const std::size_t rowBytes = patternRowCost(inputCount, globalSize, trackSize * trackCount);

        const std::size_t owner = master ? 0 : static_cast<std::size_t>(m - machines_.data()) + 1;
        if (derived) {
            PatternData pattern = derivedPattern(header, owner, type, trackCount, rowBytes);
            addPattern(header, nameToken, owner, std::move(pattern));
            return;
        }

        PatternData pattern;
        // Default columns are every track parameter that fits, in descriptor order. A `columns`
        // line replaces them.
        std::vector<ParamInfo> columns;
        for (const ParamInfo& p : type.trackParams)
            if (p.offset + p.width <= trackSize) columns.push_back(p);
        std::int64_t declaredRows = -1;
        const TextLine* declaredAt = nullptr;
        bool rowsStarted = false;
        for (const TextLine* linePtr : block.lines) {
            const TextLine& line = *linePtr;
            guard([&] {
                const std::string_view first = line.tokens[0].text;
                if (first == "rows") {
                    // A declared count pads the pattern with empty rows up to that count. Having
                    // written more rows than declared is an error.
                    declaredRows = integer(line, need(line, 1, "a row count"), 0, maxRowsPerPattern,
                                           "a row count");
                    declaredAt = &line;
                    noMore(line, 2);
                } else if (first == "flag") {
                    pattern.flag = static_cast<std::uint8_t>(
                        integer(line, need(line, 1, "a byte"), 0, 255, "a byte"));
                    noMore(line, 2);
                } else if (first == "columns") {
                    // The columns must be fixed before any row, because rows are decoded as they
                    // are read.
                    if (rowsStarted)
                        fail(line, line.tokens[0], "'columns' must come before the rows");
                    if (trackSize == 0 || trackCount == 0)
                        fail(line, line.tokens[0],
                             (master ? std::string("master") : m->body.name) + " has no tracks");
                    columns.clear();
                    for (std::size_t k = 1; k < line.tokens.size(); ++k)
                        columns.push_back(findParam(line, line.tokens[k], type.trackParams,
                                                    trackSize, type, "track"));
                    if (columns.empty()) need(line, 1, "column names");
                } else {
                    rowsStarted = true;
                    parseRow(line, pattern, empty, columns, master ? nullptr : m, type,
                             globalParams, globalSize, trackCount, rowBytes);
                }
            });
        }
        // The check runs after all lines, so `rows` may appear anywhere in the block.
        if (declaredRows >= 0) {
            if (static_cast<std::size_t>(declaredRows) < pattern.rows.size())
                fail(*declaredAt, declaredAt->tokens[1],
                     "the pattern has " + std::to_string(pattern.rows.size()) +
                         " rows, more than declared");
            growRows(pattern, static_cast<std::size_t>(declaredRows), empty, rowBytes, *declaredAt);
        }
        addPattern(header, nameToken, owner, std::move(pattern));
    }

    void addPattern(const TextLine& header, const Token& nameToken, std::size_t owner,
                    PatternData&& pattern) {
        // Master rows carry tempo changes, which are checked row by row before the pattern is
        // stored.
        if (owner == 0) {
            for (std::size_t r = 0; r < pattern.rows.size(); ++r)
                checkTempoRow(pattern.rows[r], header, r);
            song_.master.patterns.push_back(std::move(pattern));
        } else {
            machines_[owner - 1].data.patterns.push_back(std::move(pattern));
        }
        std::vector<std::string>& patternNames =
            owner == 0 ? masterPatternNames_ : machines_[owner - 1].patternNames;
        // The index is the pattern's position, assigned before the name is pushed so that it
        // matches the new entry.
        patternIndex_[owner][std::string(nameToken.text)] = patternNames.size();
        patternNames.push_back(std::string(nameToken.text));
        patternSpots_[owner].push_back({header.number, nameToken.column});
        // A pattern is marked as a source only once a later `from` or `transpose` copies it.
        patternIsSource_[owner].push_back(false);
    }

    // `pattern MACHINE NAME from SOURCE [transpose N] [velocity F]`: a copy of
    // an earlier pattern of the same machine, changed.
    PatternData derivedPattern(const TextLine& header, std::size_t owner,
                               const UnitDescriptor& type, std::uint16_t trackCount,
                               std::size_t rowBytes) {
        // The source must be an earlier pattern of the same owner, because patternIndex_ fills in
        // file order.
        const Token& sourceToken = need(header, 4, "the pattern to start from");
        const auto& index = patternIndex_[owner];
        const auto found = index.find(std::string(sourceToken.text));
        if (found == index.end()) {
            const std::vector<std::string>& names =
                owner == 0 ? masterPatternNames_ : machines_[owner - 1].patternNames;
            std::vector<std::string_view> candidates(names.begin(), names.end());
            const std::string hint = closestName(sourceToken.text, candidates);
            fail(header, sourceToken,
                 "no earlier pattern of " + std::string(header.tokens[1].text) + " is called " +
                     quoted(sourceToken.text) +
                     (hint.empty() ? "" : " (did you mean '" + hint + "'?)"));
        }
        PatternChange change;
        std::size_t k = 5;
        while (k < header.tokens.size()) {
            const Token& word = header.tokens[k];
            if (word.text == "transpose") {
                change.transpose = static_cast<int>(integer(
                    header, need(header, k + 1, "semitones"), -255, 255, "semitones"));
            } else if (word.text == "velocity") {
                const Token& factor = need(header, k + 1, "a factor such as 0.8");
                const auto v = parseDouble(factor.text);
                // Also rejects NaN, because every comparison with NaN is false.
                if (!v || !(*v >= 0.0 && *v <= 255.0))
                    fail(header, factor,
                         "expected a velocity factor such as 0.8 (0 ... 255), found " +
                             quoted(factor.text));
                change.velocityScale = *v;
            } else {
                fail(header, word, "unexpected " + quoted(word.text) + " (expected transpose or velocity)");
            }
            // Each modifier takes two tokens, and a repeated modifier overwrites the earlier one.
            k += 2;
        }
        const PatternData& source =
            owner == 0 ? song_.master.patterns[found->second]
                       : machines_[owner - 1].data.patterns[found->second];
        // The copy is charged at full size, as if every row were written out.
        imageBytes_ += rowBytes * source.rows.size();
        if (imageBytes_ > maxPatternCost)
            failLine(header, "the song is too large (too much pattern data)");
        PatternData pattern = source;
        // changePattern returns an empty string when it succeeds. Any problem is reported at the
        // `from` token.
        const std::string problem = changePattern(pattern, type, trackCount, change);
        if (!problem.empty()) fail(header, header.tokens[3], problem);
        patternIsSource_[owner][found->second] = true;
        return pattern;
    }

    // Appends copies of the no-change row until the pattern has the given number of rows, charging
    // each one. For example, a row written as "10:" in an empty pattern grows it to 11 rows.
    void growRows(PatternData& pattern, std::size_t rows, const RowData& empty,
                  std::size_t rowBytes, const TextLine& line) {
        if (rows > maxRowsPerPattern) failLine(line, "a pattern has at most 65535 rows");
        while (pattern.rows.size() < rows) {
            imageBytes_ += rowBytes;
            if (imageBytes_ > maxPatternCost)
                failLine(line, "the song is too large (too much pattern data)");
            pattern.rows.push_back(empty);
        }
    }

    void checkTempoRow(const RowData& row, const TextLine& header, std::size_t r) {
        // Reads the beats per minute from global bytes 2-3, little-endian, and the ticks per beat
        // from byte 4. An all-ones value means no change and falls back to the song's tempo. For
        // example, setting 300 beats per minute against 4 ticks per beat checks 1200.
        std::uint32_t bpm = static_cast<std::uint32_t>(row.global[2] | (row.global[3] << 8));
        std::uint32_t tpb = row.global[4];
        if (bpm == 0xFFFF) bpm = song_.master.beatsPerMinute;
        if (tpb == 0xFF) tpb = song_.master.ticksPerBeat;
        const std::uint64_t product = std::uint64_t{bpm} * tpb;
        if (product < 1 || product > static_cast<std::uint64_t>(maxTempoProduct))
            failLine(header, "row " + std::to_string(r) + ": tempo " + std::to_string(bpm) + " x " +
                                 std::to_string(tpb) + " ticks per beat is outside 1 ... " +
                                 std::to_string(maxTempoProduct));
    }

    // An optional "N:" prefix places the row, and rows must go in order, with gaps filled by empty
    // rows. A token containing '=' is a named change and '|' starts the next track. Every other
    // token is a cell of the track grid.
    void parseRow(const TextLine& line, PatternData& pattern, const RowData& empty,
                  const std::vector<ParamInfo>& columns, MachineBuild* m,
                  const UnitDescriptor& type, std::span<const ParamInfo> globalParams,
                  std::size_t globalSize, std::uint16_t trackCount, std::size_t rowBytes) {
        std::size_t k = 0;
        std::size_t rowIndex = pattern.rows.size();
        const Token& first = line.tokens[0];
        // A lone ":" is not read as a row number.
        if (first.text.size() > 1 && first.text.back() == ':') {
            const Token indexToken{first.text.substr(0, first.text.size() - 1), first.column};
            const std::int64_t index =
                integer(line, indexToken, 0, maxRowsPerPattern - 1, "a row number");
            if (static_cast<std::size_t>(index) < pattern.rows.size())
                fail(line, first,
                     "row " + std::to_string(index) + " is already written (rows go in order)");
            rowIndex = static_cast<std::size_t>(index);
            k = 1;
        }
        growRows(pattern, rowIndex + 1, empty, rowBytes, line);
        RowData& row = pattern.rows[rowIndex];

        // Named changes carry '='; everything else is the track grid.
        std::vector<std::vector<const Token*>> segments(1);
        for (; k < line.tokens.size(); ++k) {
            const Token& t = line.tokens[k];
            const std::size_t eq = t.text.find('=');
            if (t.text == "|") {
                segments.emplace_back();
            } else if (eq != std::string_view::npos) {
                applyChange(line, t, eq, row, m, type, globalParams, globalSize);
            } else {
                segments.back().push_back(&t);
            }
        }
        // Trailing separators such as a final "|" leave empty segments, and these are dropped.
        while (!segments.empty() && segments.back().empty())
            segments.pop_back();
        const std::size_t tracks = type.trackSize > 0 ? trackCount : 0;
        // Without track bytes, a row may hold only empty cells besides its named changes.
        if (tracks == 0) {
            for (const auto& seg : segments)
                for (const Token* t : seg)
                    if (!isEmptyCell(t->text))
                        fail(line, *t,
                             "unexpected " + quoted(t->text) + ": " +
                                 (m ? m->body.name : std::string("master")) +
                                 " has no tracks, so a row holds only changes such as name=value");
            return;
        }
        if (segments.size() > tracks)
            fail(line, *segments[tracks].front(),
                 "the row has more than " + std::to_string(tracks) + " track" +
                     (tracks == 1 ? "" : "s") + " (tracks are separated by '|')");
        for (std::size_t t = 0; t < segments.size(); ++t) {
            const auto& cells = segments[t];
            // A single empty cell leaves the whole track unchanged. So does a segment with no
            // cells, such as "| |".
            if (cells.size() == 1 && isEmptyCell(cells[0]->text)) continue;
            if (cells.empty()) continue;
            if (cells.size() != columns.size()) {
                std::string names;
                for (const ParamInfo& p : columns)
                    names += (names.empty() ? "" : " ") + std::string(p.name);
                fail(line, *cells[0],
                     "track " + std::to_string(t) + " has " + std::to_string(cells.size()) +
                         " cells, expected " + std::to_string(columns.size()) + " (" + names + ")");
            }
            for (std::size_t c = 0; c < cells.size(); ++c) {
                // An empty cell leaves just that column unchanged.
                if (isEmptyCell(cells[c]->text)) continue;
                applyWrite(row.track, t * type.trackSize, paramWrite(line, *cells[c], columns[c]));
            }
        }
    }

    void applyChange(const TextLine& line, const Token& t, std::size_t eq, RowData& row,
                     MachineBuild* m, const UnitDescriptor& type,
                     std::span<const ParamInfo> globalParams, std::size_t globalSize) {
        const std::string_view name = t.text.substr(0, eq);
        const Token nameToken{name, t.column};
        // The value's column is the token's column plus eq plus 1. For example, "cutoff=40" at
        // column 10 puts "40" at column 17.
        const Token valueToken{t.text.substr(eq + 1), t.column + static_cast<int>(eq) + 1};
        if (valueToken.text.empty()) fail(line, valueToken, "expected a value after '='");
        // `gain.N` or `gain.NAME` sets the gain of one input for this row. Starting the index at
        // inputs.size() marks it as not found yet.
        if (name.substr(0, 5) == "gain.") {
            if (m == nullptr) fail(line, t, "the master has no inputs");
            const std::string_view input = name.substr(5);
            std::size_t index = m->data.inputs.size();
            // A number is tried first. Input names are identifiers and cannot start with a digit,
            // so no name is shadowed.
            if (auto n = parseInteger(input);
                n && *n >= 0 && static_cast<std::size_t>(*n) < index) {
                index = static_cast<std::size_t>(*n);
            } else {
                for (std::size_t k = 0; k < m->inputNames.size(); ++k)
                    if (m->inputNames[k] == input) {
                        index = k;
                        break;
                    }
            }
            if (index >= m->data.inputs.size()) {
                std::vector<std::string_view> names(m->inputNames.begin(), m->inputNames.end());
                std::string hint = closestName(input, names);
                fail(line, t,
                     m->body.name + " has no input " + quoted(input) +
                         (hint.empty() ? "" : " (did you mean 'gain." + hint + "'?)"));
            }
            auto steps = parseGainSteps(valueToken.text);
            if (!steps || *steps < -32768 || *steps > 32767)
                fail(line, valueToken,
                     "expected a gain from -2 to 2, found " + quoted(valueToken.text));
            // A gain that lands on the marker step could not be told apart from no change, so it
            // is refused.
            if (*steps == -1)
                fail(line, valueToken,
                     "the gain step -1/16384 is the no-change marker and cannot be set");
            row.gains[index] = static_cast<std::int16_t>(*steps);
            return;
        }
        // Any other name is a global parameter of the owner, which is masterRowParams for the
        // master.
        const ParamInfo param =
            findParam(line, nameToken, globalParams, globalSize, type, "global");
        applyWrite(row.global, 0, paramWrite(line, valueToken, param));
    }

    // ---- the arrangement ---------------------------------------------------

    std::int64_t position(const TextLine& line, const Token& t) const {
        // Takes a plain tick, or `bar:beat[:tick]` with the bar and beat counted from 1 and the
        // tick from 0. For example, with 4 beats per bar and 4 ticks per beat, "3:2:1" gives
        // ((2*4)+1)*4+1 = 37. This needs the tempo to be set, so it is called only after parsing.
        if (t.text.find(':') == std::string_view::npos)
            return integer(line, t, INT32_MIN, INT32_MAX, "a tick or a position bar:beat:tick");
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        while (true) {
            const std::size_t colon = t.text.find(':', start);
            parts.push_back(
                t.text.substr(start, colon == std::string_view::npos ? colon : colon - start));
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
        if (parts.size() > 3)
            fail(line, t, "expected a position bar:beat:tick, found " + quoted(t.text));
        const std::int64_t tpb = song_.master.ticksPerBeat;
        const Token bar{parts[0], t.column};
        const Token beat{parts[1], t.column};
        const std::int64_t b = integer(line, bar, 1, INT32_MAX, "a bar number");
        const std::int64_t bt = integer(line, beat, 1, beatsPerBar_, "a beat within the bar");
        std::int64_t tick = 0;
        if (parts.size() == 3)
            tick = integer(line, Token{parts[2], t.column}, 0, tpb - 1, "a tick within the beat");
        const std::int64_t result = ((b - 1) * beatsPerBar_ + (bt - 1)) * tpb + tick;
        // A large bar number can pass the range checks and still overflow 32 bits once multiplied.
        if (result > INT32_MAX) fail(line, t, "the position lies too far in the song");
        return result;
    }

    // The words after `play`, with brackets standing as words of their own.
    static std::vector<Token> playWords(const TextLine& line, std::size_t from) {
        // Leading '(' and trailing ')' become words of their own, each with its own column. For
        // example, "(A" gives "(" and "A", and "B))" gives "B", ")" and ")". A token made only of
        // ')' gives just the brackets.
        std::vector<Token> words;
        for (std::size_t k = from; k < line.tokens.size(); ++k) {
            std::string_view text = line.tokens[k].text;
            int column = line.tokens[k].column;
            while (!text.empty() && text.front() == '(') {
                words.push_back({text.substr(0, 1), column});
                text.remove_prefix(1);
                ++column;
            }
            std::size_t closing = 0;
            while (closing < text.size() && text[text.size() - 1 - closing] == ')')
                ++closing;
            if (closing < text.size())
                words.push_back({text.substr(0, text.size() - closing), column});
            for (std::size_t c = 0; c < closing; ++c)
                words.push_back({text.substr(text.size() - closing + c, 1),
                                 column + static_cast<int>(text.size() - closing + c)});
        }
        return words;
    }

    // A list of plays up to `)` or the end of the line: names and bracketed
    // lists, each followed by any of `xN` (repeats) and `transpose N`.
    std::vector<std::size_t> playItems(const TextLine& line, const std::vector<Token>& words,
                                       std::size_t& w, std::size_t owner,
                                       const std::vector<std::string>& patternNames,
                                       const Token& machineToken, int depth) {
        // Reads items until ')' or the end of the words, and leaves ')' for the caller to consume.
        // An item is one pattern or a bracketed list. Modifiers after an item apply to all of it:
        // chained `xN` multiply, so x2 x3 plays it 6 times. `transpose` swaps each pattern of the
        // item for a transposed copy.
        std::vector<std::size_t> order;
        while (w < words.size() && words[w].text != ")") {
            const Token& head = words[w];
            std::vector<std::size_t> item;
            if (head.text == "(") {
                if (depth > 16) fail(line, head, "brackets nest too deeply");
                ++w;
                item = playItems(line, words, w, owner, patternNames, machineToken, depth + 1);
                // The inner call stopped only because the words ran out, so no ')' was found.
                if (w >= words.size()) fail(line, head, "this '(' is never closed");
                if (item.empty()) fail(line, head, "nothing to play between the brackets");
                ++w;  // the ')'
            } else {
                item.push_back(playedPattern(line, head, owner, patternNames, machineToken));
                ++w;
            }
            std::int64_t repeat = 1;
            while (w < words.size()) {
                const Token& word = words[w];
                if (word.text.size() > 1 && word.text[0] == 'x' &&
                    parseInteger(word.text.substr(1))) {
                    const Token count{word.text.substr(1), word.column + 1};
                    repeat *= integer(line, count, 1, maxRepeat, "a repeat count after 'x'");
                    ++w;
                } else if (word.text == "transpose") {
                    // Asking for a token past the end makes need report "expected semitones" right
                    // after the line.
                    if (w + 1 >= words.size()) need(line, line.tokens.size(), "semitones");
                    const int semitones = static_cast<int>(
                        integer(line, words[w + 1], -255, 255, "semitones after 'transpose'"));
                    for (std::size_t& p : item)
                        p = transposedPattern(line, word, owner, p, semitones);
                    w += 2;
                } else {
                    break;
                }
                // Checked after each modifier, so a huge repeat fails before any copies are made.
                if (repeat > maxRepeat || static_cast<std::size_t>(repeat) * item.size() > maxEvents)
                    fail(line, word, "the song has too many events");
            }
            for (std::int64_t r = 0; r < repeat; ++r)
                order.insert(order.end(), item.begin(), item.end());
            // Also checked on the list as a whole, since many short items can add up.
            if (order.size() > maxEvents) fail(line, head, "the song has too many events");
        }
        return order;
    }

    std::size_t playedPattern(const TextLine& line, const Token& name, std::size_t owner,
                              const std::vector<std::string>& patternNames,
                              const Token& machineToken) {
        const auto& index = patternIndex_[owner];
        auto found = index.find(std::string(name.text));
        if (found == index.end()) {
            std::vector<std::string_view> names(patternNames.begin(), patternNames.end());
            std::string hint = closestName(name.text, names);
            fail(line, name,
                 quoted(machineToken.text) + " has no pattern " + quoted(name.text) +
                     (hint.empty() ? "" : " (did you mean '" + hint + "'?)"));
        }
        const std::vector<PatternData>& patterns =
            owner == 0 ? song_.master.patterns : machines_[owner - 1].data.patterns;
        // A pattern with no rows cannot be played, so it is refused here.
        if (patterns[found->second].rows.empty())
            fail(line, name, "pattern " + quoted(name.text) + " has no rows and cannot be played");
        return found->second;
    }

    // `play NAME transpose N`: the pattern moved by N semitones, made once
    // per pattern and shift like `pattern ... from NAME transpose N`.
    std::size_t transposedPattern(const TextLine& line, const Token& at, std::size_t owner,
                                  std::size_t source, int semitones) {
        // Zero semitones plays the source itself. Copies are cached by owner, source and shift, so
        // every `transpose 5` of one pattern shares one copy.
        if (semitones == 0) return source;
        const auto key = std::make_tuple(owner, source, semitones);
        if (auto made = transposed_.find(key); made != transposed_.end()) return made->second;
        const UnitDescriptor& type =
            owner == 0 ? *unitDescriptor(0) : *machines_[owner - 1].body.type;
        const std::uint16_t trackCount = owner == 0 ? 0 : machines_[owner - 1].trackCount;
        const std::size_t inputCount = owner == 0 ? 0 : machines_[owner - 1].data.inputs.size();
        const std::size_t rowBytes = patternRowCost(inputCount, owner == 0 ? 5 : type.globalSize,
                                                    std::size_t{type.trackSize} * trackCount);
        std::vector<PatternData>& patterns =
            owner == 0 ? song_.master.patterns : machines_[owner - 1].data.patterns;
        std::vector<std::string>& names =
            owner == 0 ? masterPatternNames_ : machines_[owner - 1].patternNames;
        if (names.size() >= 65535) fail(line, at, "a machine has at most 65535 patterns");
        // The copy is charged at full size against the same limit as written patterns.
        imageBytes_ += rowBytes * patterns[source].rows.size();
        if (imageBytes_ > maxPatternCost)
            fail(line, at, "the song is too large (too much pattern data)");
        PatternData pattern = patterns[source];
        const std::string problem = changePattern(pattern, type, trackCount, {semitones, {}});
        if (!problem.empty()) fail(line, at, problem);
        patterns.push_back(std::move(pattern));
        // Named for the pattern names file; a name no pattern line can write.
        std::string name = names[source] + (semitones > 0 ? "+" : "") + std::to_string(semitones);
        names.push_back(name);
        patternSpots_[owner].push_back({line.number, at.column});
        patternIsSource_[owner].push_back(false);
        // Marks the source and gives the copy a spot at the `transpose` word for the warnings.
        patternIsSource_[owner][source] = true;
        transposed_[key] = patterns.size() - 1;
        return patterns.size() - 1;
    }

    // Each line gives a position followed by play, stop, mute or event. A `play` places its
    // patterns back to back, each starting when the one before ends. For example, `0 play A B`,
    // with A 16 rows long and B 8, gives events at ticks 0 and 16 and moves playEnd_ to 24. Events
    // are appended in line order.
    void parseSequence(const BlockLines& block) {
        const TextLine& header = *block.header;
        const Token& machineToken = need(header, 1, "a machine name");
        noMore(header, 2);
        std::size_t machine = 0;
        const std::vector<std::string>* patternNames = &masterPatternNames_;
        std::size_t owner = 0;
        const std::vector<PatternData>* patterns = &song_.master.patterns;
        if (machineToken.text != "master") {
            auto it = machineIndex_.find(std::string(machineToken.text));
            if (it == machineIndex_.end())
                fail(header, machineToken,
                     "no machine is called " + quoted(machineToken.text) +
                         suggestMachine(machineToken.text));
            machine = it->second;
            owner = machine;
            patternNames = &machines_[machine - 1].patternNames;
            patterns = &machines_[machine - 1].data.patterns;
        }
        // Counts every `sequence` block of the machine, even one whose lines later fail.
        if (++lanes_[machine] > lanesPerMachine)
            fail(header, machineToken,
                 quoted(machineToken.text) + " already has 8 sequences (one per lane)");
        if (song_.tracks.size() >= 65535)
            fail(header, machineToken, "a song has at most 65535 sequences");
        SequenceTrackData track;
        track.machine = static_cast<std::uint16_t>(machine);
        for (const TextLine* linePtr : block.lines) {
            const TextLine& line = *linePtr;
            guard([&] {
                const std::int64_t tick = position(line, line.tokens[0]);
                const Token& what = need(line, 1, "play, stop, mute or event");
                std::size_t k = 2;
                std::vector<SequenceEventData> events;
                if (what.text == "play") {
                    // `play A B (C D) x2 E transpose 5`: one after another.
                    std::vector<Token> words = playWords(line, 2);
                    if (words.empty()) need(line, 2, "a pattern name");
                    std::size_t w = 0;
                    std::vector<std::size_t> order = playItems(line, words, w, owner, *patternNames,
                                                               machineToken, 0);
                    if (w < words.size())
                        fail(line, words[w], "unexpected " + quoted(words[w].text));
                    std::int64_t at = tick;
                    for (const std::size_t p : order) {
                        const std::int64_t rows =
                            static_cast<std::int64_t>((*patterns)[p].rows.size());
                        // Checked before each event, because at grows by each pattern's rows.
                        if (at > INT32_MAX)
                            fail(line, words.back(), "the plays run past the last tick");
                        if (events.size() >= maxEvents)
                            fail(line, line.tokens[0], "the song has too many events");
                        events.push_back({static_cast<std::int32_t>(at),
                                          eventFirstPattern + static_cast<std::uint32_t>(p)});
                        at += rows;
                        playEnd_ = std::max(playEnd_, at);
                    }
                    k = line.tokens.size();
                } else if (what.text == "stop") {
                    events.push_back({static_cast<std::int32_t>(tick), eventStop});
                } else if (what.text == "mute") {
                    events.push_back({static_cast<std::int32_t>(tick), eventMute});
                } else if (what.text == "event") {
                    const std::int64_t code = integer(line, need(line, 2, "an event code"), 0,
                                                      UINT32_MAX, "an event code");
                    // Codes at or above eventFirstPattern start pattern code - eventFirstPattern,
                    // which must exist and have rows. Lower codes are stored without a check.
                    if (code >= eventFirstPattern) {
                        const std::uint64_t p =
                            static_cast<std::uint64_t>(code) - eventFirstPattern;
                        if (p >= patterns->size() || (*patterns)[p].rows.empty())
                            fail(line, line.tokens[2],
                                 "event " + std::to_string(code) + " starts pattern " +
                                     std::to_string(p) + ", which does not exist or has no rows");
                    }
                    events.push_back(
                        {static_cast<std::int32_t>(tick), static_cast<std::uint32_t>(code)});
                    k = 3;
                } else {
                    fail(line, what,
                         "expected play, stop, mute or event, found " + quoted(what.text));
                }
                noMore(line, k);
                // The total covers the whole song across all sequences, with each line's events
                // added before its own check.
                eventCount_ += events.size();
                if (eventCount_ > maxEvents)
                    fail(line, line.tokens[0], "the song has too many events");
                track.events.insert(track.events.end(), events.begin(), events.end());
            });
        }
        song_.tracks.push_back(std::move(track));
    }

    // With no length line, or with `auto`, the length is the end of the last play, playEnd_,
    // capped at 32 bits. `N bars` multiplies by beats per bar and ticks per beat. A value with ':'
    // is a position, and anything else is a plain tick count.
    void parseLength() {
        if (lengthLine_ == nullptr) {
            song_.songLength =
                static_cast<std::uint32_t>(std::min<std::int64_t>(playEnd_, UINT32_MAX));
            return;
        }
        const TextLine& line = *lengthLine_;
        const Token& t =
            need(line, 1, "a length in ticks, 'N bars', a position bar:beat:tick or 'auto'");
        if (t.text == "auto") {
            noMore(line, 2);
            song_.songLength =
                static_cast<std::uint32_t>(std::min<std::int64_t>(playEnd_, UINT32_MAX));
        } else if (line.tokens.size() > 2 && line.tokens[2].text == "bars") {
            const std::int64_t bars = integer(line, t, 0, 1000000, "a number of bars");
            noMore(line, 3);
            song_.songLength =
                static_cast<std::uint32_t>(bars * beatsPerBar_ * song_.master.ticksPerBeat);
        } else if (t.text.find(':') != std::string_view::npos) {
            noMore(line, 2);
            song_.songLength = static_cast<std::uint32_t>(position(line, t));
        } else {
            noMore(line, 2);
            song_.songLength =
                static_cast<std::uint32_t>(integer(line, t, 0, UINT32_MAX, "a length in ticks"));
        }
    }

    // A view of the caller's name, which must outlive the compile. compileSongText keeps it alive
    // for the whole run.
    std::string_view fileName_;
    // Never changed after construction, so the TextLine pointers held in every block and statement
    // stay valid.
    std::vector<TextLine> lines_;
    std::vector<Diagnostic> diagnostics_;
    // Mutable so that const parsing helpers can record warnings.
    mutable std::vector<Diagnostic> warnings_;
    std::map<std::size_t, std::vector<SourceSpot>> patternSpots_;  // by machine, 0 = master
    // Parallel to each owner's pattern names. An entry is true once a `from` or `transpose` has
    // copied that pattern.
    std::map<std::size_t, std::vector<bool>> patternIsSource_;
    SongData song_;
    const TextLine* tempoLine_ = nullptr;
    const TextLine* lengthLine_ = nullptr;
    // Four beats per bar unless a `beatsPerBar` line sets it.
    std::int64_t beatsPerBar_ = 4;
    std::vector<const TextLine*> outputLines_;
    std::vector<const TextLine*> sectionLines_;
    SongSections sections_;
    std::vector<BlockLines> patternBlocks_;
    std::vector<BlockLines> sequenceBlocks_;
    std::map<std::string, int> names_;  // machine and preset names -> line
    std::set<std::string> brokenNames_;  // bodies that failed as a whole
    std::map<std::string, Body> presets_;
    std::vector<MachineBuild> machines_;
    // Maps a machine name to its 1-based machine number. A machine is added only after its body
    // has been parsed.
    std::map<std::string, std::size_t> machineIndex_;
    std::vector<std::string> masterPatternNames_;
    // The value is the pattern's index within its owner's pattern list.
    std::map<std::size_t, std::map<std::string, std::size_t>> patternIndex_;  // by machine
    // Counts the sequences per machine number, checked against lanesPerMachine.
    std::map<std::size_t, int> lanes_;
    // Maps owner, source pattern and semitones to the index of the transposed copy.
    std::map<std::tuple<std::size_t, std::size_t, int>, std::size_t> transposed_;
    // The summed row cost of every pattern made, copied or padded, checked against maxPatternCost.
    std::size_t imageBytes_ = 0;
    std::size_t eventCount_ = 0;
    std::size_t replayed_ = 0;
    // The latest tick reached by any `play`, used when the length is automatic.
    std::int64_t playEnd_ = 0;
};

}  // namespace

// A fresh Compiler is used for each call, so no state carries over from one compile to the next.
CompileResult compileSongText(std::string_view text, std::string_view fileName) {
    return Compiler(text, fileName).run();
}

}  // namespace lumbrisk::songc
