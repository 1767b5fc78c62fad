// The program: hands the command line to the entry point, with entry 0 the
// absolute path of the executable, as DOS passes it.
#include <vector>

#include "platform/platform.h"
#include "shell/entry.h"
#include "shell/messages.h"

namespace {

// A failure the platform meets on its own ends the program as every error does.
void platform_failure(const char* text) {
    vt::msg_fatal("%s", text);
}

}  // namespace

int main(int argc, char** argv) {
    vt::sys_start();
    vt::sys_set_failure(platform_failure);
    std::vector<char*> list(argv, argv + argc);
    if (list.empty()) list.push_back(nullptr);
    list[0] = const_cast<char*>(vt::sys_program_path());
    vt::entry_run(static_cast<int>(list.size()), list.data());
}
