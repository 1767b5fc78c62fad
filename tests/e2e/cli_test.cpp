// The real program end to end: command lines with their exact output and exit
// code, the output routing options, the interactive prompt on a pipe and on a
// pseudo-terminal, and the terminal's modes after each run.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/program_text.h"

namespace vt {
namespace {

// Entry 0 as the program sees it: the absolute path of its executable.
std::string program_path() {
    // The canonical path has its symbolic links resolved, so it matches what the program prints
    // even when it is started through a link. It throws when the executable does not exist, which
    // fails the test that asked for it.
    return std::filesystem::canonical(VARNETIDE_BINARY).string();
}

// The text is compared byte for byte, tabs and double blanks included, so a new or reworded option
// must be changed here too. It ends with a single line feed; the "End" text is added by the cases
// that expect it, as --help prints the usage without it.
std::string usage() {
    return program_path() + " [options] filename\n\n" +
           "raw\t-y        the file's Y axis is up (RAW: y and z swapped)\n"
           "mesh\t-u        mesh file the other way up (STL Y-up, OBJ PLY glTF Z-up)\n"
           "svga\t-v        run at  800x600x16 SVGA mode\n"
           "svga\t-S        run at 1024x768x16 SVGA mode\n"
           "view\t-c        use color in side views\n"
           "view\t-f        come up with main view\n"
           "view\t-d [xyz]  main view from location (x,y,z)\n"
           "data\t-t        trace data as its being read in\n"
           "view\t-C file   start with the camera of a snapshot or scene file\n"
           "data\t-W        reload the model when its file has been written\n"
           "view\t-s        come up with the shaded view\n"
           "file\t-P file   write the picture to a PNG file and end, with no screen\n"
           "file\t-g size   with -P: the main view alone, size pixels square\n";
}

// Stops right after the question's line feed. What follows depends on the input: a lone line feed
// when it comes from a pipe, the echo of the typed line and then that line feed on a terminal.
std::string prompt() {
    return "\n[" + program_path() + "]: Need arguments !\n" +
           "Use -h for help on commandline options.\n\n" + "Specify commandline:\n";
}

// The last text of a run that ends with code 0 through the normal way out. Under -0 or -o it is
// missing from the screen like every other routed text.
const std::string end_text = "End\n\n";

// The argument listing; entry 0 is the program's path.
std::string listing(const std::vector<std::string>& arguments) {
    std::string text = "\nCommandline arguments :\n";
    // With a two-digit number, the brackets and the line feed, 300 bytes hold a path or argument
    // of up to 293 characters; snprintf would cut a longer one and lose its "]\n".
    char line[300];
    std::snprintf(line, sizeof line, "%2d [%s]\n", 0, program_path().c_str());
    text += line;
    // Numbers are shifted by one because entry 0 is the program: the single argument "-y-T" gives
    // " 1 [-y-T]" after the " 0" line.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::snprintf(line, sizeof line, "%2d [%s]\n", static_cast<int>(i + 1),
                      arguments[i].c_str());
        text += line;
    }
    return text + "\n";
}

// The floating-point table as the x86-64 C library prints it.
std::string fpe_table() {
    // The bit patterns are those of a float while the decimal column has a wider range: 1e+60 lies
    // beyond the largest float, about 3.4e+38, so its bits are infinity's, and 1e-60 is below the
    // smallest one and gives 0x0.
    return "\nFloating point exception test\n"
           "---------------------------------------------------------\n\n"
           "[+Infinity] inf = (1e+30 / 0) = [0x7f800000]\n"
           "[-Infinity] -inf = (-1e+30 / 0) = [0xff800000]\n\n"
           "[Overflow ] 1e+60 = (1e+30 x 1e+30) = [0x7f800000]\n"
           "[Underflow] 1e-60 = (1e-30 x 1e-30) = [0x0]\n\n"
           "[+No numb.] nan = (-sqrt(-1)) = [0x7fc00000]\n"
           "[-No numb.] -nan = (sqrt(-1)) = [0xffc00000]\n\n";
}

