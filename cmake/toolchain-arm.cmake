# Shared by the per-architecture toolchain files, which set
# BRINDLECAP_TRIPLE, BRINDLECAP_PROCESSOR, BRINDLECAP_QEMU and
# BRINDLECAP_DEBIAN_ARCH (the packages' architecture) first.
# Debian's multiarch layout: the cross compiler is <triple>-g++, the target's
# libraries live in /usr/lib/<triple>, its C library under /usr/<triple>, and
# the headers of Multi-Arch packages (Boost among them) are shared in /usr/include.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${BRINDLECAP_PROCESSOR})
set(CMAKE_C_COMPILER ${BRINDLECAP_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BRINDLECAP_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${BRINDLECAP_TRIPLE})

# The C library, its start files and libstdc++ come from the target's
# multiarch packages (libc6-dev:<arch>, which setup.sh keeps at the archive's
# release like the build machine's), not from the cross toolchain's own copy
# under /usr/<triple> (libc6-dev-<arch>-cross, an older release that never
# gets the archive's updates): the static driver carries the C library inside
# it, and a test program's loader must be the release of its libc.so.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -B/usr/lib/${BRINDLECAP_TRIPLE}/ -L/usr/lib/${BRINDLECAP_TRIPLE}")

# find_library and find_package search the target's folders only, never the
# build machine's /usr/lib/x86_64-linux-gnu (whose libssl.a would otherwise be
# found first and fail the link); programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${BRINDLECAP_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
# FindOpenSSL asks pkg-config first: the target's .pc files, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${BRINDLECAP_TRIPLE}/pkgconfig:/usr/share/pkgconfig)

# There is no binfmt registration to count on: ctest, gtest_discover_tests and
# every other run of a target program goes through the emulator. Its prefix
# is /, where the multiarch packages keep the target's loader
# (/lib/ld-linux-*.so) and libraries (/lib/<triple>); the cross toolchain's
# older loader under /usr/<triple> with the current libc.so.6 hangs the first
# thread a program starts.
find_program(BRINDLECAP_EMULATOR ${BRINDLECAP_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${BRINDLECAP_EMULATOR} -L /)
