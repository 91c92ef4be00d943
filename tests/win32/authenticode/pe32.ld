/* The 32-bit probe is linked without the mingw runtime (only the 64-bit
   toolchain is installed): its code at the usual image base, then its
   resources. */
SECTIONS
{
  .text 0x401000 : { *(.text) }
  .rsrc ALIGN(0x1000) : { *(.rsrc) *(.rsrc$*) }
  /DISCARD/ : { *(.drectve) }
}