// The run works inside the temporary directory, so relative names such as out.txt, and the
// debug.tmp that -J writes, land there and can be read back with directory.at.
RunResult run_in(const TempDir& directory, const std::vector<std::string>& arguments) {
    RunOptions options;
    options.directory = directory.path;
    return run_program(arguments, options);
}

// The last two members have defaults, so a case that expects no file can end with its exit code.
// One file per case can be checked; a case with both -o and -J has to choose.
struct CliCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
    int code;
    std::string file_name = "";  // a file the run must leave behind
    std::string file_text = "";  // with exactly this content
};

// Returns void because the ASSERT macros need that. A timeout therefore leaves this function at
// once and skips the cases after it, while a failed EXPECT lets the rest run.
void run_cases(const std::vector<CliCase>& cases) {
    for (const CliCase& c : cases) {
        // A fresh directory for each case keeps runs apart: debug.tmp is appended to, so a shared
        // directory would mix the logs of several cases.
        TempDir directory;
        RunResult result = run_in(directory, c.arguments);
        ASSERT_FALSE(result.timed_out) << c.name;
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_EQ(result.err, "") << c.name;
        // Files are looked at only when a case names one; a file left behind that the case does
        // not name goes unnoticed.
        if (!c.file_name.empty()) {
            EXPECT_EQ(read_whole_file(directory.at(c.file_name)), c.file_text) << c.name;
        }
    }
}

// Runs that end before a model would be loaded.
TEST(CommandLine, RunsThatEndBeforeLoading) {
    // Shared by three cases that differ only in routing: the same text is expected on the screen,
    // nowhere under -0, and in out.txt under -o.
    const std::string memory_refused = fatal("Not enough memory to allocate file buffer");
    // The banner is expected on standard output even under -0 and -o, and never in the files; only
    // --help and --version go without it. A "-T" anywhere in the first argument lists the
    // arguments before the banner, and the scanner then still rejects the letter: in "-y-T" it
    // stops at the second hyphen, hence "Option -- not known". "Sizing memory" is expected only
    // where no -m gives the size. Of two -o options the first one receives the text.
    run_cases({
        {"help", {"-h"}, banner() + usage() + end_text, 0},
        {"help before a file name", {"-h", "model.raw"}, banner() + usage() + end_text, 0},
        {"help among options", {"-y", "-h", "-c"}, banner() + usage() + end_text, 0},
        // The long options: the text alone, no banner.
        {"long help", {"--help"}, usage(), 0},
        {"version among options", {"-c", "--version", "model.raw"}, "Varnetide 4.0\n", 0},
        {"camera file missing",
         {"-m", "1000", "-C", "missing.zq1", "model.raw"},
         banner() + fatal("Camera file not found [missing.zq1]"),
         255},
        {"fpe test", {"-F"}, banner() + fpe_table() + end_text, 0},
        {"lone hyphen and idle options",
         {"-", "-x", "-1", "-2", "-F"},
         banner() + fpe_table() + end_text,
         0},
        {"unknown option", {"-Z"}, banner() + fatal("Option -Z not known"), 255},
        {"unknown option in a group",
         {"-yZ", "model.raw"},
         banner() + fatal("Option -Z not known"),
         255},
        {"d as last argument", {"-d"}, banner() + fatal("No argument for option -d"), 255},
        {"d before an option",
         {"-d", "-y"},
         banner() + fatal("No argument for option -d but found -y instead"),
         255},
        {"double hyphen last",
         {"--"},
         banner() + "Sizing memory\n" + fatal("Ran out of arguments before finding file name"),
         255},
        {"no file name after options",
         {"-m", "1000", "-y"},
         banner() + fatal("Ran out of arguments before finding file name"),
         255},
        {"T first", {"-T"}, listing({"-T"}) + banner() + fatal("Option -T not known"), 255},
        {"T inside the first argument",
         {"-y-T"},
         listing({"-y-T"}) + banner() + fatal("Option -- not known"),
         255},
        {"T not first", {"-y", "-T"}, banner() + fatal("Option -T not known"), 255},
        {"memory of 4 KB", {"-m", "4", "model.raw"}, banner() + memory_refused, 255},
        {"quiet", {"-0", "-m", "4", "model.raw"}, banner(), 255},
        {"quiet fpe test", {"-0", "-F"}, banner(), 0},
        {"output file",
         {"-o", "out.txt", "-m", "4", "model.raw"},
         banner(),
         255,
         "out.txt",
         memory_refused},
        {"output file wins over quiet",
         {"-0", "-o", "out.txt", "-F"},
         banner(),
         0,
         "out.txt",
         fpe_table() + end_text},
        {"output file given twice",
         {"-o", "first.txt", "-o", "second.txt", "-F"},
         banner(),
         0,
         "first.txt",
         fpe_table() + end_text},
        {"output file that cannot be made",
         {"-o", "no-such-dir/out.txt", "-F"},
         banner() + fatal("Can't open file (no-such-dir/out.txt) for output"),
         255},
        {"output file that cannot be made, quiet",
         {"-0", "-o", "no-such-dir/out.txt"},
         banner(),
         255},
        {"log: debug text only in the log",
         {"-J", "-F"},
         banner() + end_text,
         0,
         "debug.tmp",
         fpe_table() + end_text},
        {"log with an output file",
         {"-J", "-o", "out.txt", "-F"},
         banner(),
         0,
         "debug.tmp",
         fpe_table() + end_text},
    });
}

