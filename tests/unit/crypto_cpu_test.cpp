// The CPU feature decisions over given CPUID words: each bit alone, both,
// neither, and the bits beside them, so that a misread or inverted check
// fails on any machine, whatever its own CPU has.
#include "brindlecap/crypto/cpu.h"

#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace
}  // namespace brindlecap
