/* Stand-in for the base system's init on a board tree: service control is carried out at
 * once and recorded. Active only under a board root whose tree holds the record file. */
#ifndef KUTILS_INIT_STANDIN_H
#define KUTILS_INIT_STANDIN_H
#ifdef __cplusplus
extern "C" {
#endif
/* Board file that enables the stand-in and receives one "name=value" line per control set. */
#define INIT_STANDIN_RECORD "/data/init.ctl"
/* Called for every property set: records "ctl.*" and "sys.ctl" sets and applies the "ctl.*"
 * ones to "init.svc.<service>" (start: running; stop, or kill with 9, 15 or no signal: stopped). */
void init_standin_apply(const char *name, const char *value);
#ifdef __cplusplus
}
#endif
#endif
