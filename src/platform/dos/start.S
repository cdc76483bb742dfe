/* Entry point and interrupt entries of a DOS program of the project, a
 * real-mode MZ program whose code, data and stack share one 64 KiB segment
 * (braxel.ld), or whose code has a segment of its own below the one of its
 * data and stack (two_segments.ld): DOS starts it with CS = DS = ES = the
 * PSP's segment, IP = 0x100, SS = the data segment (the PSP's in the first
 * layout), SP = 0xFFFE, as the header the linker script writes says.  The compiled code is
 * 32-bit code run in 16-bit mode, which only a 386 or later can run: the
 * entry makes sure of the processor first, with 8086 instructions only.
 *
 * What the program itself provides: main(); braxel_old_processor_text, the
 * NUL-terminated text it prints on an older processor ('\n' line ends), and
 * braxel_old_processor_status, the status it then ends with (a byte); and
 * the platform unit's braxel::platform::abandon_run(int), which ends a run
 * stopped by Ctrl-C. */

	.code16

	.section .text.start,"ax",@progbits
	.globl _start
_start:
	/* The data, the processor check's among them, are in the stack's
	 * segment. */
	movw	%ss, %ax
	movw	%ax, %ds
	/* Bits 12-15 of FLAGS tell the processor: an 8086, 8088 or 80186
	 * keeps them all set, a 286 in real mode keeps them all clear, a 386
	 * lets IOPL and NT (bits 12-14) be set.  Up to braxel_dos_on_386 every
	 * instruction is an 8086 one (tests/check_8086_start.py checks). */
	pushf
	popw	%bx			/* the flags as DOS left them */
	movw	%bx, %ax
	andw	$0x0FFF, %ax
	pushw	%ax
	popf
	pushf
	popw	%ax
	orw	pretend_set, %ax
	andw	$0xF000, %ax
	cmpw	$0xF000, %ax
	je	old_processor
	movw	%bx, %ax
	orw	$0x7000, %ax
	pushw	%ax
	popf
	pushf
	popw	%ax
	andw	pretend_kept, %ax
	pushw	%bx
	popf				/* the flags as they were */
	testw	$0x7000, %ax
	jnz	braxel_dos_on_386

old_processor:
	/* The program's text, each '\n' as CR LF, to standard output (AH=02h
	 * follows a redirection); then its status. */
	movw	$braxel_old_processor_text, %si
	cld
1:	lodsb
	testb	%al, %al
	jz	3f
	cmpb	$'\n', %al
	jne	2f
	movb	$'\r', %dl
	movb	$0x02, %ah
	int	$0x21
	movb	$'\n', %al
2:	movb	%al, %dl
	movb	$0x02, %ah
	int	$0x21
	jmp	1b
3:	movb	braxel_old_processor_status, %al
	movb	$0x4C, %ah
	int	$0x21

	.globl	braxel_dos_on_386
braxel_dos_on_386:
	/* DOS sets SP but not the upper half of ESP, through which the
	 * compiled code addresses its stack. */
	movzwl	%sp, %esp
	/* SP = 0xFFFE: the compiled code expects its stack aligned. */
	andl	$0xFFFFFFF0, %esp
	cld
	movw	%ds, %ax
	movw	%ax, %es
	/* DOS leaves the memory past the image as it found it. */
	movw	$__bss_start, %di
	movw	$__bss_end, %cx
	subw	%di, %cx
	xorb	%al, %al
	rep stosb
	/* The PSP (CS:0) where the platform unit reads it, braxel_psp in the
	 * data segment: onto itself where the two segments are one. */
	pushw	%ds
	movw	%cs, %ax
	movw	%ax, %ds
	xorw	%si, %si
	movw	$braxel_psp, %di
	movw	$256, %cx
	rep movsb
	popw	%ds
	calll	braxel_dos_run_constructors
	/* argc and argv, on the stack and in EAX and EDX alike, for a
	 * program built with arguments in registers (-mregparm) as for one
	 * without: the platform unit reads the PSP. */
	xorl	%eax, %eax
	xorl	%edx, %edx
	pushl	$0
	pushl	$0
	calll	main
	movb	$0x4C, %ah		/* terminate with AL = main's status */
	int	$0x21

	.text
/* Ctrl-C / Ctrl-Break (int 23h).  DOS calls it from inside one of the
 * program's own DOS calls, so the segment registers should be the
 * program's; they are set again, on a stack of its own, all the same.  It
 * never returns: abandon_run removes the unfinished output and ends the run
 * with 130, the status a POSIX shell gives a program ended by its
 * interrupt, as the other builds do. */
	.globl	braxel_dos_break_entry
braxel_dos_break_entry:
	cli
	movw	%cs, %ax
	addw	$braxel_data_paragraphs, %ax
	movw	%ax, %ds
	movw	%ax, %es
	movw	%ax, %ss
	movl	$break_stack_top, %esp
	sti
	cld
	movl	$130, %eax		/* in EAX and on the stack, as for main */
	pushl	$130
	calll	_ZN6braxel8platform11abandon_runEi	/* braxel::platform::abandon_run(int) */

/* Critical error (int 24h: drive not ready, write-protected disk, ...):
 * answer "fail", so that the DOS call returns an error the program reports
 * with its own status instead of stopping at the Abort, Retry, Fail prompt. */
	.globl	braxel_dos_critical_entry
braxel_dos_critical_entry:
	movb	$3, %al
	iret

	.data
	.balign	2
/* What the processor check reads on top of what the processor says.  As
 * shipped they change nothing; a test plays an older processor by patching
 * a copy of the program where it finds the marker: 0xF000 in pretend_set
 * for an 8086, 0x0FFF in pretend_kept for a 286. */
	.ascii	"CPU TEST"
pretend_set:
	.word	0
pretend_kept:
	.word	0xFFFF

/* The PSP's copy where the code has a segment of its own (two_segments.ld
 * names it braxel_psp; braxel.ld's braxel_psp is the PSP itself, and the
 * linker leaves this out). */
	.section .bss.braxel_psp_copy,"aw",@nobits
	.globl	braxel_psp_copy
braxel_psp_copy:
	.space	256

	.section .bss
	.balign	16
break_stack:
	.space	512
break_stack_top:
