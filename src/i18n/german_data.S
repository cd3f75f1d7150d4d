/* The German translation table, compiled in as read-only data between two symbols. The path is
   relative to the source root, which the build gives .S files as their include directory. */
	.section .rodata.torvelle_german_tsv, "a", @progbits
	.balign 16
	.globl torvelle_german_tsv_begin
	.type torvelle_german_tsv_begin, @object
torvelle_german_tsv_begin:
	.incbin "src/i18n/german.tsv"
	.globl torvelle_german_tsv_end
	.type torvelle_german_tsv_end, @object
torvelle_german_tsv_end:
	.byte 0
	.size torvelle_german_tsv_begin, torvelle_german_tsv_end - torvelle_german_tsv_begin

	.section .note.GNU-stack, "", @progbits
