#include "tests/support/AllocationCounter.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cstdlib>

// The engine's no-allocation tests are only as good as the counter: Eigen
// takes its storage from malloc, not from operator new.
TEST (AllocationCounter, SeesMallocAndEigenStorage)
{
#if ! defined(__GLIBC__)
    GTEST_SKIP() << "malloc is counted with glibc only";
#else
    if (! talwick::test::allocationsCounted())
        GTEST_SKIP() << "the sanitizer runtime refused the allocation hooks the counter needs";
    talwick::test::AllocationScope scope;
    Eigen::MatrixXf m (64, 64);
    m.setOnes();
    EXPECT_EQ (scope.allocations(), 1u);
    void* volatile p = std::malloc (16);
    std::free (p);
    EXPECT_EQ (scope.allocations(), 2u);
    EXPECT_EQ (scope.deallocations(), 1u);
    EXPECT_EQ (m.sum(), 4096.0f);
#endif
}
