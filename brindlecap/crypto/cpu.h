// Which of the instructions the fast crypto paths need this CPU has. Each
// decision is a pure function of the words the machine reports (x86: the
// CPUID words; arm64: the kernel's AT_HWCAP word), so that a table of given
// words pins it on any machine; the one query reads the words once.
#pragma once

#include <cstdint>

namespace brindlecap {

// SSE4.1 (leaf 1 ECX bit 19) and the SHA extensions (leaf 7 sub-leaf 0 EBX
// bit 29): what the interleaved SHA-256 lanes need.
[[nodiscard]] bool shaLanesSupported(uint32_t leaf1ecx, uint32_t leaf7ebx);

// SSE4.1 (leaf 1 ECX bit 19) and AES-NI (leaf 1 ECX bit 25): what the fused
// CCM loop needs.
[[nodiscard]] bool aesniSupported(uint32_t leaf1ecx);

// The SHA-256 instructions (HWCAP_SHA2, bit 6 of the arm64 kernel's
// AT_HWCAP word): what the interleaved SHA-256 lanes need on arm64.
[[nodiscard]] bool armShaLanesSupported(unsigned long hwcap);

// The AES instructions (HWCAP_AES, bit 3): what the fused CCM loop needs on
// arm64.
[[nodiscard]] bool armAESSupported(unsigned long hwcap);

// What this CPU offers, decided by the functions above from the words it
// reports, read on first use (through cpuid on x86, getauxval on arm64: no
// file is read); all false elsewhere.
struct cpuFeatures {
  bool shaLanes = false;  // the interleaved PBKDF2 lanes can run
  bool aes = false;       // the fused CCM loop can run
};
[[nodiscard]] const cpuFeatures& thisCPU();

}  // namespace brindlecap