// Runs that reach the loading of a model that is not there.
TEST(CommandLine, RunsThatReachLoading) {
    // The path passed in is the one the program should show, after its own changes: "missing"
    // gains ".vol", and "Models/Car.RAW" becomes "models\car.raw".
    auto not_found = [](const std::string& path) {
        return "Loading file   : " + path + " ...\n" + fatal("File not found [" + path + "]");
    };
    // Options end at the first word that is not one, so "-Z" behind the file name is no error, and
    // after "--" even "-missing.raw" is a file name. With 1000 KB the run gets past the file
    // buffer, which 4 KB does not, but stops before the loading line.
    run_cases({
        {"missing model",
         {"missing.raw"},
         banner() + "Sizing memory\n" + not_found("missing.raw"),
         255},
        {"no extension", {"-m", "4000", "missing"}, banner() + not_found("missing.vol"), 255},
        {"slashes and capitals",
         {"-m", "4000", "Models/Car.RAW"},
         banner() + not_found("models\\car.raw"),
         255},
        {"d with its argument",
         {"-m", "4000", "-d", "2:3:4", "missing.raw"},
         banner() + not_found("missing.raw"),
         255},
        {"d attached, grouped flags",
         {"-m", "4000", "-yc", "-d2", "missing.raw"},
         banner() + not_found("missing.raw"),
         255},
        {"file name after a double hyphen",
         {"-m", "4000", "--", "-missing.raw"},
         banner() + not_found("-missing.raw"),
         255},
        {"options after the file name",
         {"-m", "4000", "missing.raw", "-Z"},
         banner() + not_found("missing.raw"),
         255},
        {"double hyphen T",
         {"--T", "x"},
         listing({"--T", "x"}) + banner() + "Sizing memory\n" + not_found("x.vol"),
         255},
        {"memory of 1000 KB",
         {"-m", "1000", "missing.raw"},
         banner() + fatal("Not enough memory to startup"),
         255},
        {"quiet", {"-0", "missing.raw"}, banner(), 255},
        {"output file",
         {"-o", "out.txt", "-m", "4000", "missing.raw"},
         banner(),
         255,
         "out.txt",
         not_found("missing.raw")},
        {"log",
         {"-J", "-m", "4000", "missing.raw"},
         banner() + not_found("missing.raw"),
         255,
         "debug.tmp",
         not_found("missing.raw")},
    });
}

