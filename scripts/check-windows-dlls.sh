#!/usr/bin/env bash
# Checks the export and import tables of the Windows DLLs: the filter exports
# DllMain at ordinal 1 and fltInfo, fltLoad, fltSave at 100 to 102 and nothing
# else, and imports every kernel service by ordinal only, each one of the
# kernel's import numbers; besides the kernel it imports only from the C
# runtime and the system. The kernel exports its services by number only,
# and behind them (1001 to 1003) the served files the embedding library uses.
set -euo pipefail
dir=${1:-build/windows/bin}
objdump=$(command -v i686-w64-mingw32-objdump || command -v x86_64-w64-mingw32-objdump)
services="130 134 146 171 173 182 183 187 188 203 208 217 218 219 220 221"
fail() { echo "check-windows-dlls: $*" >&2; exit 1; }

filter=$("$objdump" -p "$dir/pcxfilter.dll")
exports=$(echo "$filter" | sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' | grep -o 'base\[ *[0-9]*\]' | grep -o '[0-9]*' | tr '\n' ' ')
[ "$exports" = "1 100 101 102 " ] || fail "the filter exports ordinals '$exports'"
names=$(echo "$filter" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' | awk '{print $1 $2 $3}' | tr '\n' ' ')
[ "$names" = "[0]DllMain [99]fltInfo [100]fltLoad [101]fltSave " ] || fail "the filter's export names are '$names'"

dlls=$(echo "$filter" | grep 'DLL Name:' | awk '{print $3}' | sort | tr '\n' ' ')
[ "$dlls" = "KERNEL32.dll msvcrt.dll pcxkernel.dll " ] || fail "the filter imports from '$dlls'"
kernelImports=$(echo "$filter" | sed -n '/DLL Name: pcxkernel.dll/,/^$/p' | awk 'NF == 3 && $2 ~ /^[0-9]+$/')
echo "$kernelImports" | grep -qv '<none>' && fail "the filter imports a kernel service by name"
for ordinal in $(echo "$kernelImports" | awk '{print $2}'); do
  case " $services " in *" $ordinal "*) ;; *) fail "the filter imports kernel ordinal $ordinal, not a kernel service" ;; esac
done
[ "$(echo "$kernelImports" | wc -l)" -eq 16 ] || fail "the filter does not import all 16 kernel services"

kernel=$("$objdump" -p "$dir/pcxkernel.dll")
kernelExports=$(echo "$kernel" | sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' | grep -o 'base\[ *[0-9]*\]' | grep -o '[0-9]*' | tr '\n' ' ')
[ "$kernelExports" = "$(echo $services) 1001 1002 1003 " ] || fail "the kernel exports ordinals '$kernelExports'"
echo "$kernel" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -q 'Kernel' && fail "the kernel exports names"
echo "windows DLLs: filter exports 1, 100-102; imports the 16 kernel services by ordinal only"
