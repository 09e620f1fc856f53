/* Counts the guest instructions that a program runs between its marks: every time the program
 * enters instruction_count_begin, the count starts from zero; every time it enters
 * instruction_count_end, the instructions since the last begin go out as one line of the file
 * named by the plugin argument out=FILE (standard error without it). Translated blocks are
 * counted whole when they start, so a count is exact to within the few instructions of the
 * marks' own calls.
 *   qemu-arm -plugin ./instruction_count_plugin.so,out=counts.txt program ... */
#include <stdio.h>
#include <string.h>

#include "qemu_plugin_api.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

static uint64_t executed;
static uint64_t begunAt;
static FILE *out;

static void on_begin(unsigned int vcpu, void *unused)
{
    (void)vcpu;
    (void)unused;
    begunAt = executed;
}

static void on_end(unsigned int vcpu, void *unused)
{
    (void)vcpu;
    (void)unused;
    fprintf(out, "%llu\n", (unsigned long long)(executed - begunAt));
}

/* A mark is the first instruction of its function's block: the marks have no branch inside. */
static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, n);
    const char *previous = NULL;
    for (size_t i = 0; i < n; i++) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        const char *symbol = qemu_plugin_insn_symbol(insn);
        if (symbol && (i == 0 || !previous || strcmp(symbol, previous) != 0)) {
            if (strcmp(symbol, "instruction_count_begin") == 0)
                qemu_plugin_register_vcpu_insn_exec_cb(insn, on_begin, QEMU_PLUGIN_CB_NO_REGS,
                                                       NULL);
            else if (strcmp(symbol, "instruction_count_end") == 0)
                qemu_plugin_register_vcpu_insn_exec_cb(insn, on_end, QEMU_PLUGIN_CB_NO_REGS, NULL);
        }
        previous = symbol;
    }
}

static void on_program_exit(qemu_plugin_id_t id, void *unused)
{
    (void)id;
    (void)unused;
    fflush(out);
    if (out != stderr)
        fclose(out);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc,
                                           char **argv)
{
    (void)info;
    out = stderr;
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "out=", 4) == 0) {
            out = fopen(argv[i] + 4, "w");
            if (!out) {
                perror(argv[i] + 4);
                return -1;
            }
        } else {
            fprintf(stderr, "instruction counter: unknown argument %s\n", argv[i]);
            return -1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, on_program_exit, NULL);
    return 0;
}
