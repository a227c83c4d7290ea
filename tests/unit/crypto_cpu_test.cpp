// The CPU feature decisions over given words (x86 CPUID, arm64 AT_HWCAP):
// each bit alone, both, neither, and the bits beside them, so that a misread
// or inverted check fails on any machine, whatever its own CPU has; and, on
// arm64, the paths this machine takes.
#include "brindlecap/crypto/cpu.h"

#include "brindlecap/crypto/ccm_detail.h"
#include "brindlecap/crypto/kdf_detail.h"
#include "tests/support/case_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace brindlecap {
namespace {

constexpr uint32_t bit(int n) { return uint32_t{1} << n; }

constexpr uint32_t kSSE41 = bit(19);  // leaf 1 ECX
constexpr uint32_t kAES = bit(25);    // leaf 1 ECX
constexpr uint32_t kSHA = bit(29);    // leaf 7 EBX

struct cpuCase {
  const char* name;
  uint32_t leaf1ecx;
  uint32_t leaf7ebx;
  bool shaLanes;
  bool aesni;
};

const cpuCase kCases[] = {
    {"neither leaf has a bit", 0, 0, false, false},
    {"every bit of both leaves", ~uint32_t{0}, ~uint32_t{0}, true, true},
    {"SSE4.1 alone", kSSE41, 0, false, false},
    {"AES alone", kAES, 0, false, false},
    {"SHA alone", 0, kSHA, false, false},
    {"SSE4.1 and AES", kSSE41 | kAES, 0, false, true},
    {"SSE4.1 and SHA", kSSE41, kSHA, true, false},
    {"SSE4.1, AES and SHA", kSSE41 | kAES, kSHA, true, true},
    {"AES and SHA without SSE4.1", kAES, kSHA, false, false},
    // The SHA bit read from the wrong word: leaf 1 ECX bit 29 is F16C.
    {"SSE4.1 and bit 29 of leaf 1 ECX", kSSE41 | kSHA, 0, false, false},
    // The AES bit read from the wrong word: leaf 7 EBX bit 25 is Intel PT.
    {"SSE4.1 and bit 25 of leaf 7 EBX", kSSE41, kAES, false, false},
    {"every bit but SSE4.1", ~kSSE41, ~uint32_t{0}, false, false},
    {"every bit but AES", ~kAES, ~uint32_t{0}, true, false},
    {"every bit but SHA", ~uint32_t{0}, ~kSHA, false, true},
    {"the bits beside SSE4.1 (18, 20), AES and SHA", bit(18) | bit(20) | kAES, kSHA, false, false},
    {"SSE4.1, the bits beside AES (24, 26), SHA", kSSE41 | bit(24) | bit(26), kSHA, true, false},
    {"SSE4.1 and AES, the bits beside SHA (28, 30)", kSSE41 | kAES, bit(28) | bit(30), false, true},
};

TEST(cpuFeatures, decideFromTheGivenWords) {
  for (const cpuCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shaLanesSupported(c.leaf1ecx, c.leaf7ebx), c.shaLanes);
    EXPECT_EQ(aesniSupported(c.leaf1ecx), c.aesni);
  }
}

// The arm64 kernel's AT_HWCAP bits around the two that matter, as its ABI
// numbers them; spelled out so that the table runs on every machine.
constexpr unsigned long kHwcapFP = 1ul << 0;
constexpr unsigned long kHwcapASIMD = 1ul << 1;
constexpr unsigned long kHwcapAES = 1ul << 3;
constexpr unsigned long kHwcapPMULL = 1ul << 4;
constexpr unsigned long kHwcapSHA1 = 1ul << 5;
constexpr unsigned long kHwcapSHA2 = 1ul << 6;
constexpr unsigned long kHwcapCRC32 = 1ul << 7;
constexpr unsigned long kHwcapSHA3 = 1ul << 17;
constexpr unsigned long kHwcapSHA512 = 1ul << 21;

#if defined(__aarch64__)
static_assert(kHwcapFP == HWCAP_FP && kHwcapASIMD == HWCAP_ASIMD && kHwcapAES == HWCAP_AES && kHwcapPMULL == HWCAP_PMULL &&
              kHwcapSHA1 == HWCAP_SHA1 && kHwcapSHA2 == HWCAP_SHA2 && kHwcapCRC32 == HWCAP_CRC32 && kHwcapSHA3 == HWCAP_SHA3 &&
              kHwcapSHA512 == HWCAP_SHA512);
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
    {"floatingPointAndSIMDOnly", kHwcapFP | kHwcapASIMD, false, false},
    {"aesAlone", kHwcapAES, false, true},
    {"sha2Alone", kHwcapSHA2, true, false},
    {"both", kHwcapAES | kHwcapSHA2, true, true},
    {"bothWithSIMD", kHwcapFP | kHwcapASIMD | kHwcapAES | kHwcapSHA2, true, true},
    {"pmullAlone", kHwcapPMULL, false, false},
    {"sha1Alone", kHwcapSHA1, false, false},
    {"crc32Alone", kHwcapCRC32, false, false},
    {"sha3Alone", kHwcapSHA3, false, false},
    {"sha512Alone", kHwcapSHA512, false, false},
    {"neighboursWithoutEither", kHwcapFP | kHwcapASIMD | kHwcapPMULL | kHwcapSHA1 | kHwcapCRC32 | kHwcapSHA3 | kHwcapSHA512, false, false},
    {"everyOtherBit", ~(kHwcapAES | kHwcapSHA2), false, false},
    {"everyBitButAES", ~kHwcapAES, true, false},
    {"everyBitButSHA2", ~kHwcapSHA2, false, true},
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
  ASSERT_EQ(hwcap & (kHwcapFP | kHwcapASIMD), kHwcapFP | kHwcapASIMD) << "AT_HWCAP reads as " << hwcap;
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
