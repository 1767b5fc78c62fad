// Texts the program prints, as the tests expect them to the byte: the
// start-up banner, a framed error, the statistics block of a loaded model,
// the whole output of a load; and a writer's bytes as a string.
//
// Used by the end-to-end tests of the binary and the in-process tests that
// read the test backend's console.
#pragma once

#include <string>

#include "support/process.h"
#include "tools/writers/model_writers.h"

namespace vt {

// The five lines the program starts with.
std::string banner();

// A fatal error as the program frames it.
std::string fatal(const std::string& message);

// The statistics of a model of these triangles and quadrilaterals (the six of
// the bounding box are added), with its bounds as printed ("-1 -2 -3").
std::string statistics(long triangles, long quads, const char* minima, const char* maxima);

// The whole output of a load of the named file that ends normally, exit code
// 0: the banner, the sizing line (or ""), the loading line, a percent counter
// that only rises, the statistics and the end.
void expect_load_output(const RunResult& result, const std::string& name,
                        const std::string& statistics, const std::string& sizing);

std::string as_text(const Bytes& bytes);

}  // namespace vt
