/* Registry of library descriptors (name and version), newest first. */
#ifndef OZL_LIB_DESC_H
#define OZL_LIB_DESC_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ozl_lib_desc {
    const char *name;
    const char *version;
    struct ozl_lib_desc *next;
} ozl_lib_desc;

/* Registers it unless one with the same name and version is registered already. */
void ozl_lib_desc_add(ozl_lib_desc *desc);
/* Version of the newest descriptor with that name, or null. */
const char *ozl_lib_desc_get(const char *name);
int ozl_lib_desc_get_table_size(void);
/* 0, or -1 for a bad index or a null out pointer; index 0 is the newest. */
int ozl_lib_desc_get_table_entry(int index, const char **name, const char **version);
void ozl_lib_print_table(void);

#ifdef __cplusplus
}
#endif

#endif
