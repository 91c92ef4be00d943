# The entry point of a 32-bit image that is signed and read but never run
# (these machines execute 64-bit code only).
        .text
        .globl _start
_start:
        xorl %eax, %eax
        ret
