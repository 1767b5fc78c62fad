// The option scanner, the lookups, the file name and the path routines.
#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace vt {
namespace {

// The tests feed words to the option scanner through start() and then query it with opt_lookup,
// opt_file_name or opt_prepare. Calls that may end the program run inside exit_code_of, which
// gives -1 when the call returned and the exit code otherwise: 255 for a fatal error, 0 for an
// ordinary end. Console text is compared as well, so a table test calls reset_all() before each
// case to drop the text and options of the case before.
class OptionsTest : public ShellTest {};

// The words follow the program name, which is not listed here. An absent option expects present 0
// and an empty argument.
struct LookupCase {
    std::vector<std::string> words;
    const char* letter;
    int present;
    const char* argument;
};

TEST_F(OptionsTest, LookupsFindTheFirstOccurrenceAndItsArgument) {
    // An argument is the rest of the option's own word or, if nothing is left there, the next
    // word. In "-ymx 12" the m therefore takes "x" and leaves "12" alone. A lone "-" does not stop
    // the scan, but "--" and the first plain word do.
    const LookupCase cases[] = {
        {{"-d1:2:3", "m.raw"}, "d", 1, "1:2:3"},
        {{"-d", "1:2:3", "m.raw"}, "d", 1, "1:2:3"},
        {{"-yc", "m.raw"}, "c", 1, ""},
        {{"-yc", "m.raw"}, "y", 1, ""},
        {{"-y", "-", "-c", "m.raw"}, "c", 1, ""},
        {{"-d", "1", "-d", "2", "m.raw"}, "d", 1, "1"},
        {{"m.raw", "-y"}, "y", 0, ""},
        {{"--", "-y"}, "y", 0, ""},
        {{"-y", "m.raw"}, "T", 0, ""},
        {{"-ymx", "12", "m.raw"}, "m", 1, "x"},
        {{"-Q", "0", "m.raw"}, "Q", 1, "0"},
        {{"-d", "1:2:3", "-y", "m.raw"}, "y", 1, ""},  // a flag after an argument has none
    };
    for (const LookupCase& c : cases) {
        reset_all();
        start(c.words);
        // Both outputs start with values no case expects, so a lookup that leaves either one
        // unwritten fails, also when the option is absent.
        std::int16_t present = -1;
        std::string argument = "stale";
        opt_lookup(c.letter, present, argument);
        EXPECT_EQ(present, c.present) << c.words[0] << " " << c.letter;
        EXPECT_EQ(argument, c.argument) << c.words[0] << " " << c.letter;
    }
    // Every lookup starts afresh, also after one that stopped inside a group.
    reset_all();
    start({"-yd", "1:2:3", "m.raw"});
    std::int16_t present = 0;
    std::string argument;
    opt_lookup("y", present, argument);
    EXPECT_EQ(present, 1);
    opt_lookup("d", present, argument);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(argument, "1:2:3");
}

struct FileNameCase {
    std::vector<std::string> words;
    const char* name;  // null: no file name
};

TEST_F(OptionsTest, FileNameIsTheFirstArgumentThatIsNoOption) {
    // The word after "-d" belongs to that option and is passed over. After "--" even a word with a
    // leading dash counts as the name.
    const FileNameCase cases[] = {
        {{"m.raw"}, "m.raw"},
        {{"-y", "-d", "1:2:3", "m.raw", "other"}, "m.raw"},
        {{"--", "-odd.raw"}, "-odd.raw"},
        {{"-y", "--"}, nullptr},
        {{"-y"}, nullptr},
        {{"--T", "x.raw"}, "x.raw"},
    };
    for (const FileNameCase& c : cases) {
        reset_all();
        start(c.words);
        std::string name;
        int code = exit_code_of([&] { opt_file_name(name); });
        if (c.name == nullptr) {
            EXPECT_EQ(code, 255);
            EXPECT_EQ(test_console(),
                      "\n\nError: Ran out of arguments before finding file name\n\n");
        } else {
            EXPECT_EQ(code, -1);
            EXPECT_EQ(name, c.name);
        }
    }
}

struct ErrorCase {
    std::vector<std::string> words;
    const char* message;
};

// The option h is in none of the word lists, so the lookup cannot stop early and has to scan on
// until it meets the bad word.
TEST_F(OptionsTest, ScannerErrorsAreFatal) {
    // A following word that starts with a dash is refused as an argument, even "-0" with its
    // digit.
    const ErrorCase cases[] = {
        {{"-Z", "m.raw"}, "Option -Z not known"},
        {{"-yZ", "m.raw"}, "Option -Z not known"},
        {{"-:", "m.raw"}, "Option -: not known"},
        {{"-d"}, "No argument for option -d"},
        {{"-d", "-y", "m.raw"}, "No argument for option -d but found -y instead"},
        {{"-o", "-0"}, "No argument for option -o but found -0 instead"},
    };
    for (const ErrorCase& c : cases) {
        reset_all();
        start(c.words);
        std::int16_t present = 0;
        std::string argument;
        EXPECT_EQ(exit_code_of([&] { opt_lookup("h", present, argument); }), 255);
        EXPECT_EQ(test_console(), std::string("\n\nError: ") + c.message + "\n\n");
    }
}

TEST_F(OptionsTest, LetterRegisteredTwiceIsFatal) {
    char program[] = "/test/varnetide";
    // The array has no terminating null; the count of 1 passed with it is its only bound.
    char* list[] = {program};
    opt_start(1, list);
    opt_register("d:hf", nullptr);
    EXPECT_EQ(exit_code_of([] { opt_register("xd:", nullptr); }), 255);
    // The message names the new group first and the group that already holds the letter second.
    EXPECT_EQ(test_console(), "\n\nError: Double option d attaching {xd:} to {d:hf}\n\n");
    // A letter repeated inside one new group is no error.
    opt_reset();
    opt_start(1, list);
    EXPECT_EQ(exit_code_of([] { opt_register("aa", nullptr); }), -1);
}

TEST_F(OptionsTest, ListingShowsEveryEntry) {
    start({"-T", "m.raw"});
    EXPECT_EQ(test_console(),
              "\nCommandline arguments :\n 0 [/test/varnetide]\n 1 [-T]\n 2 [m.raw]\n\n");
}

TEST_F(OptionsTest, InteractiveLineBecomesTheArguments) {
    test_input_push("  -y   -c   m\t.raw  ");
    start({});
    int code = exit_code_of(opt_prepare);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(test_console(),
              "\n[/test/varnetide]: Need arguments !\n"
              "Use -h for help on commandline options.\n\n"
              "Specify commandline:\n\n");
    std::int16_t present = 0;
    std::string argument;
    opt_lookup("y", present, argument);
    EXPECT_EQ(present, 1);
    std::string name;
    opt_file_name(name);
    EXPECT_EQ(name, "m\t.raw");  // a tab belongs to its word
}

// The typed line starts with "-T", so the resulting argument list is printed and can be checked by
// index.
TEST_F(OptionsTest, InteractiveLineKeepsLongWordsAndAtMostFortyNineWords) {
    std::string long_name(300, 'a');
    std::string line = long_name + ".raw";
    for (int i = 0; i < 60; ++i)
        line += " w" + std::to_string(i);
    test_input_push("-T " + line);
    start({});
    exit_code_of(opt_prepare);
    const std::string& console = test_console();
    EXPECT_NE(console.find(" 1 [-T]\n 2 [" + long_name + ".raw]\n"), std::string::npos);
    // Index 1 is "-T", 2 the long name and 3 is w0, so index n holds w(n-3). The last one kept is
    // 49 with w46, and w47 onwards is dropped.
    EXPECT_NE(console.find("49 [w46]\n\n"), std::string::npos);
    EXPECT_EQ(console.find("[w47]"), std::string::npos);
}

TEST_F(OptionsTest, EmptyInteractiveLineEnds) {
    // A line of nothing but spaces yields no word and must end the program just as an empty one
    // does.
    for (const char* line : {"", "    "}) {
        reset_all();
        test_input_push(line);
        start({});
        EXPECT_EQ(exit_code_of(opt_prepare), 0);
        EXPECT_TRUE(test_console().ends_with("Specify commandline:\n\nEnd\n\n"));
    }
    // Standard input that has ended acts as an empty line.
    reset_all();
    start({});
    EXPECT_EQ(exit_code_of(opt_prepare), 0);
}

TEST_F(OptionsTest, HelpCallsEveryGroupThenEnds) {
    start({"-h", "m.raw"});
    EXPECT_EQ(exit_code_of(opt_prepare), 0);
    // Only the heading with the first group and the last group with the closing line are pinned;
    // the text between may change freely.
    EXPECT_TRUE(test_console().starts_with("/test/varnetide [options] filename\n\nraw\t-y"));
    EXPECT_TRUE(
        test_console().ends_with("data\t-t        trace data as its being read in\nEnd\n\n"))
        << test_console();
}

TEST(PathTest, NormaliseAndDirectory) {
    std::string path = "Models/Sub\\Car.RAW";
    path_normalise(path);
    EXPECT_EQ(path, "models\\sub\\car.raw");

    // The result is normalised too and keeps its closing backslash. A path without a separator
    // gives the current directory, and a doubled separator before the name shrinks to one.
    const std::pair<const char*, const char*> cases[] = {
        {"viewer.exe", ".\\"},
        {"c:\\tools\\viewer.exe", "c:\\tools\\"},
        {"/usr/Local/bin/varnetide", "\\usr\\local\\bin\\"},
        {"/varnetide", "\\"},
        {"a\\\\b", "a\\"},
    };
    for (const auto& [input, expected] : cases) {
        std::string out;
        path_directory(input, out);
        EXPECT_EQ(out, expected) << input;
    }
}

}  // namespace
}  // namespace vt