// The program prints the path in lower case with backslashes, yet the file on disk has capitals
// and a slash. Ending with "No polygons" instead of "File not found" shows that the file was
// opened all the same.
TEST(CommandLine, ModelPathIsMatchedWithoutRegardToCase) {
    TempDir directory;
    std::filesystem::create_directory(directory.at("Models"));
    // The line holds no numbers, so the file can be read to its end without giving a polygon.
    write_whole_file(directory.at("Models/Car.RAW"), "short line\n");
    RunResult result = run_in(directory, {"-m", "4000", "Models/Car.RAW"});
    // The counter writes the four characters "  0%" after a carriage return; at the end four
    // blanks wipe them, and another carriage return puts the error text at the start of the line.
    EXPECT_EQ(result.out, banner() + "Loading file   : models\\car.raw ...\n" + "\r  0%" +
                              "\r    \r" + fatal("No polygons to display in data file"));
    EXPECT_EQ(result.code, 255);
}

TEST(CommandLine, OutputThatCannotBeWrittenStillEnds) {
    // Standard output on a full device: every write fails, and the program
    // goes on to its end.
    TempDir directory;
    RunOptions options;
    options.directory = directory.path;
    // Opening /dev/full works, but each write to it fails with "no space left on device".
    options.stdout_path = "/dev/full";
    // A program that kept retrying the failed write would never end; the limit turns that into a
    // timeout the test can report.
    options.timeout_seconds = 30;
    RunResult result = run_program({"-h"}, options);
    EXPECT_FALSE(result.timed_out);
    // Lost output does not count as an error: -h still ends with the code of a normal end.
    EXPECT_EQ(result.code, 0);
}

// The run is started by a relative name through a link, while usage() holds the resolved path. A
// program that printed its own entry 0, "./viewer", would fail here.
TEST(CommandLine, ProgramNameIsTheExecutablesPathWhateverTheShellPassed) {
    TempDir directory;
    std::filesystem::create_symlink(program_path(), directory.at("viewer"));
    RunOptions options;
    options.directory = directory.path;
    options.binary = "./viewer";
    RunResult result = run_program({"-h"}, options);
    EXPECT_EQ(result.out, banner() + usage() + end_text);
    EXPECT_EQ(result.code, 0);
}

TEST(DebugLog, GrowsFromRunToRun) {
    TempDir directory;
    // Both runs share one directory, unlike the cases above, so the second finds the log of the
    // first.
    for (int run = 1; run <= 2; ++run) {
        RunResult result = run_in(directory, {"-J", "-F"});
        EXPECT_EQ(result.out, banner() + end_text);
        EXPECT_EQ(result.code, 0);
    }
    // The runs follow each other with nothing between them, and the log holds no banner. A log
    // emptied at the start would leave only one copy.
    std::string one_run = fpe_table() + end_text;
    EXPECT_EQ(read_whole_file(directory.at("debug.tmp")), one_run + one_run);
}

TEST(DebugLog, ThatCannotBeOpenedIsDropped) {
    TempDir directory;
    // A directory of the log's name makes opening it for writing fail even for the superuser, whom
    // file permissions would not stop.
    std::filesystem::create_directory(directory.at("debug.tmp"));
    RunResult result = run_in(directory, {"-J", "-F"});
    // The table stays off the screen although there is no log to take it: -J decides the routing,
    // not whether the log could be opened.
    EXPECT_EQ(result.out, banner() + end_text);
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(std::filesystem::is_directory(directory.at("debug.tmp")));
}

TEST(DebugLog, FailedOutputFileIsLoggedToo) {
    // -J is read before -o: the failure of -o is logged as well as shown.
    TempDir directory;
    RunResult result = run_in(directory, {"-J", "-o", "no-such-dir/out.txt"});
    std::string error = fatal("Can't open file (no-such-dir/out.txt) for output");
    EXPECT_EQ(result.out, banner() + error);
    EXPECT_EQ(result.code, 255);
    // Compared whole, so the log must contain the error once and nothing else, not even the
    // banner.
    EXPECT_EQ(read_whole_file(directory.at("debug.tmp")), error);
}

