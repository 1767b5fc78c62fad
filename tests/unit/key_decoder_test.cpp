// Terminal sequences to PC key bytes, and the 15-key buffer.
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vt {
namespace {

// Decodes every key of the input as a terminal source does: waits for more
// while the decoder asks for it, decides with final once the input is used up.
std::string decode_all(const std::string& input) {
    // Inner loop offers one byte more on each try, from a single byte up, so every key is decided
    // on the shortest prefix the decoder accepts. For "\x1b[Ab" the tries are Esc, "\x1b[" and
    // "\x1b[A"; the third gives 0 72 and the outer loop goes on at 'b'.
    std::string keys;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(input.data());
    std::size_t at = 0;
    while (at < input.size()) {
        KeyDecoded key;
        bool done = false;
        for (std::size_t length = 1; !done; ++length) {
            // True once the prefix reaches the end of the input. It turns a waiting Esc into the
            // Esc key and a cut-off "\x1b[1;5" into no key, so the inner loop relies on the
            // decoder deciding when final is set.
            bool last = at + length >= input.size();
            // The length is capped at what is left, so a further round after the end would offer
            // the same bytes again and not read past the string.
            done = key_decode(bytes + at, std::min(length, input.size() - at), last, key);
        }
        // The position moves by key.used alone, so a decision that used no bytes would leave the
        // outer loop on the same spot.
        EXPECT_GT(key.used, 0u);
        // Copied by count because an extended key holds a 0 byte, which would end a C string. A
        // dropped sequence has count 0 and adds nothing: "\x1b[99~q" gives just "q".
        keys.append(reinterpret_cast<const char*>(key.bytes), key.count);
        at += key.used;
    }
    return keys;
}

// The two bytes of an extended key, 0 and then its code: ext(72) is Up. Codes above 127 turn
// negative where char is signed, but the byte stays the same and the decoder's bytes are compared
// as char too.
std::string ext(int code) {
    // Built by count, since a string made from the literal "\0" would be empty.
    return std::string(1, '\0') + static_cast<char>(code);
}

struct Case {
    const char* name;
    // A std::string and not a literal pointer, so that the Ctrl-@ case can hold a 0 byte.
    std::string input;
    // The bytes of all keys in the input, joined; empty where the input gives no key.
    std::string keys;
};

// Some inputs are split into two literals because a hex escape takes in every hex digit after it:
// "\x1ba" would be one escape, while "\x1bq" needs no split. The xterm modifier number is 1 plus a
// sum of Shift 1, Alt 2, Ctrl 4 and Meta 8, so 7 is Ctrl with Alt and 9 is Meta. Inputs with
// several keys, or a 'q' or 'a' behind a bad sequence, also check that key.used stops at the right
// byte.
TEST(KeyDecoder, SequencesGiveThePcKeys) {
    const Case cases[] = {
        // Plain characters and control keys.
        {"letter", "a", "a"},
        {"enter", "\r", "\r"},
        {"line feed is enter", "\n", "\r"},
        {"backspace", "\x08", "\x08"},
        {"delete byte is backspace", "\x7f", "\x08"},
        {"tab", "\t", "\t"},
        {"ctrl letters", "\x01\x1a", "\x01\x1a"},
        {"ctrl-@", std::string(1, '\0'), ext(3)},
        // Cursor and editing keys, xterm and VT220.
        {"up", "\x1b[A", ext(72)},
        {"down", "\x1b[B", ext(80)},
        {"right", "\x1b[C", ext(77)},
        {"left", "\x1b[D", ext(75)},
        {"up application mode", "\x1bOA", ext(72)},
        {"home", "\x1b[H", ext(71)},
        {"end", "\x1b[F", ext(79)},
        {"home ss3", "\x1bOH", ext(71)},
        {"home vt220", "\x1b[1~", ext(71)},
        {"end vt220", "\x1b[4~", ext(79)},
        {"home rxvt", "\x1b[7~", ext(71)},
        {"end rxvt", "\x1b[8~", ext(79)},
        {"insert", "\x1b[2~", ext(82)},
        {"delete", "\x1b[3~", ext(83)},
        {"page up", "\x1b[5~", ext(73)},
        {"page down", "\x1b[6~", ext(81)},
        {"keypad 5", "\x1b[E", ext(76)},
        {"keypad 5 console", "\x1b[G", ext(76)},
        {"shift-tab", "\x1b[Z", ext(15)},
        {"alt-shift-tab has no code of its own", "\x1b[1;4Z", ext(15)},
        {"ctrl-shift-tab has no code of its own", "\x1b[1;6Z", ext(15)},
        // Modifiers in the xterm form.
        {"shift-up is up", "\x1b[1;2A", ext(72)},
        {"ctrl-up", "\x1b[1;5A", ext(141)},
        {"ctrl-down", "\x1b[1;5B", ext(145)},
        {"ctrl-left", "\x1b[1;5D", ext(115)},
        {"ctrl-right", "\x1b[1;5C", ext(116)},
        {"ctrl-home", "\x1b[1;5H", ext(119)},
        {"ctrl-end", "\x1b[1;5F", ext(117)},
        {"ctrl-page up", "\x1b[5;5~", ext(132)},
        {"ctrl-page down", "\x1b[6;5~", ext(118)},
        {"ctrl-insert", "\x1b[2;5~", ext(146)},
        {"ctrl-delete", "\x1b[3;5~", ext(147)},
        {"alt-up", "\x1b[1;3A", ext(152)},
        {"alt-left", "\x1b[1;3D", ext(155)},
        {"alt-right", "\x1b[1;3C", ext(157)},
        {"alt-down", "\x1b[1;3B", ext(160)},
        {"alt-home", "\x1b[1;3H", ext(151)},
        {"alt-end", "\x1b[1;3F", ext(159)},
        {"alt-page up", "\x1b[5;3~", ext(153)},
        {"alt-page down", "\x1b[6;3~", ext(161)},
        {"meta is alt", "\x1b[1;9C", ext(157)},
        {"ctrl-alt: alt wins", "\x1b[1;7A", ext(152)},
        {"more parameters than four", "\x1b[1;5;7;8;9A", ext(141)},
        {"empty modifier", "\x1b[1;A\x1b[0B", ext(72) + ext(80)},
        {"alt-up after esc (rxvt)", "\x1b\x1b[A", ext(152)},
        {"shift-up rxvt", "\x1b[a", ext(72)},
        {"ctrl-up rxvt", "\x1bOa", ext(141)},
        // Function keys.
        {"F1 to F4 ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", ext(59) + ext(60) + ext(61) + ext(62)},
        {"F1 to F4 csi", "\x1b[P\x1b[Q\x1b[R\x1b[S", ext(59) + ext(60) + ext(61) + ext(62)},
        {"F1 to F4 vt220", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~",
         ext(59) + ext(60) + ext(61) + ext(62)},
        {"F5", "\x1b[15~", ext(63)},
        {"F6 to F9", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~", ext(64) + ext(65) + ext(66) + ext(67)},
        {"F10", "\x1b[21~", ext(68)},
        {"F11", "\x1b[23~", ext(133)},
        {"F12", "\x1b[24~", ext(134)},
        {"F1 console", "\x1b[[A", ext(59)},
        {"F5 console", "\x1b[[E", ext(63)},
        {"shift-F1", "\x1b[1;2P", ext(84)},
        {"shift-F10", "\x1b[21;2~", ext(93)},
        {"shift-F3 as F13", "\x1b[25~", ext(86)},
        {"shift-F4 to shift-F9 as F14 to F19", "\x1b[26~\x1b[28~\x1b[29~\x1b[31~\x1b[32~\x1b[33~",
         ext(87) + ext(88) + ext(89) + ext(90) + ext(91) + ext(92)},
        {"shift-F10 as F20", "\x1b[34~", ext(93)},
        {"ctrl-F1", "\x1b[1;5P", ext(94)},
        {"ctrl-F6", "\x1b[17;5~", ext(99)},
        {"ctrl-F10", "\x1b[21;5~", ext(103)},
        {"ctrl-F1 old form", "\x1bO5P", ext(94)},
        {"alt-F1", "\x1b[1;3P", ext(104)},
        {"alt-F9", "\x1b[20;3~", ext(112)},
        {"alt-F10", "\x1b[21;3~", ext(113)},
        {"shift-F11", "\x1b[23;2~", ext(135)},
        {"ctrl-F12", "\x1b[24;5~", ext(138)},
        {"ctrl-F1 rxvt", "\x1b[11^", ext(94)},
        {"shift-F11 rxvt", "\x1b[23$", ext(135)},
        // Alt with a character.
        {"alt-q", "\x1bq", ext(16)},
        {"alt-p", "\x1bp", ext(25)},
        {"alt-a",
         "\x1b"
         "a",
         ext(30)},
        {"alt-l", "\x1bl", ext(38)},
        {"alt-z", "\x1bz", ext(44)},
        {"alt-x", "\x1bx", ext(45)},
        {"alt-m", "\x1bm", ext(50)},
        {"alt-shift-q", "\x1bQ", ext(16)},
        {"alt-shift-a and alt-shift-z",
         "\x1b"
         "A\x1bZ",
         ext(30) + ext(44)},
        {"alt-1",
         "\x1b"
         "1",
         ext(120)},
        {"alt-3",
         "\x1b"
         "3",
         ext(122)},
        {"alt-9",
         "\x1b"
         "9",
         ext(128)},
        {"alt-0",
         "\x1b"
         "0",
         ext(129)},
        {"alt-minus", "\x1b-", ext(130)},
        {"alt-backspace", "\x1b\x7f", ext(14)},
        {"alt-enter", "\x1b\r", ext(28)},
        {"alt-enter as a line feed", "\x1b\n", ext(28)},
        {"alt-tab", "\x1b\t", ext(165)},
        {"alt-backspace as ctrl-h", "\x1b\x08", ext(14)},
        {"ctrl-alt-a and ctrl-alt-z", "\x1b\x01\x1b\x1a", ext(30) + ext(44)},
        {"alt without a PC code", "\x1b!", "!"},
        {"alt-[ cut off", "\x1b[", ext(26)},
        // Esc.
        {"lone esc", "\x1b", "\x1b"},
        {"esc esc", "\x1b\x1b", "\x1b\x1b"},
        {"esc before a key",
         "\x1b\x1b"
         "a",
         std::string("\x1b") + ext(30)},
        // Keypad in application mode.
        {"keypad enter", "\x1bOM", "\r"},
        {"keypad plus", "\x1bOk", "+"},
        {"keypad 8", "\x1bOx", "8"},
        {"keypad digits", "\x1bOp\x1bOq\x1bOr\x1bOs\x1bOt\x1bOu\x1bOv\x1bOw\x1bOx\x1bOy",
         "0123456789"},
        {"keypad signs", "\x1bOX\x1bOj\x1bOl\x1bOm\x1bOn\x1bOo", "=*,-./"},
        // Unknown and broken sequences give no key and keep what follows.
        {"unknown final", "\x1b[1;5Yq", "q"},
        {"unknown tilde key", "\x1b[99~q", "q"},
        {"mouse report", "\x1b[<0;10;5Mq", "q"},
        {"intermediate byte", "\x1b[2 ~q", "q"},
        {"control byte inside", "\x1b[1;\rq", "\rq"},
        {"cut short", "\x1b[1;5", ""},
        // UTF-8 characters of code page 437.
        {"u umlaut", "\xc3\xbc", "\x81"},
        {"pound", "\xc2\xa3", "\x9c"},
        {"alt with u umlaut: the character alone", "\x1b\xc3\xbc", "\x81"},
        {"box corner", "\xe2\x94\x8c", "\xda"},
        {"first and last of the code page", "\xc3\x87\xc2\xa0", "\x80\xff"},
        // Four bytes hold a character beyond the code page, whatever their
        // low bits look like.
        {"four bytes, low bits of a box",
         "\xf2\x96\x91\x80"
         "a",
         "a"},
        {"four bytes, lead bits beyond a box",
         "\xf1\x82\x96\x91"
         "a",
         "a"},
        {"not in the code page",
         "\xe2\x82\xac"
         "a",
         "a"},
        {"stray continuation byte",
         "\x8d"
         "a",
         "a"},
        // Several keys in a row.
        {"burst", "a\x1b[Ab\x1bOPc", "a" + ext(72) + "b" + ext(59) + "c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_all(c.input), c.keys) << c.name;
    }
}

TEST(KeyDecoder, AsksForMoreUntilTheSequenceIsWhole) {
    const std::string up = "\x1b[1;5A";
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(up.data());
    KeyDecoded key;
    // Lengths 1 to 5 of the six bytes. The first two would already be keys if final were set, Esc
    // and Alt-[, so the decoder has to hold them back here.
    for (std::size_t length = 1; length < up.size(); ++length) {
        EXPECT_FALSE(key_decode(bytes, length, false, key)) << length;
    }
    // The closing 'A' decides the key without final. The assertion stops the test on failure,
    // because the lines after it read the result.
    ASSERT_TRUE(key_decode(bytes, up.size(), false, key));
    EXPECT_EQ(key.used, up.size());
    EXPECT_EQ(key.count, 2u);
    EXPECT_EQ(key.bytes[1], 141);

    // Esc followed at once by a character is decided without waiting.
    const unsigned char alt_x[] = {27, 'x', 'y'};
    // The 'y' belongs to the next key and has to stay unused, hence 2 bytes used out of 3.
    ASSERT_TRUE(key_decode(alt_x, 3, false, key));
    EXPECT_EQ(key.used, 2u);
    EXPECT_EQ(key.bytes[1], 45);

    // A lone Esc waits; once nothing more comes it is Esc.
    const unsigned char lone[] = {27};
    EXPECT_FALSE(key_decode(lone, 1, false, key));
    // Same byte as in the call before; final alone makes the difference.
    ASSERT_TRUE(key_decode(lone, 1, true, key));
    EXPECT_EQ(key.count, 1u);
    EXPECT_EQ(key.bytes[0], 27);

    // A part of a UTF-8 character waits as well; the whole one is used up.
    const unsigned char umlaut[] = {0xC3, 0xBC, 'a'};
    // 0xC3 announces a character of two bytes, so one byte settles nothing.
    EXPECT_FALSE(key_decode(umlaut, 1, false, key));
    ASSERT_TRUE(key_decode(umlaut, 3, false, key));
    EXPECT_EQ(key.used, 2u);
    EXPECT_EQ(key.count, 1u);
    EXPECT_EQ(key.bytes[0], 0x81);

    // No bytes: no key, and more may come unless final.
    EXPECT_FALSE(key_decode(umlaut + 2, 0, false, key));
    // A decision with no bytes used is right here, as there were none to use. decode_all doesn't
    // meet this case, since it calls only while input is left.
    ASSERT_TRUE(key_decode(umlaut + 2, 0, true, key));
    EXPECT_EQ(key.used, 0u);
    // The result still held the umlaut from the call before, so the zeros show that it is cleared
    // and not left as it was.
    EXPECT_EQ(key.count, 0u);
}

TEST(KeyDecoder, EndlessSequenceIsDroppedAtTheLimit) {
    // Digits are parameters and don't end a sequence. With the two lead bytes the string is longer
    // than the limit, so the prefix passed below lies wholly inside it.
    std::string endless = "\x1b[" + std::string(key_sequence_max, '1');
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(endless.data());
    KeyDecoded key;
    // Final is false, yet the decoder has to decide: at key_sequence_max bytes it stops asking for
    // more.
    ASSERT_TRUE(key_decode(bytes, key_sequence_max, false, key));
    EXPECT_EQ(key.count, 0u);
    // How many bytes go is left open; some must, or a caller would offer the same ones forever.
    EXPECT_GT(key.used, 0u);
}

// These calls skip the byte sequences and go straight from a key and its modifiers to the code. F1
// to F10 start at 59 plain, 84 with Shift and 94 with Ctrl, so Shift-F10 is 84 + 9 = 93.
// Ctrl-Shift-F2 is 94 + 1 = 95: Ctrl wins over Shift.
TEST(KeyDecoder, ExtendedCodesForOtherSources) {
    EXPECT_EQ(key_extended_code(key_f1, 0), 59);
    EXPECT_EQ(key_extended_code(key_f10, key_mod_shift), 93);
    EXPECT_EQ(key_extended_code(key_f2, key_mod_ctrl | key_mod_shift), 95);
    EXPECT_EQ(key_extended_code(key_begin, key_mod_alt), 76);  // no Alt code: plain
    EXPECT_EQ(key_alt_code('w'), 17);
    // 0 means that Alt has no code for the character; in the sequence table above, Alt-!
    // accordingly comes out as a plain '!'.
    EXPECT_EQ(key_alt_code('!'), 0);
}

TEST(KeyBuffer, HoldsFifteenKeysOfOneOrTwoBytes) {
    KeyBuffer buffer;
    const unsigned char up[] = {0, 72};
    const unsigned char letter[] = {'a'};
    // Even turns put Up and odd ones the letter: 8 keys of two bytes and 7 of one, 23 bytes in
    // all. The limit therefore counts keys, not bytes.
    for (int i = 0; i < 15; ++i) {
        EXPECT_TRUE(key_buffer_put(buffer, i % 2 ? letter : up, i % 2 ? 1 : 2)) << i;
    }
    EXPECT_TRUE(key_buffer_full(buffer));
    // The refused letter must leave no trace; the comparison of the remaining bytes below would
    // show it.
    EXPECT_FALSE(key_buffer_put(buffer, letter, 1));

    // Taking the 0 of an extended key frees its place; its code stays.
    EXPECT_EQ(key_buffer_take(buffer), 0);
    EXPECT_FALSE(key_buffer_full(buffer));
    // The code 72 of the first Up is still at the front, so 15 keys now stand behind a leftover
    // byte, 24 bytes together.
    EXPECT_TRUE(key_buffer_put(buffer, up, 2));
    EXPECT_TRUE(key_buffer_full(buffer));
    EXPECT_EQ(key_buffer_take(buffer), 72);
    EXPECT_TRUE(key_buffer_full(buffer));  // the code byte was no key of its own

    std::string rest;
    // An empty buffer gives a negative value. The test is not for 0, because 0 is a real byte
    // here, the first of each extended key.
    for (int c; (c = key_buffer_take(buffer)) >= 0;)
        rest += static_cast<char>(c);
    std::string expected;
    // Starts at 1 because the first Up has been taken in two halves. The Up put in after the 0 was
    // taken comes last.
    for (int i = 1; i < 15; ++i)
        expected += i % 2 ? std::string("a") : ext(72);
    expected += ext(72);
    EXPECT_EQ(rest, expected);
    EXPECT_TRUE(key_buffer_empty(buffer));
    // The key count must fall back to 0 along with the bytes, or the buffer would later seem full
    // too soon.
    EXPECT_EQ(buffer.keys, 0u);

    // A lone 0 is no key.
    const unsigned char zero[] = {0};
    // The buffer is empty at this point, so it is the byte that is refused and not the room.
    // Stored alone, the 0 would make the first byte of the next key read as an extended code.
    EXPECT_FALSE(key_buffer_put(buffer, zero, 1));
}

}  // namespace
}  // namespace vt
