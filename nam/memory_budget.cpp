/*
 * Keeps a per-thread running total of the memory estimates charged while a model load is open. The
 * outermost ModelLoadScope resets the total and nested scopes share it. charge_model_memory adds
 * to the total, or checks a single estimate on its own when no scope is open.
 */
#include "nam/memory_budget.h"

#include <cmath>
#include <stdexcept>

namespace nam
{
namespace
{
// Per thread: loads on different threads have budgets of their own.
struct LoadState
{
    int depth = 0;
    // Meaningful only while depth is above zero.
    long double used = 0.0L;
};
thread_local LoadState tLoad;

std::string megabytes (long double bytes)
{
    // Rounded up, so 1.5 MB is reported as 2.
    const long double mb = std::ceil (bytes / (1024.0L * 1024.0L));
    if (!(mb < 1e15L))
        return "more than 10^15";
    return std::to_string (static_cast<long long> (mb));
}
} // namespace

void charge_model_memory (long double bytes, const std::string& what)
{
    if (!(bytes >= 0.0L)) // NaN from a broken estimate counts as too much
        bytes = static_cast<long double> (kModelMemoryBudgetBytes) + 1.0L;
    const long double total = (tLoad.depth > 0 ? tLoad.used : 0.0L) + bytes;
    if (total > static_cast<long double> (kModelMemoryBudgetBytes))
        throw std::runtime_error (what + ": the model file needs at least " + megabytes (total) + " MB of memory, more than the "
                                  + std::to_string (kModelMemoryBudgetBytes >> 20) + " MB allowed");
    // A failed charge throws first, so the total keeps its previous value.
    if (tLoad.depth > 0)
        tLoad.used = total;
}

ModelLoadScope::ModelLoadScope()
{
    // Checked before the increment: a constructor that throws runs no destructor, so depth must
    // stay unchanged.
    if (tLoad.depth >= kMaxModelNesting)
        throw std::runtime_error ("Models nest deeper than " + std::to_string (kMaxModelNesting)
                                  + " levels (sub-models and condition models inside each other)");
    if (tLoad.depth == 0)
        tLoad.used = 0.0L;
    ++tLoad.depth;
}

ModelLoadScope::~ModelLoadScope() { --tLoad.depth; }

int ModelLoadScope::depth() { return tLoad.depth; }
} // namespace nam