// Without -m the program has to size the memory, which produces the trace, and the "--" with no
// file name behind it ends the run straight after.
TEST(DebugLog, MemoryTraceGoesOnlyToTheLog) {
    TempDir directory;
    RunResult result = run_in(directory, {"-Q", "0", "-J", "--"});
    std::string error = fatal("Ran out of arguments before finding file name");
    // No "Memory:" line may show here; the whole trace is looked for in the log below.
    EXPECT_EQ(result.out, banner() + "Sizing memory\n" + error);
    EXPECT_EQ(result.code, 255);

    std::string log = read_whole_file(directory.at("debug.tmp"));
    ASSERT_TRUE(log.starts_with("Sizing memory\n")) << log;
    ASSERT_TRUE(log.ends_with(error)) << log;
    // "Sizing memory\n" is 14 characters long; what remains between it and the closing error is
    // the trace.
    std::string trace = log.substr(14, log.size() - 14 - error.size());
    // The probe holds its blocks, then gives them back innermost first, then
    // the size it found; the stream buffer is the first block counted.
    std::vector<std::string> lines;
    // Cuts the trace into lines without their line feeds; each step moves past the one just found.
    for (std::size_t at = 0; at < trace.size();) {
        std::size_t end = trace.find('\n', at);
        // This has to end the test and not merely note the failure: npos + 1 wraps to 0, and the
        // loop would start over from the beginning for ever.
        ASSERT_NE(end, std::string::npos) << trace;
        lines.push_back(trace.substr(at, end - at));
        at = end + 1;
    }
    // The least there can be is one block taken, one given back, the size and the buffer line. It
    // also keeps the indexing from both ends of the list within bounds.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with("Memory: tryTA [")) << lines[0];
    std::size_t taken = 0;
    std::size_t given = 0;
    // Leaves out the last two lines, which are checked on their own below. Adding to i instead of
    // subtracting from the unsigned size cannot wrap below zero.
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.starts_with("Memory: tryTA [")) {
            // Once a block has been given back no other may be taken, so the trace is one run of
            // takes followed by one run of returns.
            EXPECT_EQ(given, 0u) << line;
            ++taken;
        } else {
            EXPECT_TRUE(line.starts_with("Memory: tryGI {")) << line;
            ++given;
        }
    }
    // Each block the probe took has been given back, so sizing leaves nothing allocated.
    EXPECT_EQ(taken, given);
    EXPECT_TRUE(lines[lines.size() - 2].starts_with("Memory: size  [")) << lines[lines.size() - 2];
    const std::string& buffer = lines.back();
    // 30720 is 30 times 1024, and both numbers are right-aligned in nine columns. Nothing is in
    // use before this block. What stands between the first pair of braces is not compared.
    EXPECT_TRUE(buffer.starts_with("Memory: taken [    30720] used [        0] {")) << buffer;
    EXPECT_TRUE(buffer.ends_with("} {File buffer 1}")) << buffer;
}

struct PromptCase {
    const char* name;
    // Tells an empty pipe, a null input and a closed one apart; the text in input matters only for
    // the kind that feeds bytes.
    Stdin kind;
    std::string input;
    std::string out;
    int code;
};

TEST(Prompt, WithStdinThatIsNoTerminal) {
    // Nothing echoes here, so each expected text goes on with a single line feed after the prompt.
    // Input that is missing or blank is a normal end with code 0, not an error. In "-F\r-h\n" the
    // carriage return already ends the line and -h is never seen. For a typed "-T" the listing
    // comes after the banner, since the words are only known by then.
    const PromptCase cases[] = {
        {"empty input", Stdin::bytes, "", banner() + prompt() + "\n" + end_text, 0},
        {"null input", Stdin::null, "", banner() + prompt() + "\n" + end_text, 0},
        {"closed input", Stdin::closed, "", banner() + prompt() + "\n" + end_text, 0},
        {"blank line", Stdin::bytes, "   \n", banner() + prompt() + "\n" + end_text, 0},
        {"help", Stdin::bytes, "-h\n", banner() + prompt() + "\n" + usage() + end_text, 0},
        {"words between blanks", Stdin::bytes, "  -y   -h  \n",
         banner() + prompt() + "\n" + usage() + end_text, 0},
        {"line without its end", Stdin::bytes, "-F",
         banner() + prompt() + "\n" + fpe_table() + end_text, 0},
        {"carriage return and line feed", Stdin::bytes, "-F\r\n",
         banner() + prompt() + "\n" + fpe_table() + end_text, 0},
        {"carriage return ends the line", Stdin::bytes, "-F\r-h\n",
         banner() + prompt() + "\n" + fpe_table() + end_text, 0},
        {"only the first line counts", Stdin::bytes, "-F\n-h\n",
         banner() + prompt() + "\n" + fpe_table() + end_text, 0},
        {"T typed", Stdin::bytes, "-T x\n",
         banner() + prompt() + "\n" + listing({"-T", "x"}) + fatal("Option -T not known"), 255},
        {"unknown option typed", Stdin::bytes, "-Z\n",
         banner() + prompt() + "\n" + fatal("Option -Z not known"), 255},
    };
    for (const PromptCase& c : cases) {
        TempDir directory;
        RunOptions options;
        options.directory = directory.path;
        options.stdin_kind = c.kind;
        options.input = c.input;
        // The empty argument list is what makes the program ask for a command line.
        RunResult result = run_program({}, options);
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.code, c.code) << c.name;
    }
}

