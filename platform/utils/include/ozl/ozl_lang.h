/* The table of language codes ("en-US", "fr-FR", ...) by index. */
#ifndef OZL_LANG_H
#define OZL_LANG_H

#ifdef __cplusplus
extern "C" {
#endif

/* The number of codes; as an index it stands for no language. */
#define OZL_LANG_COUNT 23

/* The code of an index, null for an index above 22. */
const char *ozl_lang_name(unsigned int index);
/* The index of a code (exact comparison), OZL_LANG_COUNT for null or an unknown code. */
unsigned int ozl_lang_id(const char *code);

#ifdef __cplusplus
}
#endif

#endif
