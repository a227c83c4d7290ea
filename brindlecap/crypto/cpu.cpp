// The one CPUID query of the program.
#include "brindlecap/crypto/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace brindlecap {
namespace {

constexpr uint32_t kLeaf1EcxSSE41 = uint32_t{1} << 19;
constexpr uint32_t kLeaf1EcxAES = uint32_t{1} << 25;
constexpr uint32_t kLeaf7EbxSHA = uint32_t{1} << 29;
// Written out so that the decisions compile, and are tested, on every
// machine; checked against the kernel's header where it exists.
constexpr unsigned long kHwcapAES = 1ul << 3;
constexpr unsigned long kHwcapSHA2 = 1ul << 6;
#if defined(__aarch64__)
static_assert(kHwcapAES == HWCAP_AES && kHwcapSHA2 == HWCAP_SHA2);
#endif

cpuFeatures askCPU() {
  cpuFeatures out;
#if defined(__x86_64__) || defined(__i386__)
  unsigned int a = 0, b = 0, leaf1ecx = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &leaf1ecx, &d) == 0) return out;
  out.aes = aesniSupported(leaf1ecx);
  // __get_cpuid_count refuses a leaf above the CPU's highest one.
  unsigned int leaf7ebx = 0, c = 0;
  if (__get_cpuid_count(7, 0, &a, &leaf7ebx, &c, &d) != 0) out.shaLanes = shaLanesSupported(leaf1ecx, leaf7ebx);
#elif defined(__aarch64__)
  const unsigned long hwcap = getauxval(AT_HWCAP);
  out.shaLanes = armShaLanesSupported(hwcap);
  out.aes = armAESSupported(hwcap);
#endif
  return out;
}

}  // namespace

bool shaLanesSupported(uint32_t leaf1ecx, uint32_t leaf7ebx) {
  return (leaf1ecx & kLeaf1EcxSSE41) != 0 && (leaf7ebx & kLeaf7EbxSHA) != 0;
}

bool aesniSupported(uint32_t leaf1ecx) { return (leaf1ecx & kLeaf1EcxSSE41) != 0 && (leaf1ecx & kLeaf1EcxAES) != 0; }

bool armShaLanesSupported(unsigned long hwcap) { return (hwcap & kHwcapSHA2) != 0; }

bool armAESSupported(unsigned long hwcap) { return (hwcap & kHwcapAES) != 0; }

const cpuFeatures& thisCPU() {
  static const cpuFeatures features = askCPU();
  return features;
}

}  // namespace brindlecap