// The terminal counterpart of run_in. It returns the options instead of running, so that a test
// can still add typed-ahead keys, job control or a longer limit.
PtyOptions pty_in(const TempDir& directory) {
    PtyOptions options;
    options.directory = directory.path;
    return options;
}

TEST(Prompt, OnATerminalActsAsTheCommandLine) {
    struct Case {
        const char* name;
        std::string typed;
        std::string out;  // after the prompt, echo included
        int code;
    };
    // The terminal turns the typed return into a line feed and echoes it, and the program adds its
    // own: "-h\r" comes back as "-h\n\n", and an empty line as two line feeds where a pipe shows
    // one.
    const Case cases[] = {
        {"help", "-h\r", "-h\n\n" + usage() + end_text, 0},
        {"empty line", "\r", "\n\n" + end_text, 0},
        {"fpe test", "-F\r", "-F\n\n" + fpe_table() + end_text, 0},
    };
    for (const Case& c : cases) {
        TempDir directory;
        PtyResult result =
            run_on_pty({}, {{"Specify commandline:", c.typed, true}}, pty_in(directory));
        ASSERT_FALSE(result.timed_out) << c.name << ": " << result.output;
        // A terminal sends each line feed as a carriage return and a line feed; without the
        // returns the output can be compared with the same texts as on a pipe.
        EXPECT_EQ(without_carriage_returns(result.output), banner() + prompt() + c.out) << c.name;
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_TRUE(result.modes_restored) << c.name;
    }
}

// 0x1A is Ctrl-Z, which stops the foreground job at the prompt. After it is brought back, a line
// typed then must be read as if nothing had happened.
TEST(Prompt, StoppedAndContinuedWhileAskingItGoesOnReading) {
    TempDir directory;
    PtyOptions options = pty_in(directory);
    options.job = PtyJob::foreground;
    options.timeout_seconds = 30;
    PtyStep fg{"[stopped 1", ""};
    // This step types nothing; it brings the stopped program back to the foreground once the stop
    // has been reported.
    fg.foreground = true;
    PtyResult result = run_on_pty(
        {}, {{"Specify commandline:", "\x1a", true}, fg, {"[stopped 1", "-h\r", true}}, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    const std::string out = without_carriage_returns(result.output);
    EXPECT_TRUE(out.starts_with(banner() + prompt())) << out;
    // The program must hand the terminal back in its first state while it is stopped, not only
    // when it ends.
    EXPECT_NE(out.find("[stopped 1: modes as at the start]\n"), std::string::npos) << out;
    // Only the beginning and the end are compared, because the reports of the stop stand between
    // them.
    EXPECT_TRUE(out.ends_with("-h\n\n" + usage() + end_text)) << out;
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.modes_restored);
}

