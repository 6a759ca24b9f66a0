// One libFuzzer target; FUZZ_TARGET names the entry of fuzz_properties::targets() it runs.
#include "fuzz_properties.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

fuzz_properties::Check chosen_check() {
    // Names must match exactly. An unknown FUZZ_TARGET aborts on the first input, so a misspelt
    // target cannot appear to pass.
    for (const fuzz_properties::Target& target : fuzz_properties::targets())
        if (std::strcmp(target.name, FUZZ_TARGET) == 0) return target.check;
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Looked up once, on the first input, and kept for the rest.
    static const fuzz_properties::Check check = chosen_check();
    const std::string problem =
        check(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: property broken: %s\n", FUZZ_TARGET, problem.c_str());
        // libFuzzer treats the abort as a crash and saves the input.
        std::abort();
    }
    return 0;
}
