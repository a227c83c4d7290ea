// Which instruction paths PBKDF2 and CCM take on arm64: the decision as a
// function of the kernel's AT_HWCAP word, and the paths this machine takes.
#include "brindlecap/tpap/ccm_aesni.h"
#include "brindlecap/tpap/ccm_detail.h"
#include "brindlecap/tpap/kdf_detail.h"
#include "brindlecap/tpap/sha256_lanes.h"
#include "tests/support/case_tables.h"

#include <gtest/gtest.h>

#include <ostream>

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace brindlecap {
namespace {

// The arm64 kernel's AT_HWCAP bits around the two that matter, as its ABI
// numbers them; spelled out so that the table runs on every machine.
constexpr unsigned long kFP = 1ul << 0;
constexpr unsigned long kASIMD = 1ul << 1;
constexpr unsigned long kAES = 1ul << 3;
constexpr unsigned long kPMULL = 1ul << 4;
constexpr unsigned long kSHA1 = 1ul << 5;
constexpr unsigned long kSHA2 = 1ul << 6;
constexpr unsigned long kCRC32 = 1ul << 7;
constexpr unsigned long kSHA3 = 1ul << 17;
constexpr unsigned long kSHA512 = 1ul << 21;

#if defined(__aarch64__)
static_assert(kFP == HWCAP_FP && kASIMD == HWCAP_ASIMD && kAES == HWCAP_AES && kPMULL == HWCAP_PMULL &&
              kSHA1 == HWCAP_SHA1 && kSHA2 == HWCAP_SHA2 && kCRC32 == HWCAP_CRC32 && kSHA3 == HWCAP_SHA3 &&
              kSHA512 == HWCAP_SHA512);
#endif

struct hwcapCase {
  const char* name;
  unsigned long hwcap;
  bool shaLanes;
  bool aes;
};

void PrintTo(const hwcapCase& c, std::ostream* os) { *os << c.name; }

// Each bit alone, both, neither, and the bits beside them, which name other
// instructions (SHA-1, SHA-512, SHA-3, the carry-less multiply) that neither
// path can use.
const hwcapCase kHwcapCases[] = {
    {"neither", 0, false, false},
    {"floatingPointAndSIMDOnly", kFP | kASIMD, false, false},
    {"aesAlone", kAES, false, true},
    {"sha2Alone", kSHA2, true, false},
    {"both", kAES | kSHA2, true, true},
    {"bothWithSIMD", kFP | kASIMD | kAES | kSHA2, true, true},
    {"pmullAlone", kPMULL, false, false},
    {"sha1Alone", kSHA1, false, false},
    {"crc32Alone", kCRC32, false, false},
    {"sha3Alone", kSHA3, false, false},
    {"sha512Alone", kSHA512, false, false},
    {"neighboursWithoutEither", kFP | kASIMD | kPMULL | kSHA1 | kCRC32 | kSHA3 | kSHA512, false, false},
    {"everyOtherBit", ~(kAES | kSHA2), false, false},
    {"everyBitButAES", ~kAES, true, false},
    {"everyBitButSHA2", ~kSHA2, false, true},
    {"everyBit", ~0ul, true, true},
};

class armHwcap : public ::testing::TestWithParam<hwcapCase> {};

TEST_P(armHwcap, choosesFromItsOwnBitOnly) {
  const hwcapCase& c = GetParam();
  EXPECT_EQ(armShaLanesSupported(c.hwcap), c.shaLanes);
  EXPECT_EQ(armAESSupported(c.hwcap), c.aes);
}

INSTANTIATE_TEST_SUITE_P(table, armHwcap, ::testing::ValuesIn(kHwcapCases), testing::caseName);

// On arm64 the driver's PBKDF2 and CCM take the instruction paths exactly
// where the kernel reports the instructions; under the emulator, whose every
// CPU model reports both, that means both are taken. The portable paths are
// held to the same results by the equality tables, which force them by name.
TEST(armInstructionPaths, takenWhereTheKernelReportsThem) {
#if defined(__aarch64__)
  const unsigned long hwcap = getauxval(AT_HWCAP);
  // Every arm64 Debian runs on has these; without them the word was not read.
  ASSERT_EQ(hwcap & (kFP | kASIMD), kFP | kASIMD) << "AT_HWCAP reads as " << hwcap;
  EXPECT_EQ(detail::pbkdf2InterleavedAvailable(), armShaLanesSupported(hwcap));
  EXPECT_EQ(detail::ccmFusedAvailable(), armAESSupported(hwcap));
  if (!armShaLanesSupported(hwcap) || !armAESSupported(hwcap)) {
    GTEST_SKIP() << "this CPU reports " << (armShaLanesSupported(hwcap) ? "" : "no SHA-256 instructions ")
                 << (armAESSupported(hwcap) ? "" : "no AES instructions ") << "(AT_HWCAP " << hwcap
                 << "), so the portable paths run";
  }
#else
  GTEST_SKIP() << "the ARMv8 instruction paths exist on arm64 only; this machine chooses through cpuid";
#endif
}

}  // namespace
}  // namespace brindlecap
