#!/bin/sh
# Reads the exploit mitigations back from the built programs themselves, since
# Debian's hardening-check takes a static-pie program for a shared library and
# misses probes: the driver a static position-independent executable, the
# simulator a position-independent one, and in each our own code (functions
# of the brindlecap or camsim namespaces, or main) built with the stack
# protector and stack clash probes, a control-flow landing pad at main,
# read-only relocations bound at start-up and a stack that is not executable.
# Each architecture in its own form: on arm64 the landing pad is bti c or
# paciasp (-mbranch-protection=standard) and the probes are counted only; on
# armhf the driver is static without PIE and there is no landing pad.
# The control-flow property note needs every linked object built with it,
# which the archive's static libraries are not, so it is reported, not required.
#   sh check-elf.sh READELF OBJDUMP DRIVER DRIVER_KIND SIMULATOR SIMULATOR_KIND
# where a kind is static-pie, static (no PIE), pie or plain (dynamic, no PIE).
set -u
readelf=$1
objdump=$2
status=0
fail() {
  echo "hardening: $1: $2"
  status=1
}
pass() {
  echo "hardening: $1: $2"
}

check() {
  file=$1
  kind=$2 # static-pie, static or pie
  name=$(basename "$file")
  header=$("$readelf" -hW "$file") || { fail "$name" "not an ELF file"; return; }
  segments=$("$readelf" -lW "$file")
  dynamic=$("$readelf" -dW "$file")
  machine=$(printf '%s\n' "$header" | sed -n 's/^ *Machine: *//p')

  type=$(printf '%s\n' "$header" | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')
  interpreter=no
  printf '%s\n' "$segments" | grep -q '^ *INTERP ' && interpreter=yes
  pieflag=no
  printf '%s\n' "$dynamic" | grep -q 'FLAGS_1.*\bPIE\b' && pieflag=yes
  case $kind in
    static-pie)
      [ "$type" = DYN ] && [ "$interpreter" = no ] && [ "$pieflag" = yes ] ||
        fail "$name" "not static-pie (type $type, interpreter $interpreter, PIE flag $pieflag)" ;;
    static)
      [ "$type" = EXEC ] && [ "$interpreter" = no ] ||
        fail "$name" "not a static executable (type $type, interpreter $interpreter)" ;;
    pie)
      [ "$type" = DYN ] && [ "$pieflag" = yes ] ||
        fail "$name" "not position independent (type $type, PIE flag $pieflag)" ;;
    plain) ;;
    *) fail "$name" "unknown kind $kind" ;;
  esac

  printf '%s\n' "$segments" | grep -q '^ *GNU_RELRO ' || fail "$name" "no GNU_RELRO segment"
  # Full RELRO: BIND_NOW in FLAGS, or NOW in FLAGS_1. A static executable
  # without PIE has no dynamic section; its relocations are applied by the
  # start-up code before main.
  if [ "$kind" != static ]; then
    printf '%s\n' "$dynamic" | grep -qE '\(FLAGS\).*BIND_NOW|FLAGS_1.*\bNOW\b' || fail "$name" "not bound at start-up (no BIND_NOW)"
  fi
  stack=$(printf '%s\n' "$segments" | awk '$1 == "GNU_STACK" {print $(NF-1)}')
  case $stack in
    "") fail "$name" "no GNU_STACK segment" ;;
    *E*) fail "$name" "executable stack ($stack)" ;;
  esac

  # Per architecture: the landing pad main must begin with, and the store
  # that probes a page of a large frame, with the instruction that moves to
  # that page just before it where the store alone could be any store.
  #   x86-64: or $0x0 into the stack pointer's page.
  #   AArch64: the stack pointer moved by 64 KiB (or by a register, for
  #   a frame of run-time size), then xzr stored at [sp] or at its 1 KiB
  #   caller guard. The AArch64 ABI reserves a 64 KiB guard, so gcc probes
  #   only frames of 64 KiB and more and those of run-time size, which the
  #   driver has none of: the probes are counted, not required.
  #   32-bit Arm: ip set below the stack pointer (or the page before), then
  #   r0 stored there.
  setup=
  probesRequired=yes
  case $machine in
    *X86-64*)
      entry='^(endbr64)$'
      probe='^or[lq]? +\$0x0,(0x[0-9a-f]+)?\(%rsp\)' ;;
    AArch64)
      entry='^(bti c|paciasp|pacibsp)$'
      setup='^sub +sp, sp, (#0x[0-9a-f]+, lsl #12|x[0-9]+)$'
      probe='^str +xzr, \[sp(, #1024)?\]$'
      probesRequired=no ;;
    ARM)
      entry=
      setup='^sub(\.w)? +ip, (sp|ip), '
      probe='^str(\.w)? +r0, \[ip[],]' ;;
    *)
      fail "$name" "no checks known for machine $machine"
      return ;;
  esac
  # One pass over the disassembly: for each of our functions, its first
  # instruction, and whether it calls __stack_chk_fail or probes its stack.
  # Where a probe needs its setup, the store counts only as one of the two
  # instructions after it.
  verdict=$("$objdump" -d --no-show-raw-insn -C "$file" | awk -v entry="$entry" -v probe="$probe" -v setup="$setup" '
    /^[0-9a-f]+ <.*>:$/ {
      name = substr($0, index($0, "<") + 1); sub(/>:$/, "", name)
      ours = name ~ /^(brindlecap|camsim)::/ || name == "main"
      first = 1
      window = 0
      next
    }
    !ours { next }
    /^ *[0-9a-f]+:/ {
      line = $0; sub(/^ *[0-9a-f]+:[ \t]*/, "", line); gsub(/\t/, " ", line); sub(/ *(\/\/|@) .*$/, "", line)
      if (first) {
        first = 0; nfunctions++
        if (entry != "" && line ~ entry) landed++
        if (name == "main") mainEntry = line
      }
      if (line ~ /<__stack_chk_fail(@plt)?>/ && !(name in protected)) { protected[name]; nprotected++ }
      if (line ~ probe && (setup == "" || window > 0) && !(name in probed)) {
        probed[name]; nprobed++; if (probedName == "") probedName = name
      }
      if (window > 0) window--
      if (setup != "" && line ~ setup) window = 2
    }
    END {
      printf "main-entry\t%s\nprotected\t%d\nprobed\t%d\t%s\nlanded\t%d\t%d\n", mainEntry, nprotected, nprobed, probedName,
        landed, nfunctions
    }')
  mainentry=$(printf '%s\n' "$verdict" | awk -F '\t' '$1 == "main-entry" {print $2}')
  protected=$(printf '%s\n' "$verdict" | awk -F '\t' '$1 == "protected" {print $2}')
  probed=$(printf '%s\n' "$verdict" | awk -F '\t' '$1 == "probed" {print $2}')
  probedname=$(printf '%s\n' "$verdict" | awk -F '\t' '$1 == "probed" {print $3}')
  [ "${protected:-0}" -gt 0 ] || fail "$name" "none of our functions calls __stack_chk_fail"
  landed=$(printf '%s\n' "$verdict" | awk -F '\t' '$1 == "landed" {print $2 " of " $3}')
  if [ "$probesRequired" = yes ]; then
    [ "${probed:-0}" -gt 0 ] || fail "$name" "none of our functions probes its stack"
  fi
  if [ -n "$entry" ]; then
    printf '%s\n' "$mainentry" | grep -qE "$entry" || fail "$name" "main begins with \"$mainentry\", not a landing pad"
  fi
  pass "$name" "found $type, interpreter $interpreter, PIE flag $pieflag, GNU_RELRO, stack ${stack:-?}, main begins with \"$mainentry\""
  pass "$name" "$protected of our functions call __stack_chk_fail, $probed probe their stack (one: $(printf '%s' "$probedname" | cut -c1-80))$([ "$probesRequired" = yes ] || echo "; counted, not required: AArch64 probes only frames of 64 KiB or more, or of run-time size")"
  case $machine in
    AArch64) pass "$name" "$landed of our functions begin with bti c or paciasp" ;;
  esac
  property=$("$readelf" -nW "$file" | sed -n 's/.*Properties: *//p' | tr '\n' ' ')
  case $machine:$property in
    *X86-64*:*IBT*) marked="marked for IBT/SHSTK" ;;
    *X86-64*) marked="not marked for IBT/SHSTK: some linked object is built without it" ;;
    AArch64:*BTI*) marked="marked for BTI/PAC" ;;
    AArch64:*) marked="not marked for BTI: some linked object is built without it" ;;
    *) marked="" ;;
  esac
  pass "$name" "property note (reported, not required): ${property:-none}${marked:+; $marked}"
}

check "$3" "$4"
check "$5" "$6"
exit $status
