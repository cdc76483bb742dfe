/* Entry point and interrupt entries of BRAXEL.EXE, a real-mode MZ program
 * whose code, data and stack share one 64 KiB segment: DOS starts it with
 * CS = DS = ES = SS = the PSP's segment, IP = 0x100, SP = 0xFFFE (the header
 * written by braxel.ld).  The compiled code is 32-bit code run in 16-bit
 * mode: calls push 32-bit return addresses, hence calll. */

	.code16

	.section .text.start,"ax",@progbits
	.globl _start
_start:
	/* DOS sets SP but not the upper half of ESP, through which the
	 * compiled code addresses its stack. */
	movzwl	%sp, %esp
	/* SP = 0xFFFE: the compiled code expects its stack aligned. */
	andl	$0xFFFFFFF0, %esp
	cld
	/* DOS leaves the memory past the image as it found it. */
	movw	$__bss_start, %di
	movw	$__bss_end, %cx
	subw	%di, %cx
	xorb	%al, %al
	rep stosb
	calll	braxel_dos_run_constructors
	pushl	$0			/* argv: the platform unit reads the PSP */
	pushl	$0			/* argc */
	calll	main
	movb	$0x4C, %ah		/* terminate with AL = main's status */
	int	$0x21

	.text
/* Ctrl-C / Ctrl-Break (int 23h).  DOS calls it from inside one of the
 * program's own DOS calls, so the segment registers should be the
 * program's; they are set again, on a stack of its own, all the same.  It
 * never returns: the handler removes the unfinished output and ends the
 * run. */
	.globl	braxel_dos_break_entry
braxel_dos_break_entry:
	cli
	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es
	movw	%ax, %ss
	movl	$break_stack_top, %esp
	sti
	cld
	calll	braxel_dos_on_break

/* Critical error (int 24h: drive not ready, write-protected disk, ...):
 * answer "fail", so that the DOS call returns an error the program reports
 * with its own status instead of stopping at the Abort, Retry, Fail prompt. */
	.globl	braxel_dos_critical_entry
braxel_dos_critical_entry:
	movb	$3, %al
	iret

	.section .bss
	.balign	16
break_stack:
	.space	512
break_stack_top:
