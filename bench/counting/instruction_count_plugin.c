/* Counts the guest instructions that a program runs between its marks: every time the program
 * enters instruction_count_begin, the count starts from zero; every time it enters
 * instruction_count_end, the instructions since the last begin go out as one line of the file
 * named by the plugin argument out=FILE (standard error without it). Translated blocks are
 * counted whole when they start, so a count is exact to within the few instructions of the
 * marks' own calls. With profile=FILE, the instructions between the marks also go out by the
 * function they ran in (that of the block's first instruction), most first; code outside the
 * program, whose symbols the emulator does not read, goes out by block address for
 * resolve_profile.py to name.
 *   qemu-arm -plugin ./instruction_count_plugin.so,out=counts.txt program ... */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qemu_plugin_api.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

static uint64_t executed;
static uint64_t begunAt;
static FILE *out;

struct Function {
    const char *name;
    uint64_t count;
    struct Function *next;
};
struct Block {
    struct Function *function;
    uint64_t size;
};
static FILE *profile;
static int counting;
static struct Function *functions;

static struct Function *function_named(const char *name)
{
    for (struct Function *f = functions; f; f = f->next)
        if (strcmp(f->name, name) == 0)
            return f;
    struct Function *f = calloc(1, sizeof *f);
    f->name = strdup(name);
    f->next = functions;
    functions = f;
    return f;
}

static void on_block(unsigned int vcpu, void *data)
{
    (void)vcpu;
    struct Block *b = data;
    if (counting)
        b->function->count += b->size;
}

static int by_count(const void *a, const void *b)
{
    const struct Function *x = *(struct Function *const *)a, *y = *(struct Function *const *)b;
    return x->count < y->count ? 1 : x->count > y->count ? -1 : 0;
}

static void write_profile(void)
{
    size_t n = 0;
    uint64_t total = 0;
    for (struct Function *f = functions; f; f = f->next, n++)
        total += f->count;
    struct Function **sorted = calloc(n ? n : 1, sizeof *sorted);
    n = 0;
    for (struct Function *f = functions; f; f = f->next)
        sorted[n++] = f;
    qsort(sorted, n, sizeof *sorted, by_count);
    for (size_t i = 0; i < n && sorted[i]->count > 0; i++)
        fprintf(profile, "%12llu %6.2f%%  %s\n", (unsigned long long)sorted[i]->count,
                total ? 100.0 * (double)sorted[i]->count / (double)total : 0.0, sorted[i]->name);
    free(sorted);
    fclose(profile);
}

static void on_begin(unsigned int vcpu, void *unused)
{
    (void)vcpu;
    (void)unused;
    begunAt = executed;
    counting = 1;
}

static void on_end(unsigned int vcpu, void *unused)
{
    (void)vcpu;
    (void)unused;
    fprintf(out, "%llu\n", (unsigned long long)(executed - begunAt));
    counting = 0;
}

/* A mark is the first instruction of its function's block: the marks have no branch inside. */
static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, n);
    if (profile && n > 0) {
        const char *name = qemu_plugin_insn_symbol(qemu_plugin_tb_get_insn(tb, 0));
        char address[32];
        if (!name) {
            snprintf(address, sizeof address, "0x%llx",
                     (unsigned long long)qemu_plugin_tb_vaddr(tb));
            name = address;
        }
        struct Block *b = calloc(1, sizeof *b);
        b->function = function_named(name);
        b->size = n;
        qemu_plugin_register_vcpu_tb_exec_cb(tb, on_block, QEMU_PLUGIN_CB_NO_REGS, b);
    }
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
    if (profile)
        write_profile();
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
        } else if (strncmp(argv[i], "profile=", 8) == 0) {
            profile = fopen(argv[i] + 8, "w");
            if (!profile) {
                perror(argv[i] + 8);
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
