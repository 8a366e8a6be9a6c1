// Arbitrary bytes read as a plan file. Reading must end in a plan or a PlanFileError (never a
// crash, a hang or unbounded memory), and a plan that was read must be written so that it reads
// back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "umbraveil/PlanFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    umbraveil::RedactionPlan plan;
    try {
        plan = umbraveil::read_plan(in);
    } catch (const umbraveil::PlanFileError&) {
        return 0;
    }
    std::ostringstream out;
    umbraveil::write_plan(out, plan);
    std::istringstream again(out.str());
    if (!(umbraveil::read_plan(again) == plan)) {
        std::fprintf(stderr, "plan_fuzzer: the plan reads back differently:\n%s", out.str().c_str());
        std::abort();
    }
    return 0;
}
