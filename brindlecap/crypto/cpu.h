// Which of the x86 instruction set extensions the fast crypto paths need
// this CPU has. Each decision is a pure function of the CPUID words, so that
// a table of given words pins it on any machine; the one query reads the
// words once. An ARMv8 sibling would decide from getauxval(AT_HWCAP) words
// (HWCAP_SHA2, HWCAP_AES) in the same shape.
#pragma once

#include <cstdint>

namespace brindlecap {

// SSE4.1 (leaf 1 ECX bit 19) and the SHA extensions (leaf 7 sub-leaf 0 EBX
// bit 29): what the interleaved SHA-256 lanes need.
[[nodiscard]] bool shaLanesSupported(uint32_t leaf1ecx, uint32_t leaf7ebx);

// SSE4.1 (leaf 1 ECX bit 19) and AES-NI (leaf 1 ECX bit 25): what the fused
// CCM loop needs.
[[nodiscard]] bool aesniSupported(uint32_t leaf1ecx);

// What this CPU offers, decided by the functions above from its CPUID words,
// read on first use; all false where the CPU is not x86 or cannot be asked.
struct cpuFeatures {
  bool shaLanes = false;
  bool aesni = false;
};
[[nodiscard]] const cpuFeatures& thisCPU();

}  // namespace brindlecap
