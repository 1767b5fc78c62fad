// The option scanner over arbitrary command lines: the words of the input
// (split at each 0 byte) as the arguments, or, when the input starts with a
// newline, its rest as the line typed at the prompt of a start without
// arguments. Then every lookup the program makes.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "shell/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vt;
    fuzz_reset();
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words{"/test/varnetide"};
    if (!input.empty() && input[0] == '\n') {
        test_input_push(input.substr(1));
    } else {
        std::size_t at = 0;
        while (at <= input.size() && words.size() < 64) {
            std::size_t end = input.find('\0', at);
            if (end == std::string::npos) end = input.size();
            words.push_back(input.substr(at, end - at));
            at = end + 1;
        }
    }
    std::vector<char*> list;
    for (std::string& word : words)
        list.push_back(word.data());
    try {
        opt_start(static_cast<int>(list.size()), list.data());
        opt_register("d:hftcyuvS", show_usage);
        opt_register("Q:m:", [] {});
        opt_register("012JFxo:", [] {});
        opt_prepare();
        for (const char* letter : {"d", "h", "f", "t", "c", "y", "v", "S", "Q", "m", "0", "1", "2",
                                   "J", "F", "x", "o"}) {
            std::int16_t present = 0;
            std::string argument;
            opt_lookup(letter, present, argument);
            if (present && letter[0] == 'd') parse_location_factors(argument.c_str());
        }
        std::int16_t present = 0;
        std::string argument;
        opt_lookup("m", present, argument);
        if (present) memory_sizing();
        std::string name;
        opt_file_name(name);
        path_normalise(name);
        std::string directory;
        path_directory(name, directory);
        opt_program_name(name);
    } catch (const SysExit&) {
    }
    return 0;
}
