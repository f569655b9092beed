// The live player's keys and lines without a terminal: every terminal's
// sequences for the keys, sequences split across reads, the Windows
// console's keys turned into the same bytes, the status line cut to the
// terminal's width, and the meter of the loudest machines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/key_reader.h"
#include "tools/play/keys.h"
#include "tools/play/status_line.h"

namespace lumbrisk::play {
namespace {

// One case of the table: the bytes fed to a fresh decoder and the keys they must give, with `what`
// naming the case in a failure message.
struct SequenceCase {
    const char* what;
    std::string bytes;
    std::vector<KeyPress> keys;
};

// Several encodings of one key (CSI, SS3, tilde forms and ones with modifier parameters such as
// "1;5") must all give the same Key. In "letters", space pauses and both q and Q quit.
TEST(LivePlayerKeys, EveryTerminalsSequencesAreDecoded) {
    const SequenceCase cases[] = {
        {"xterm Home", "\x1b[H", {{Key::start}}},
        {"xterm End", "\x1b[F", {{Key::end}}},
        {"xterm application Home", "\x1bOH", {{Key::start}}},
        {"xterm application End", "\x1bOF", {{Key::end}}},
        {"tmux and screen Home", "\x1b[1~", {{Key::start}}},
        {"tmux and screen End", "\x1b[4~", {{Key::end}}},
        {"rxvt and Linux console Home", "\x1b[7~", {{Key::start}}},
        {"rxvt and Linux console End", "\x1b[8~", {{Key::end}}},
        {"Home with a modifier", "\x1b[1;5H", {{Key::start}}},
        {"End with a modifier", "\x1b[1;2F", {{Key::end}}},
        {"arrows",
         "\x1b[C\x1b[D\x1b[A\x1b[B",
         {{Key::barOn}, {Key::barBack}, {Key::sectionOn}, {Key::sectionBack}}},
        {"application arrows", "\x1bOC\x1bOD", {{Key::barOn}, {Key::barBack}}},
        {"ctrl-right", "\x1b[1;5C", {{Key::barOn}}},
        {"page keys", "\x1b[5~\x1b[6~", {{Key::sectionOn}, {Key::sectionBack}}},
        {"shift-tab and tab", "\x1b[Z\t", {{Key::pickPrevious}, {Key::pickNext}}},
        {"letters",
         "q lnpmsuQ",
         {{Key::quit},
          {Key::pause},
          {Key::loop},
          {Key::sectionOn},
          {Key::sectionBack},
          {Key::mute},
          {Key::solo},
          {Key::clearAudition},
          {Key::quit}}},
        {"digits", "12", {{Key::digit, 1}, {Key::digit, 2}}},
        {"unknown sequences and bytes skipped", "\x1b[2~x\x1b[15~\x1b[Mz", {}},
        {"Esc before a key is dropped (Alt)", "\x1bq", {{Key::quit}}},
        {"Esc Esc then a sequence", "\x1b\x1b[H", {{Key::start}}},
    };
    // Each case gets its own decoder, so nothing held from one case reaches the next. Nothing held
    // afterwards shows that each case, the skipped unknown ones included, ends within its own
    // bytes.
    for (const SequenceCase& c : cases) {
        KeyDecoder d;
        EXPECT_EQ(d.decode(c.bytes), c.keys) << c.what;
        EXPECT_FALSE(d.holding()) << c.what;
    }
}

// Every cut point is tried. For example, "\x1b[4~" is fed as 1+3, 2+2 and 3+1 bytes: the first
// part gives no key and is held, and the rest completes exactly one key.
TEST(LivePlayerKeys, ASequenceSplitAcrossReadsIsKeptUntilItEnds) {
    const std::string sequences[] = {"\x1b[4~", "\x1b[1;5H", "\x1bOF", "\x1b[C"};
    for (const std::string& s : sequences)
        for (std::size_t cut = 1; cut < s.size(); ++cut) {
            KeyDecoder d;
            EXPECT_TRUE(d.decode(s.substr(0, cut)).empty()) << cut;
            EXPECT_TRUE(d.holding());
            const auto keys = d.decode(s.substr(cut));
            // The message prints the sequence without its leading Esc, so the failure output has
            // no control byte in it.
            ASSERT_EQ(keys.size(), 1u) << "cut at " << cut << " of " << s.substr(1);
            EXPECT_FALSE(d.holding());
        }
    // A lone Esc waits; flushed, it is forgotten and the next key stands alone.
    KeyDecoder d;
    EXPECT_TRUE(d.decode("\x1b").empty());
    // Flushing drops the held Esc, so the following "[" is a lone unknown byte that is skipped,
    // not the second byte of a sequence.
    d.flush();
    EXPECT_EQ(d.decode("["), std::vector<KeyPress>{});
    EXPECT_EQ(d.decode("q"), std::vector<KeyPress>{{Key::quit}});
    // Garbage that never ends is not held for ever.
    KeyDecoder g;
    // Esc [ followed by forty digits never reaches a final byte. The decoder must give it up
    // rather than keep growing what it holds between reads.
    g.decode("\x1b[" + std::string(40, '1'));
    EXPECT_FALSE(g.holding());
}

// Windows virtual-key codes and the character the console reports are turned into terminal bytes,
// so one KeyDecoder serves both platforms. Keys with character 0 (Home, End, arrows) must come out
// as sequences, and Shift alone must give no key.
TEST(LivePlayerKeys, TheWindowsConsolesKeysBecomeTheSameKeys) {
    struct ConsoleCase {
        std::uint16_t virtualKey;
        char32_t character;
        std::vector<KeyPress> keys;
    };
    const ConsoleCase cases[] = {
        {0x24, 0, {{Key::start}}},
        {0x23, 0, {{Key::end}}},
        {0x25, 0, {{Key::barBack}}},
        {0x27, 0, {{Key::barOn}}},
        {0x26, 0, {{Key::sectionOn}}},
        {0x28, 0, {{Key::sectionBack}}},
        {0x51, U'q', {{Key::quit}}},
        {0x20, U' ', {{Key::pause}}},
        {0x33, U'3', {{Key::digit, 3}}},
        {0x09, U'\t', {{Key::pickNext}}},
        {0x10, 0, {}},  // Shift alone
    };
    for (const ConsoleCase& c : cases) {
        KeyDecoder d;
        EXPECT_EQ(d.decode(terminalBytesOfKey(c.virtualKey, c.character)), c.keys)
            << std::hex << c.virtualKey;
    }
    // A character beyond ASCII comes out as UTF-8: U+00E9 becomes the two bytes C3 A9. A lone high
    // surrogate is no character and gives no bytes.
    EXPECT_EQ(terminalBytesOfKey(0x41, U'\u00e9'), "\xc3\xa9");
    EXPECT_EQ(terminalBytesOfKey(0x41, 0xd800), "");  // half a surrogate pair
}

// The long note makes the line longer than 40 bytes, so every width tried below 80 has to cut it.
TEST(LivePlayerLines, TheStatusLineIsCutToTheWidthCountingCharacters) {
    Status s;
    s.state = "play";
    s.position = "12:3";
    s.totalFrames = 44100 * 100;
    s.section = "chorus";
    s.note = "jumped to 12:1 in 0.01 s";
    const std::string line = formatStatus(s);
    ASSERT_GT(line.size(), 40u);
    for (int columns : {10, 20, 40, 80, 200}) {
        const std::string cut = fitToWidth(line, columns);
        // The line keeps at most columns - 1 characters, e.g. 79 at a width of 80, and the whole
        // line at 200. Comparing sizes in bytes holds only while the line has one byte per
        // character.
        EXPECT_EQ(cut.size(),
                  std::min<std::size_t>(line.size(), static_cast<std::size_t>(columns - 1)))
            << columns;
        EXPECT_EQ(line.compare(0, cut.size(), cut), 0);
    }
    // A width of 0 means the width is unknown, and the line stays whole. At width 1, columns - 1
    // would leave nothing, yet one character is kept.
    EXPECT_EQ(fitToWidth(line, 0), line);  // width not known
    EXPECT_EQ(fitToWidth("abc", 1), "a");
    // Characters, not bytes: "é" is two bytes and one column.
    EXPECT_EQ(fitToWidth("\xc3\xa9t\xc3\xa9 long", 4), "\xc3\xa9t\xc3\xa9");
}

// Machines go in order of level: bass at 0.9, then kick at 0.5, then lead at 0.1. Pad at 0.0 is
// left out, while hats, also at 0.0, still shows with "M" because its first flag is set.
TEST(LivePlayerLines, TheMeterShowsTheLoudestFirstAndMutedOnesAndFits) {
    const std::vector<MachineLevel> machines = {
        {1, "kick", 0.5f, false, false}, {2, "bass", 0.9f, false, false},
        {3, "pad", 0.0f, false, false},  {4, "hats", 0.0f, true, false},
        {5, "lead", 0.1f, false, true},
    };
    const std::string line = formatMachineMeter(machines, 0);
    EXPECT_EQ(line.rfind("loudest:", 0), 0u);
    const auto bass = line.find("2 bass");
    const auto kick = line.find("1 kick");
    const auto lead = line.find("5 lead");
    ASSERT_NE(bass, std::string::npos) << line;
    ASSERT_NE(kick, std::string::npos) << line;
    ASSERT_NE(lead, std::string::npos) << line;
    EXPECT_LT(bass, kick);
    EXPECT_LT(kick, lead);
    EXPECT_EQ(line.find("pad"), std::string::npos) << "a silent machine is not shown";
    EXPECT_NE(line.find("4 hats ...... M"), std::string::npos) << line;
    EXPECT_NE(line.find(" S"), std::string::npos) << line;
    // A narrow meter must be shorter than the width and a prefix of the unbounded one, so fitting
    // it only drops the tail.
    for (int columns : {20, 30, 45}) {
        const std::string narrow = formatMachineMeter(machines, columns);
        EXPECT_LT(narrow.size(), static_cast<std::size_t>(columns)) << narrow;
        EXPECT_EQ(line.compare(0, narrow.size(), narrow), 0) << narrow;
    }
    // With no machines, the meter shows only its label and "(silence)".
    EXPECT_EQ(formatMachineMeter({}, 0), "loudest:  (silence)");
}

}  // namespace
}  // namespace lumbrisk::play
