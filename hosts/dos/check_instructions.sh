#!/bin/sh
# Fails when a DOS program holds an instruction that a 386 does not have:
# every instruction of its code must be one of the 386's own integer
# instructions (so nothing of the 486 or later, and no x87).
# Usage: check_instructions.sh OBJDUMP PROGRAM.ELF
set -eu
objdump=$1
program=$2

allowed="aaa aad aam aas adc add and arpl bound bsf bsr bt btc btr bts call cbw cdq clc cld cli
calld callw clts cmc cmp cmps cmpsb cmpsw cmpsd cwd cwde daa das dec div enter hlt idiv imul in inc ins insb
insw insd int int3 into iret iretd iretw ja jae jb jbe jc jcxz jecxz je jg jge jl jle jmp jmpd jmpw jna jnae
jnb jnbe jnc jne jng jnge jnl jnle jno jnp jns jnz jo jp jpe jpo js jz lahf lar lds lea leave les
lfs lgdt lgs lidt lldt lmsw lods lodsb lodsw lodsd loop loopd loope loopne loopnz loopz lsl lss
ltr mov movs movsb movsw movsd movsx movzx mul neg nop not or out outs outsb outsw outsd pop popa
popad popd popw popf popfd popfw push pusha pushad pushd pushw pushf pushfd pushfw rcl rcr ret retf retw retd lret lretd
rol ror sahf sal sar sbb scas scasb scasw scasd seta setae setb setbe setc sete setg setge setl
setle setna setnae setnb setnbe setnc setne setng setnge setnl setnle setno setnp setns setnz seto
setp setpe setpo sets setz sgdt shl shld shr shrd sidt sldt smsw stc std sti stos stosb stosw
stosd str sub test verr verw xchg xlat xlatb xor"
# Prefixes objdump shows as words of their own.
prefixes="addr16 addr32 data16 data32 rep repe repz repne repnz lock cs ds es ss fs gs"

"$objdump" -d -m i8086 -M intel --no-show-raw-insn "$program" | awk -v allowed="$allowed" \
  -v prefixes="$prefixes" -v program="$program" '
  BEGIN {
    n = split(allowed, list, /[ \n]+/); for (i = 1; i <= n; i++) ok[list[i]] = 1
    n = split(prefixes, list, / +/); for (i = 1; i <= n; i++) prefix[list[i]] = 1
  }
  /^ *[0-9a-f]+:\t/ {
    text = $0
    sub(/^ *[0-9a-f]+:\t/, "", text)
    n = split(text, word, / +/)
    for (i = 1; i <= n && (word[i] in prefix); i++) {}
    if (i > n) next
    if (!(word[i] in ok)) { print program ": not a 386 instruction: " text; bad++ }
    count++
  }
  END {
    if (count == 0) { print program ": no instructions found"; exit 1 }
    if (bad) exit 1
  }'
