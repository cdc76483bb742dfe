/* A DOS program of the project whose code has a segment of its own
 * (BRAXCHK.EXE): the code, linked at offset 0x100 of the PSP's segment as
 * in braxel.ld's one-segment layout, then its data, read-only data, heap
 * and stack in a second 64 KiB segment that starts at the paragraph after
 * the code.  The compiled code knows one segment for its data (DS = ES =
 * SS) and calls near within CS, so nothing in it changes: a pointer to
 * code and a pointer to data are offsets in different segments, and the
 * one place that mixes them, an interrupt vector, says which (int21.h).
 * The header's SS is the data segment, and start.S sets DS and ES from
 * it; the PSP stays at CS:0, and start.S copies it to braxel_psp, where
 * the platform unit reads the command tail. */

OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

/* Room below the top of the data segment for the stack
 * (--defsym=braxel_stack_size=N from cmake/dos.cmake). */
STACK_SIZE = braxel_stack_size;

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
    SHORT(braxel_data_paragraphs - 0x10) /* SS: the data segment, relative to the load segment */
    SHORT(0xFFFE)                        /* SP */
    SHORT(0)                             /* checksum: not used */
    SHORT(0x0100)                        /* IP */
    SHORT(0xFFF0)                        /* CS, relative to the load segment: the PSP's */
    SHORT(0x001C)                        /* relocation table offset */
    SHORT(0)                             /* overlay number */
    LONG(0)                              /* up to 32 bytes */
  }

  .code 0x100 : AT(32)
  {
    KEEP(*(.text.start))                 /* the entry point is the first byte */
    *(.text .text.*)
    . = ALIGN(16);
    __code_end = .;
  }

  /* Offset 0 of the data segment holds nothing, so that no object's
   * address is a null pointer. */
  .image 0 : AT(32 + __code_end - 0x100)
  {
    LONG(0) LONG(0) LONG(0) LONG(0)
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
    KEEP(*(.bss.braxel_psp_copy))
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }

  /* What is left between .bss and the stack is the heap behind operator
   * new (runtime.cpp). */
  __heap_start = ALIGN(__bss_end, 8);
  __heap_end = 0x10000 - STACK_SIZE;

  /DISCARD/ :
  {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .fini_array.*)
  }
}

/* The data segment is this many paragraphs above the PSP's, and the
 * program's memory block (the PSP, the code, the data segment) this long. */
braxel_data_paragraphs = __code_end / 16;
braxel_psp = braxel_psp_copy;
braxel_program_paragraphs = braxel_data_paragraphs + 0x1000;

__file_size = 32 + (__code_end - 0x100) + __image_end;
__extra_paragraphs = (0x10000 - __image_end + 15) / 16;

ASSERT(__code_end <= 0x10000, "the code would be larger than its 64 KiB segment")
ASSERT(STACK_SIZE >= 0x400 && STACK_SIZE < 0x10000, "no room for a stack")
ASSERT(__heap_start <= __heap_end, "data and stack do not fit in one 64 KiB segment")
