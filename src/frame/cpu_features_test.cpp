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

// The dispatcher settles once per process, on the variable as the process
// found it: CTest runs this test once as discovered and once more with
// every feature turned off (tests/CMakeLists.txt), where the CRC must fall
// back to the tables though the processor has a carry-less kernel.
TEST(CpuFeatures, CrcDispatcherObeysTheVariable) {
  const char* list = std::getenv(DISABLE_CPU_FEATURES_VARIABLE);
  CrcKernel want = CrcKernel::slice;
  for (const CrcKernel k : {CrcKernel::clmul, CrcKernel::pmull}) {
    if (crc_kernel_available(k) && !feature_listed(list, crc_kernel_name(k))) {
      want = k;
      break;
    }
  }
  EXPECT_EQ(crc_kernel_in_use(), want) << DISABLE_CPU_FEATURES_VARIABLE << "=" << (list ? list : "(unset)");
}

}  // namespace
}  // namespace braxel
