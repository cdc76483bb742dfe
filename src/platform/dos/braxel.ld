/* Any DOS program of the project (BRAXEL.EXE and the others): a 32-byte MZ
 * header written here, then the program image (code, read-only data,
 * data), linked to run at offset 0x100 of a single 64 KiB segment and
 * loaded from file offset 32.  .bss, the heap and the stack follow the
 * image in memory only; the header asks DOS for enough memory to fill the
 * segment.  CS and SS of the header are relative to the load segment (the
 * PSP's + 0x10): 0xFFF0 makes both the PSP's own, so that CS = DS = ES = SS
 * as in a .COM program. */

OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

/* Room below the top of the segment for the stack, the program's own
 * (--defsym=braxel_stack_size=N from cmake/dos.cmake): BRAXEL.EXE's frame
 * writer needs well under 2 KiB of its 4 KiB, BRAXCHK.EXE more. */
STACK_SIZE = braxel_stack_size;

/* The PSP sits at the start of the segment: the command tail is at 0x80.
 * Data and code share the segment (two_segments.ld parts them). */
braxel_psp = 0;
braxel_data_paragraphs = 0;
braxel_program_paragraphs = 0x1000;

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                        /* "MZ" */
    SHORT(__file_size % 512)             /* bytes in the last 512-byte page */
    SHORT((__file_size + 511) / 512)     /* pages in the file */
    SHORT(0)                             /* relocations: none */
    SHORT(2)                             /* header size in paragraphs */
    SHORT(__extra_paragraphs)            /* memory needed past the image */
    SHORT(__extra_paragraphs)            /* and no more */
    SHORT(0xFFF0)                        /* SS, relative to the load segment */
    SHORT(0xFFFE)                        /* SP */
    SHORT(0)                             /* checksum: not used */
    SHORT(0x0100)                        /* IP */
    SHORT(0xFFF0)                        /* CS, relative to the load segment */
    SHORT(0x001C)                        /* relocation table offset */
    SHORT(0)                             /* overlay number */
    LONG(0)                              /* up to 32 bytes */
  }

  .image 0x100 : AT(32)
  {
    KEEP(*(.text.start))                 /* the entry point is the first byte */
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array))
    __init_array_end = .;
    __image_end = .;
  }

  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }

  /* What is left between .bss and the stack is the heap behind operator
   * new (runtime.cpp); a program whose buffers do not fit there says so
   * when it asks for them. */
  __heap_start = ALIGN(__bss_end, 8);
  __heap_end = 0x10000 - STACK_SIZE;

  /DISCARD/ :
  {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .fini_array.*)
  }
}

__file_size = 32 + (__image_end - 0x100);
__extra_paragraphs = (0x10000 - __image_end + 15) / 16;

ASSERT(__file_size <= 0x10000, "the program would be larger than 64 KiB")
ASSERT(STACK_SIZE >= 0x400 && STACK_SIZE < 0x10000, "no room for a stack")
ASSERT(__heap_start <= __heap_end, "code, data and stack do not fit in one 64 KiB segment")
