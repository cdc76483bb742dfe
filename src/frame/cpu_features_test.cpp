#include "frame/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "frame/block_crc.h"
#include "frame/block_crc_kernels.h"
#include "frame/sync_search.h"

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

// The same for the sync search, run by CTest once more with the AVX-512
// kernels alone turned off, where the avx2 one must take over, and with
// everything off, where the portable one must.
TEST(CpuFeatures, SyncDispatcherObeysTheVariable) {
  const char* list = std::getenv(DISABLE_CPU_FEATURES_VARIABLE);
  const bool no_avx512 = feature_listed(list, "avx512");
  SyncKernel want = SyncKernel::portable;
  for (const SyncKernel k : {SyncKernel::avx512vbmi2, SyncKernel::avx512, SyncKernel::avx2, SyncKernel::neon}) {
    const bool wide = k == SyncKernel::avx512vbmi2 || k == SyncKernel::avx512;
    if (sync_kernel_available(k) && !feature_listed(list, sync_kernel_name(k)) && !(no_avx512 && wide)) {
      want = k;
      break;
    }
  }
  EXPECT_EQ(sync_kernel_name(sync_kernel_in_use()), std::string(sync_kernel_name(want)))
      << DISABLE_CPU_FEATURES_VARIABLE << "=" << (list ? list : "(unset)");
}

}  // namespace
}  // namespace braxel
