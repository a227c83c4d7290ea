#!/bin/sh
# Reads the exploit mitigations back from the built programs themselves, since
# Debian's hardening-check takes a static-pie program for a shared library and
# misses probes: the driver a static position-independent executable, the
# simulator a position-independent one, and in each our own code (functions
# of the brindlecap or camsim namespaces, or main) built with the stack
# protector and stack clash probes, a control-flow landing pad at main,
# read-only relocations bound at start-up and a stack that is not executable.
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

  # Per architecture: the landing pad main must begin with and the store
  # that probes each page of a large frame.
  case $machine in
    *X86-64*)
      entry='^(endbr64)$'
      probe='^or[lq]? +\$0x0,(0x[0-9a-f]+)?\(%rsp\)' ;;
    AArch64)
      entry='^(bti|paciasp|pacibsp)( c)?$'
      probe='^str +xzr, \[sp' ;;
    ARM)
      entry=
      probe='^str +r0, \[sp' ;;
    *)
      fail "$name" "no checks known for machine $machine"
      return ;;
  esac
  # One pass over the disassembly: for each of our functions, its first
  # instruction, and whether it calls __stack_chk_fail or probes its stack.
  verdict=$("$objdump" -d --no-show-raw-insn -C "$file" | awk -v entry="$entry" -v probe="$probe" '
    /^[0-9a-f]+ <.*>:$/ {
      name = substr($0, index($0, "<") + 1); sub(/>:$/, "", name)
      ours = name ~ /^(brindlecap|camsim)::/ || name == "main"
      first = name == "main"
      next
    }
    !ours { next }
    {
      line = $0; sub(/^ *[0-9a-f]+:[ \t]*/, "", line); gsub(/\t/, " ", line)
      if (first) { mainEntry = line; first = 0 }
      if (line ~ /<__stack_chk_fail(@plt)?>/ && !(name in protected)) { protected[name]; nprotected++ }
      if (line ~ probe && !(name in probed)) { probed[name]; nprobed++; if (probedName == "") probedName = name }
    }
    END {
      printf "main-entry\t%s\nprotected\t%d\nprobed\t%d\t%s\n", mainEntry, nprotected, nprobed, probedName
    }')
  mainentry=$(printf '%s\n' "$verdict" | awk -F '\t' '$1 == "main-entry" {print $2}')
  protected=$(printf '%s\n' "$verdict" | awk -F '\t' '$1 == "protected" {print $2}')
  probed=$(printf '%s\n' "$verdict" | awk -F '\t' '$1 == "probed" {print $2}')
  probedname=$(printf '%s\n' "$verdict" | awk -F '\t' '$1 == "probed" {print $3}')
  [ "${protected:-0}" -gt 0 ] || fail "$name" "none of our functions calls __stack_chk_fail"
  [ "${probed:-0}" -gt 0 ] || fail "$name" "none of our functions probes its stack"
  if [ -n "$entry" ]; then
    printf '%s\n' "$mainentry" | grep -qE "$entry" || fail "$name" "main begins with \"$mainentry\", not a landing pad"
  fi
  pass "$name" "found $type, interpreter $interpreter, PIE flag $pieflag, GNU_RELRO, stack ${stack:-?}, main begins with \"$mainentry\""
  pass "$name" "$protected of our functions call __stack_chk_fail, $probed probe their stack (one: $(printf '%s' "$probedname" | cut -c1-80))"
  property=$("$readelf" -nW "$file" | sed -n 's/.*Properties: *//p' | tr '\n' ' ')
  case $machine:$property in
    *X86-64*:*IBT*) marked="marked for IBT/SHSTK" ;;
    *X86-64*) marked="not marked for IBT/SHSTK: some linked object is built without it" ;;
    *) marked="" ;;
  esac
  pass "$name" "property note (reported, not required): ${property:-none}${marked:+; $marked}"
}

check "$3" "$4"
check "$5" "$6"
exit $status