TEST(Prompt, EscTypedAheadAbortsAtTheNextMessage) {
    TempDir directory;
    // The Esc is typed with the line; it waits in the terminal until the
    // message after the line looks at the keyboard.
    PtyResult result =
        run_on_pty({}, {{"Specify commandline:", "-h\r\x1b", true}}, pty_in(directory));
    ASSERT_FALSE(result.timed_out) << result.output;
    std::string output = without_carriage_returns(result.output);
    EXPECT_TRUE(output.starts_with(banner() + prompt() + "-h\n")) << output;
    EXPECT_TRUE(output.ends_with("\nAbort\n\n")) << output;
    // The word stands in the first line of the usage text, so its absence shows that the Esc took
    // effect before any of the help was printed.
    EXPECT_EQ(output.find("filename"), std::string::npos) << output;
    EXPECT_EQ(result.code, 255);
    EXPECT_TRUE(result.modes_restored);
}

// The output after the echo of what was typed before the start.
std::string from_banner(const std::string& output) {
    // Typed-ahead keys may be echoed before the program's first output, so that part is cut off.
    // Without a banner the whole text comes back, and a failed comparison then shows what was
    // really printed.
    std::string text = without_carriage_returns(output);
    std::size_t at = text.find("Varnetide v4.0\n");
    return at == std::string::npos ? text : text.substr(at);
}

TEST(Terminal, EveryMessageTakesOneKeyAndEscAborts) {
    struct Case {
        const char* name;
        std::string typed;
        std::vector<std::string> arguments;
        std::string out;  // from the banner on; "" when the banner is not reached
        int code;
    };
    // The raw file holds one triangle. The five banner lines take the five
    // letters, "Loading file" a sixth, so the Esc meets the percent counter.
    const Case cases[] = {
        {"esc before the start", "\x1b", {"-F"}, "", 255},
        {"keys that are not Esc are lost",
         "ab\x1b[A",
         {"-F"},
         banner() + fpe_table() + end_text,
         0},
        {"esc while the model loads",
         "abcdef\x1b",
         {"-m", "4000", "tri.raw"},
         banner() + "Loading file   : tri.raw ...\n" + "\nAbort\n\n",
         255},
    };
    // In the second case the keys are a, b and the cursor-up sequence, which begins with an Esc
    // byte; a program that took this byte for the Esc key would abort there. In the last case the
    // Esc is met at the counter's first print, so no "0%" is expected.
    for (const Case& c : cases) {
        TempDir directory;
        // Nine numbers make the three corners of one triangle. The file is written for all cases,
        // though only the loading one reads it.
        write_whole_file(directory.at("tri.raw"), "0 0 0 1 0 0 0 1 0\n");
        PtyOptions options = pty_in(directory);
        options.typed_ahead = c.typed;
        PtyResult result = run_on_pty(c.arguments, {}, options);
        ASSERT_FALSE(result.timed_out) << c.name;
        std::string output = without_carriage_returns(result.output);
        // Here the Esc is found by the very first message, so not even the banner's title may
        // appear, and the abort text must close the output.
        if (c.out.empty()) {
            EXPECT_EQ(output.find("Varnetide"), std::string::npos) << c.name << ": " << output;
            EXPECT_TRUE(output.ends_with("\nAbort\n\n")) << c.name << ": " << output;
        } else {
            EXPECT_EQ(from_banner(result.output), c.out) << c.name;
        }
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_TRUE(result.modes_restored) << c.name;
    }
}

// Covers the normal end and the fatal error; the way out through Esc has its modes checked in the
// tests above. Nothing is typed, so there is no echo and the whole output can be compared.
TEST(Terminal, ModesAreRestoredOnEveryWayOut) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string out;
        int code;
    };
    const Case cases[] = {
        {"end", {"-F"}, banner() + fpe_table() + end_text, 0},
        {"help", {"-h"}, banner() + usage() + end_text, 0},
        {"fatal error", {"-Z"}, banner() + fatal("Option -Z not known"), 255},
    };
    for (const Case& c : cases) {
        TempDir directory;
        PtyResult result = run_on_pty(c.arguments, {}, pty_in(directory));
        ASSERT_FALSE(result.timed_out) << c.name;
        EXPECT_EQ(without_carriage_returns(result.output), c.out) << c.name;
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_TRUE(result.modes_restored) << c.name;
    }
}

}  // namespace
}  // namespace vt
