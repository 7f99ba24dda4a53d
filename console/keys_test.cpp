/*
 * Feeds KeyParser byte strings like those terminals send and compares the keys that come out, in
 * order, with the expected list. A table covers input that resolves by its bytes alone, with a new
 * parser for each row. A second test keeps one parser across several calls, to check what it
 * remembers between reads and what timeout() changes. Both go through the same helper, which hands
 * over one byte at a time, so each sequence is met in its most split form.
 */
#include "console/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The parser belongs to the caller, so a sequence left open by one call goes on in the next; the
// returned list holds only the keys that this call's bytes completed.
std::vector<Key> parse(KeyParser& parser, const std::string& bytes) {
  std::vector<Key> keys;
  // Plain char may be signed: without the cast to unsigned char, the intent that '\xc3' is byte
  // 0xC3 would rest on an implicit conversion.
  for (char byte : bytes) parser.take(static_cast<unsigned char>(byte), keys);
  return keys;
}

Key text(char byte) {
  return {Key::text, static_cast<unsigned char>(byte)};
}
// Key's == compares `byte` too, so a named key matches only if the parser leaves its byte at 0.
Key named(Key::Name name) {
  return {name, 0};
}

TEST(KeyParser, TurnsTheSequencesTerminalsSendIntoKeys) {
  struct Case {
    const char* what;
    // Built from a literal, so a zero byte would cut the input short. A \x escape takes in every
    // hex digit after it, which is why ESC and 'b' are written as two adjacent literals.
    std::string bytes;
    std::vector<Key> keys;
  } cases[] = {
      {"text and control bytes",
       "a\x01\x7f\xc3\xbc",
       {text('a'), text(1), text(0x7f), text('\xc3'), text('\xbc')}},
      {"arrows",
       "\x1b[A\x1b[B\x1b[C\x1b[D",
       {named(Key::up), named(Key::down), named(Key::right), named(Key::left)}},
      {"arrows in application mode",
       "\x1bOA\x1bOB\x1bOC\x1bOD",
       {named(Key::up), named(Key::down), named(Key::right), named(Key::left)}},
      {"Home and End, every variant",
       "\x1b[H\x1bOH\x1b[1~\x1b[7~\x1b[F\x1bOF\x1b[4~\x1b[8~",
       {named(Key::home), named(Key::home), named(Key::home), named(Key::home), named(Key::end),
        named(Key::end), named(Key::end), named(Key::end)}},
      {"Delete, also with a modifier",
       "\x1b[3~\x1b[3;5~\x1b[3^",
       {named(Key::del), named(Key::del), named(Key::del)}},
      {"Ctrl or Alt with an arrow is a word move",
       "\x1b[1;5C\x1b[1;5D\x1b[1;3D\x1bOc\x1bOd",
       {named(Key::word_right), named(Key::word_left), named(Key::word_left),
        named(Key::word_right), named(Key::word_left)}},
      {"Shift with an arrow is the arrow", "\x1b[1;2C", {named(Key::right)}},
      {"Alt with a key",
       "\x1b"
       "b\x1b\x7f",
       {{Key::alt, 'b'}, {Key::alt, 0x7f}}},
      {"function keys and reports",
       "\x1b[15~\x1bOP\x1b[[A\x1b[?1;2c\x1b[Z\x1b[2~",
       {named(Key::other), named(Key::other), named(Key::other), named(Key::other),
        named(Key::other), named(Key::other)}},
      {"a runaway sequence ends at its final byte",
       "\x1b[" + std::string(200, '3') + "~x",
       {named(Key::other), text('x')}},
      {"a byte that cannot be in a sequence ends it and counts", "\x1b[1;5\x01", {text(1)}},
      {"ESC ESC: the first is the ESC key", "\x1b\x1b[D", {named(Key::escape), named(Key::left)}},
      // st outside keypad transmit mode.
      {"st's Delete", "\x1b[P", {named(Key::del)}},
      // rxvt-unicode: Shift ends in '$', Ctrl in '^', both in '@'; Shift+arrows end in a to d.
      {"rxvt's modified Home, End and Delete",
       "\x1b[7$\x1b[8^\x1b[3$\x1b[3@\x1b[7@",
       {named(Key::home), named(Key::end), named(Key::del), named(Key::del), named(Key::home)}},
      {"rxvt's shifted and controlled arrows",
       "\x1b[a\x1b[b\x1b[c\x1b[d\x1bOa\x1bOb",
       {named(Key::up), named(Key::down), named(Key::right), named(Key::left), named(Key::up),
        named(Key::down)}},
      {"the key after a sequence ending in '$' is kept",
       "\x1b[3$a\x1b[23$b",
       {named(Key::del), text('a'), named(Key::other), text('b')}},
      {"... and after one with another intermediate byte",
       "\x1b[1!x",
       {named(Key::other), text('x')}},
      // With Num Lock on the keypad sends its digits as they are.
      {"the keypad's editing keys in keypad transmit mode (rxvt)",
       "\x1bOw\x1bOq\x1bOn\x1bOt\x1bOv\x1bOx\x1bOr\x1bOy",
       {named(Key::home), named(Key::end), named(Key::del), named(Key::left), named(Key::right),
        named(Key::up), named(Key::down), named(Key::other)}},
      {"the keypad's signs, space and Enter in keypad transmit mode",
       "\x1bOk\x1bOm\x1bOj\x1bOo\x1bO \x1bOM",
       {text('+'), text('-'), text('*'), text('/'), text(' '), text('\r')}},
      {"an unknown Linux function key keeps the byte after ESC [ [", "\x1b[[x", {text('x')}},
      {"ESC before a control byte is the ESC key", "\x1b\r", {named(Key::escape), text('\r')}},
  };
  for (const Case& c : cases) {
    // Adds the row's description to a failure message, since every row fails at the same lines.
    SCOPED_TRACE(c.what);
    KeyParser parser;
    EXPECT_EQ(parse(parser, c.bytes), c.keys);
    EXPECT_FALSE(parser.after_escape());
  }
}

TEST(KeyParser, AnEscWithNothingAfterItIsTheEscKeyOnlyOnTimeout) {
  KeyParser parser;
  std::vector<Key> keys = parse(parser, "\x1b");
  // No key yet: the ESC could still be the start of a sequence.
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(parser.after_escape());
  parser.timeout(keys);
  EXPECT_EQ(keys, std::vector<Key>{named(Key::escape)});
  EXPECT_FALSE(parser.after_escape());

  // A sequence begun further is not cut by a wait: its next byte still ends it.
  keys = parse(parser, "\x1b[1;");
  // False although a sequence is open: after_escape() answers only for an ESC with nothing after
  // it.
  EXPECT_FALSE(parser.after_escape());
  parser.timeout(keys);
  EXPECT_TRUE(keys.empty());
  // The two reads join into ESC [ 1 ; 5 C, which is Ctrl+Right. Had timeout() dropped the open
  // sequence, '5' and 'C' would come out as text.
  EXPECT_EQ(parse(parser, "5C"), std::vector<Key>{named(Key::word_right)});
}

}  // namespace
