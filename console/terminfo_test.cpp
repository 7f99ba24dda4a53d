#include "console/terminfo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(Sgr, MapsPcAttributesToTerminalColours) {
  TerminalCaps eight = TerminalCaps::fallback();
  TerminalCaps sixteen = TerminalCaps::fallback();
  sixteen.colors = 16;
  TerminalCaps mono = TerminalCaps::fallback();
  mono.colors = 0;
  struct Case {
    unsigned char attr;
    const TerminalCaps& caps;
    std::string sgr;
  } cases[] = {
      {0x07, eight, "\x1b[0m"},                           // the terminal's own colours
      {0x87, eight, "\x1b[0m\x1b[1m"},                    // blink as bold
      {0x1E, eight, "\x1b[0m\x1b[33m\x1b[44m\x1b[1m"},    // yellow on blue: bright as bold
      {0x1E, sixteen, "\x1b[0m\x1b[93m\x1b[44m"},         // ... or as colour 11
      {0x04, eight, "\x1b[0m\x1b[31m\x1b[40m"},           // PC red is ANSI red
      {0x01, eight, "\x1b[0m\x1b[34m\x1b[40m"},           // PC blue is ANSI blue
      {0x63, eight, "\x1b[0m\x1b[36m\x1b[43m"},           // cyan on brown (dark yellow)
      {0x70, eight, "\x1b[0m\x1b[30m\x1b[47m"},           // black on light grey
      {0xCF, sixteen, "\x1b[0m\x1b[97m\x1b[41m\x1b[1m"},  // blink, bright white on red
      {0x70, mono, "\x1b[0m\x1b[7m"},
      {0x0F, mono, "\x1b[0m\x1b[1m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sgr_sequence(c.attr, c.caps), c.sgr)
        << "attribute " << int{c.attr} << " colours " << c.caps.colors;
  }
}

TEST(Sgr, UsesTheTerminfoEntry) {
  const std::optional<TerminalCaps> xterm = TerminalCaps::load("xterm", -1);
  const std::optional<TerminalCaps> xterm256 = TerminalCaps::load("xterm-256color", -1);
  const std::optional<TerminalCaps> vt100 = TerminalCaps::load("vt100", -1);
  if (!xterm || !xterm256 || !vt100) GTEST_SKIP() << "terminfo entries missing";
  EXPECT_EQ(xterm->colors, 8);
  EXPECT_EQ(sgr_sequence(0x1E, *xterm256), "\x1b(B\x1b[m\x1b[93m\x1b[44m");
  EXPECT_EQ(sgr_sequence(0x1E, *xterm), "\x1b(B\x1b[m\x1b[33m\x1b[44m\x1b[1m");
  // vt100 has no colours, and its cursor motion asks for a delay that is not sent.
  EXPECT_EQ(vt100->colors, 0);
  EXPECT_EQ(vt100->move(4, 9), "\x1b[5;10H");
  EXPECT_EQ(TerminalCaps::load("no-such-terminal-type", -1), std::nullopt);
}

// A known entry gets only what it has: no ECMA-48 sequence stands in for a capability it lacks.
TEST(TerminalCaps, SendsNothingTheEntryLacks) {
  const std::optional<TerminalCaps> vt52 = TerminalCaps::load("vt52", -1);
  const std::optional<TerminalCaps> adm3a = TerminalCaps::load("adm3a", -1);
  ASSERT_TRUE(vt52 && adm3a) << "terminfo entries missing (package ncurses-term)";
  for (const TerminalCaps* caps : {&*vt52, &*adm3a}) {
    EXPECT_EQ(caps->sgr0, "");
    EXPECT_EQ(caps->civis, "");
    EXPECT_EQ(caps->cnorm, "");
    // No way back to the default attribute: one attribute for everything.
    for (const unsigned char attr : {0x07, 0x87, 0x1E, 0x70, 0x0F}) {
      EXPECT_EQ(sgr_sequence(attr, *caps), "") << int{attr};
    }
  }
  EXPECT_EQ(vt52->el, "\x1bK");
  EXPECT_EQ(vt52->move(20, 29), "\x1bY4=");
  EXPECT_EQ(adm3a->el, "");
  EXPECT_EQ(adm3a->clear, "\x1a") << "its delay is not sent";
  EXPECT_EQ(adm3a->cuf1, "\f");
  EXPECT_EQ(adm3a->smkx, "");
  const std::optional<TerminalCaps> xterm = TerminalCaps::load("xterm-256color", -1);
  ASSERT_TRUE(xterm);
  EXPECT_EQ(xterm->smkx, "\x1b[?1h\x1b=");
  EXPECT_EQ(xterm->rmkx, "\x1b[?1l\x1b>");
  EXPECT_EQ(TerminalCaps::format(xterm->cub, 6), "\x1b[6D");
}

// Whether the screen can be drawn at all: only where the cursor can be placed. A type terminfo
// does not know is drawn with ECMA-48 sequences.
TEST(TerminalCaps, KnowsWhetherTheCursorCanBePlaced) {
  EXPECT_TRUE(TerminalCaps::fallback().addressable);
  struct Case {
    const char* term;
    bool addressable;
  };
  for (const Case& c :
       {Case{"dumb", false}, Case{"xterm", true}, Case{"vt100", true}, Case{"linux", true}}) {
    const std::optional<TerminalCaps> caps = TerminalCaps::load(c.term, -1);
    if (!caps) GTEST_SKIP() << "no terminfo entry " << c.term;
    EXPECT_EQ(caps->addressable, c.addressable) << c.term;
  }
}

}  // namespace
