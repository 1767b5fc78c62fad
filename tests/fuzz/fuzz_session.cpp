// A key session: the input typed as keys, one at a time, into the viewer
// showing a small sample model, the loop run until the keys are used up
// (the Esc of the exhausted keyboard then ends it). Every command is
// reachable, the help, the output files and the screenshots included; those are written into
// a temporary directory that the process moves into at start.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "display/layout.h"
#include "fuzz_support.h"

namespace {

std::string model_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The sample is found from the source tree, before the move.
    model_path = std::filesystem::absolute(VARNETIDE_FUZZ_MODEL).string();
    char pattern[] = "/tmp/vt_fuzz_session_XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vt;
    if (size > 4096) return -1;  // a long session adds nothing a short one cannot reach
    fuzz_reset();
    std::vector<std::string> words{"/test/varnetide", "-m", "20000", model_path};
    std::vector<char*> list;
    for (std::string& word : words)
        list.push_back(word.data());
    try {
        entry_prepare(static_cast<int>(list.size()), list.data());
        graphics_open();
        test_keys_feed(std::string(reinterpret_cast<const char*>(data), size));
        // A few idle passes let a picture be drawn between the last key and the end.
        test_keys_idle(50);
        run_loop();
        graphics_close();
    } catch (const SysExit&) {
    }
    // The appended files and the numbered screenshots would grow without end
    // over a run.
    std::remove("info.txt");
    std::remove("snapshot.zq1");
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(".", error))
        if (entry.path().extension() == ".png") std::filesystem::remove(entry.path(), error);
    return 0;
}
