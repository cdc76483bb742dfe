#include "frame/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "frame/block_crc.h"
#include "frame/block_crc_kernels.h"

namespace braxel {
namespace {

TEST(CpuFeatures, ListNamesWholeItemsOnly) {
  struct Case {
    const char* list;
    const char* feature;
    bool listed;
  };
  for (const Case& c : {Case{nullptr, "avx2", false}, Case{"", "avx2", false}, Case{"avx2", "avx2", true},
                        Case{"clmul,avx2", "avx2", true}, Case{"avx2,clmul", "clmul", true},
                        Case{" avx2 , clmul ", "clmul", true}, Case{"avx2 pmull", "pmull", true},
                        Case{"avx", "avx2", false}, Case{"avx2x", "avx2", false},
                        Case{"xavx2", "avx2", false}, Case{"clmul,", "avx2", false},
                        Case{",,", "clmul", false}}) {
    EXPECT_EQ(feature_listed(c.list, c.feature), c.listed)
        << "\"" << (c.list ? c.list : "(unset)") << "\" names " << c.feature;
  }
}

void set_variable(const char* value) {
#if defined(_WIN32)
  _putenv_s(DISABLE_CPU_FEATURES_VARIABLE, value);
#else
  setenv(DISABLE_CPU_FEATURES_VARIABLE, value, 1);
#endif
}

// The dispatcher settles once per process, so the choice is asked of a
// fresh one (a death test re-runs this program), started with the variable
// set: it must fall back to the tables, and keep the carry-less kernel when
// the variable names only what the CRC does not use.
TEST(CpuFeatures, CrcDispatcherObeysTheVariable) {
  CrcKernel fast = CrcKernel::slice;
  for (const CrcKernel k : {CrcKernel::clmul, CrcKernel::pmull})
    if (crc_kernel_available(k)) fast = k;
  if (fast == CrcKernel::slice) GTEST_SKIP() << "no carry-less kernel on this build or processor";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* value;
    CrcKernel chosen;
  };
  for (const Case& c : {Case{"avx2,clmul,pmull", CrcKernel::slice}, Case{"avx2", fast}}) {
    SCOPED_TRACE(c.value);
    set_variable(c.value);
    EXPECT_EXIT(std::_Exit(static_cast<int>(crc_kernel_in_use())), ::testing::ExitedWithCode(static_cast<int>(c.chosen)),
                "");
  }
  set_variable("");
}

}  // namespace
}  // namespace braxel
