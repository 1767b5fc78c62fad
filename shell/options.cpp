// Command-line options, the interactive command line and the path routines.
#include "shell/options.h"

#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/debug.h"
#include "shell/messages.h"

namespace vt {

namespace {

// Keeps the command line in one shared OptionState and reads it with a single scanner. opt_start
// stores the arguments, opt_register appends each group's letters to one string, and opt_prepare
// may replace the arguments with a typed line before it looks for -h. opt_lookup and opt_file_name
// rewind the scanner and drive opt_next from entry 1, so their results do not depend on earlier
// lookups. The groups must be registered before a scan meets their letters, since an unknown
// letter is fatal. The path routines at the end use none of this state.
constexpr int max_entries = 50;

struct OptionState {
    std::vector<std::string> list;  // entry 0 is the program's path
    std::string program_name;
    std::int16_t need_arguments = 0;
    std::string registered;          // every registered group of letters, in order
    std::vector<HelpCallback> help;  // one per group
    std::size_t index = 1;           // next argument to look at
    // Points into the text of a list entry, so the list must not change in the middle of a scan.
    const char* position = nullptr;  // inside the current argument; null between arguments
    std::string argument;            // argument of the option last returned
};

OptionState options;

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::size_t argument_count() {
    return options.list.size();
}

}  // namespace

void opt_start(int count, char** list) {
    options.list.assign(list, list + count);
    if (options.list.empty()) options.list.emplace_back("");
    options.program_name = options.list[0];
    // "-T" may stand anywhere in entry 1, so "-y-T" lists the arguments too. The scanner is not
    // used here, because no letters need to be registered yet.
    if (options.list.size() > 1 && options.list[1].find("-T") != std::string::npos) {
        opt_list_arguments();
    }
    options.need_arguments = options.list.size() < 2;
}

void opt_register(const char* letters, HelpCallback help) {
    for (const char* p = letters; *p != '\0'; ++p) {
        // ':' only marks a letter that takes an argument and may recur from group to group, so it
        // is no duplicate.
        if (*p == ':') continue;
        if (options.registered.find(*p) != std::string::npos) {
            msg_fatal("Double option %c attaching {%s} to {%s}", *p, letters,
                      options.registered.c_str());
        }
    }
    options.help.push_back(help);
    options.registered += letters;
}

void opt_prepare() {
    if (options.need_arguments) {
        msg_print("\n[%s]: Need arguments !\n", options.program_name.c_str());
        msg_print("Use -h for help on commandline options.\n\n");
        msg_print("Specify commandline:\n");
        std::string line;
        con_read_line(line);
        msg_print("\n");
        // Words are separated by blanks only; the whole line is kept, however long.
        options.list.resize(1);
        std::size_t at = 0;
        // The limit counts entry 0, so at most 49 typed words are taken.
        while (options.list.size() < max_entries) {
            while (at < line.size() && line[at] == ' ')
                ++at;
            if (at >= line.size()) break;
            std::size_t end = line.find(' ', at);
            if (end == std::string::npos) end = line.size();
            options.list.push_back(line.substr(at, end - at));
            at = end;
        }
        if (options.list.size() > 1 && options.list[1].find("-T") != std::string::npos) {
            opt_list_arguments();
        }
    }
    // An empty or blank typed line leaves only entry 0, and the run ends here.
    if (argument_count() < 2) msg_end();
    std::int16_t present = 0;
    std::string argument;
    opt_lookup("h", present, argument);
    if (present) {
        for (HelpCallback help : options.help)
            help();
        msg_end();
    }
}

int opt_next() {
    if (options.position == nullptr) {
        if (options.index >= argument_count() || options.list[options.index][0] != '-') return -1;
        options.position = options.list[options.index].c_str() + 1;
        // Moved on before the letters are read: after "--" the index already stands on the file
        // name, even one like "-missing.raw".
        ++options.index;
        if (*options.position == '-') {
            options.position = nullptr;
            return -1;
        }
    }
    char c = *options.position;
    if (c == '\0') {
        options.position = nullptr;
        return 0;
    }
    // A ':' in the registered text is a marker, so a typed "-:" must not match it.
    std::size_t found = c == ':' ? std::string::npos : options.registered.find(c);
    if (found == std::string::npos) msg_fatal("Option -%c not known", c);
    if (found + 1 < options.registered.size() && options.registered[found + 1] == ':') {
        // "-d2" gives "2" from the same entry, "-d 2" takes the next one. Only a separate argument
        // is refused for a leading '-'; "-d-5" gives "-5".
        if (options.position[1] != '\0') {
            options.argument = options.position + 1;
        } else if (options.index < argument_count()) {
            options.argument = options.list[options.index];
            ++options.index;
            if (options.argument[0] == '-') {
                msg_fatal("No argument for option -%c but found %s instead", c,
                          options.argument.c_str());
            }
        } else {
            msg_fatal("No argument for option -%c", c);
        }
        options.position = nullptr;
    } else {
        options.argument.clear();
        // For "-yc" the first call returns 'y' and leaves the position on 'c'; the second returns
        // 'c' and clears it.
        ++options.position;
        if (*options.position == '\0') options.position = nullptr;
    }
    return static_cast<unsigned char>(c);
}

void opt_lookup(const char* letter, std::int16_t& present, std::string& argument) {
    options.index = 1;
    options.position = nullptr;
    for (;;) {
        int c = opt_next();
        if (c == -1) break;
        // The first match ends the scan, so in "-o a -o b" the argument is "a", and a wrong option
        // further on is not noticed by this lookup.
        if (c == static_cast<unsigned char>(letter[0])) {
            present = 1;
            argument = options.argument;
            return;
        }
    }
    present = 0;
    argument.clear();
}

void opt_file_name(std::string& out) {
    options.index = 1;
    options.position = nullptr;
    while (opt_next() != -1) {
    }
    if (options.index >= argument_count()) {
        msg_fatal("Ran out of arguments before finding file name");
    }
    out = options.list[options.index];
}

void opt_program_name(std::string& out) {
    out = options.program_name;
}

void opt_list_arguments() {
    dbg_print("\nCommandline arguments :\n");
    for (std::size_t i = 0; i < options.list.size(); ++i) {
        dbg_print("%2d [%s]\n", static_cast<int>(i), options.list[i].c_str());
    }
    dbg_print("\n");
}

void path_normalise(std::string& path) {
    for (char& c : path) {
        c = lower_ascii(c);
        if (c == '/') c = '\\';
    }
}

void path_directory(const std::string& path, std::string& out) {
    std::size_t last = path.find_last_of("/\\");
    if (last == std::string::npos) {
        out = ".\\";
        return;
    }
    out = path.substr(0, last);
    path_normalise(out);
    // "/car.raw" leaves an empty part that becomes "\", while "a//b" leaves "a\", which gets no
    // second separator.
    if (out.empty() || out.back() != '\\') out += '\\';
}

void opt_reset() {
    options = OptionState{};
}

}  // namespace vt
